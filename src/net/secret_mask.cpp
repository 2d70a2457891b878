#include "net/secret_mask.h"

#include <algorithm>
#include <cctype>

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

}  // namespace vigilaro
