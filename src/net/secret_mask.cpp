#include "net/secret_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace vigilaro {

namespace {

constexpr char kMasked[] = "***";

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// "250-" or "250 " at at.
bool IsReplyCode(const std::string& text, size_t at) {
    if (at + 4 > text.size() || (text[at + 3] != '-' && text[at + 3] != ' ')) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + 3),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

constexpr size_t npos = std::string_view::npos;

// Text after an '@' that may start a host: a name, an address or a bracketed IPv6 address.
bool LooksLikeHost(std::string_view url, size_t from) {
    if (from < url.size() && url[from] == '[') {
        return true;
    }
    size_t end = from;
    while (end < url.size() && (std::isalnum(static_cast<unsigned char>(url[end])) != 0 ||
                                url[end] == '.' || url[end] == '-' || url[end] == '_')) {
        ++end;
    }
    return end > from && (end == url.size() || std::string_view("/?#:").find(url[end]) != npos);
}

// The '@' that ends a user part with a password ("user:password@"), or npos. A password may
// hold '/', '?' or '#' as the user typed it, so the '@' is looked for beyond the first of
// them too, unless the text before it reads as a host and port followed by a path, where an
// '@' in a query ("host:8080/x?u=a@b") is no user part.
size_t PasswordEnd(std::string_view url, size_t start) {
    const size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
    const size_t colon = url.find(':', start);
    if (colon == npos || colon >= authorityEnd) {
        return npos;  // no password: a user name alone, or none
    }
    const size_t at = url.rfind('@', authorityEnd == url.size() ? npos : authorityEnd);
    if (at != npos && at >= start) {
        return colon < at ? at : npos;
    }
    const std::string_view afterColon = url.substr(colon + 1, authorityEnd - colon - 1);
    const bool port =
        !afterColon.empty() && afterColon.find_first_not_of("0123456789") == std::string_view::npos;
    const size_t queryStart = std::min(url.find_first_of("?#", authorityEnd), url.size());
    for (size_t i = url.find('@', authorityEnd); i != npos; i = url.find('@', i + 1)) {
        if (port && i > queryStart) {
            return npos;
        }
        if (LooksLikeHost(url, i + 1)) {
            return i;
        }
    }
    return npos;
}

bool IsPasswordKey(std::string_view key) {
    static constexpr std::array<std::string_view, 5> kKeys = {"pwd", "password", "pass", "passwd",
                                                              "pw"};
    std::string lower(key);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::find(kKeys.begin(), kKeys.end(), lower) != kKeys.end();
}

// The values of password parameters in the query that starts at or after from.
std::string MaskQueryPasswords(std::string url, size_t from) {
    const size_t query = url.find('?', from);
    if (query == std::string::npos) {
        return url;
    }
    size_t end = std::min(url.find('#', query), url.size());
    size_t param = query + 1;
    while (param < end) {
        size_t next = url.find_first_of("&;", param);
        if (next == std::string::npos || next > end) {
            next = end;
        }
        const size_t equals = url.find('=', param);
        if (equals != std::string::npos && equals < next && equals + 1 < next &&
            IsPasswordKey(std::string_view(url).substr(param, equals - param))) {
            const size_t length = next - equals - 1;
            url.replace(equals + 1, length, kMasked);
            next = equals + sizeof kMasked;
            end = end - length + (sizeof kMasked - 1);
        }
        param = next + 1;
    }
    return url;
}

}  // namespace

void SecretMask::Add(const std::string& secret) {
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) {
        return;
    }
    secrets_.push_back(secret);
    // Longest first, so a secret that contains another is masked whole.
    std::stable_sort(
        secrets_.begin(), secrets_.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::Apply(std::string text) const {
    for (const std::string& s : secrets_) {
        size_t at = text.find(s);
        while (at != std::string::npos) {
            const size_t end = at + s.size();
            const bool alone = (at == 0 || !IsWordChar(text[at - 1])) &&
                               (end == text.size() || !IsWordChar(text[end]));
            if (alone) {
                text.replace(at, s.size(), kMasked);
                at = text.find(s, at + sizeof kMasked - 1);
            } else {
                at = text.find(s, at + 1);
            }
        }
    }
    return text;
}

std::string SecretMask::ApplyToReply(const std::string& reply) const {
    // The lines' texts as one lower-case text; each character knows its place in reply and
    // whether it starts a line.
    std::string joined;
    std::vector<size_t> place;
    std::vector<bool> starts;
    bool lineStart = true;
    bool codeChecked = false;
    for (size_t i = 0; i < reply.size();) {
        if (reply[i] == '\r' || reply[i] == '\n') {
            lineStart = true;
            codeChecked = false;
            ++i;
            continue;
        }
        if (!codeChecked) {
            codeChecked = true;
            if (IsReplyCode(reply, i)) {
                i += 4;
                continue;
            }
        }
        joined += Lower(reply[i]);
        place.push_back(i);
        starts.push_back(lineStart);
        lineStart = false;
        ++i;
    }
    starts.push_back(true);  // the end of the last line

    std::vector<bool> hide(reply.size(), false);
    for (const std::string& secret : secrets_) {
        std::string s = secret;
        std::transform(s.begin(), s.end(), s.begin(), Lower);
        for (size_t at = joined.find(s); at != std::string::npos; at = joined.find(s, at + 1)) {
            const size_t end = at + s.size();
            const bool alone = (starts[at] || !IsWordChar(joined[at - 1])) &&
                               (starts[end] || !IsWordChar(joined[end]));
            if (alone) {
                for (size_t k = at; k < end; ++k) {
                    hide[place[k]] = true;
                }
            }
        }
    }
    std::string out;
    out.reserve(reply.size());
    for (size_t i = 0; i < reply.size(); ++i) {
        if (!hide[i]) {
            out += reply[i];
        } else if (i == 0 || !hide[i - 1]) {
            out += kMasked;
        }
    }
    return out;
}

std::string UrlForDisplay(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = PasswordEnd(url, start);
    if (at == npos) {
        return MaskQueryPasswords(url, start);
    }
    const size_t colon = url.find(':', start);
    const std::string shown = url.substr(0, colon + 1) + kMasked + url.substr(at);
    return MaskQueryPasswords(shown, colon + sizeof kMasked);
}

}  // namespace vigilaro
