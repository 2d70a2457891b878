/*
 * Builds the parts of a mail message: bodies and attachments, header lines and the date, and a
 * file's MIME type from the system's mime.types table. Header names and values pass through
 * CleanHeaderText, so a CR or LF in a setting cannot start a new header; the only line breaks are
 * the folds made in To and by the Subject encoding. AddStandardHeaders keeps priority and mailer
 * headers the caller already set, and always rebuilds Date, Subject, To and From from the
 * message's fields. The one-argument MimeTypeForName caches one answer per extension key behind a
 * mutex.
 */
#include "net/mail_message.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "base/path.h"

namespace vigilaro {

namespace {

constexpr const char* kMailer = "Vigilaro 7.2 mailer";

// A display name followed by a space: quoted, or encoded-words when it is not ASCII.
std::string QuotedName(const std::string& name) {
    return EncodeDisplayName(CleanHeaderText(name)) + " ";
}

std::string AngleAddress(const std::string& address) {
    return "<" + CleanHeaderText(address) + ">";
}

}  // namespace

CMailBody::CMailBody(std::string text_, std::string mimeType_, std::string charset_, int encoding_)
    : text(std::move(text_)) {
    mimeType = std::move(mimeType_);
    charset = std::move(charset_);
    encoding = encoding_;
}

CMailAttachment::CMailAttachment(std::string filePath_, std::string displayName_, int inlineFlag_,
                                 std::string mimeType_, std::string charset_, int encoding_)
    : filePath(std::move(filePath_)),
      displayName(std::move(displayName_)),
      inlineFlag(inlineFlag_) {
    mimeType = std::move(mimeType_);
    charset = std::move(charset_);
    encoding = encoding_;
}

int TimeZoneOffsetFromBias(int bias) {
    // bias is in minutes west of UTC, and the result is the offset written as hhmm. Example: bias
    // -330 gives 330 - (-5)*40 = 530, shown as +0530; bias 300 gives -300 - 200 = -500, shown as
    // -0500.
    return -bias - (bias / 60) * 40;
}

std::string CleanHeaderText(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

CMailMessage::CMailMessage() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC and the bias in minutes west, so 3600 gives a bias of
    // -60, written as +0100.
    const int bias = -static_cast<int>(local.tm_gmtoff / 60);
    SetCreationTime(local, TimeZoneOffsetFromBias(bias));
}

void CMailMessage::SetCreationTime(const std::tm& localTime, int timeZoneOffset) {
    creationTime_ = localTime;
    timeZoneOffset_ = timeZoneOffset;
}

const std::string* CMailMessage::FindHeader(const std::string& name) const {
    for (const auto& [n, v] : headers_) {
        if (n == name) {
            return &v;
        }
    }
    return nullptr;
}

void CMailMessage::RemoveHeader(const std::string& name) {
    std::erase_if(headers_, [&](const auto& h) { return h.first == name; });
}

void CMailMessage::AppendRaw(const std::string& name, const std::string& value) {
    // Every header of that name is removed first, so each name appears once and moves to the end.
    // The value is not cleaned, which keeps the folds already in it.
    RemoveHeader(name);
    headers_.emplace_back(CleanHeaderText(name), value);
}

void CMailMessage::ReplaceHeader(const std::string& name, const std::string& value) {
    AppendRaw(name, CleanHeaderText(value));
}

void CMailMessage::AddHeaderIfAbsent(const std::string& name, const std::string& value) {
    if (!FindHeader(name)) {
        headers_.emplace_back(CleanHeaderText(name), CleanHeaderText(value));
    }
}

std::string CMailMessage::DateText() const {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm& t = creationTime_;
    char text[96];
    // Two-digit hour, and "+0000" for UTC: "-0000" means "local time unknown" to a reader.
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%4.4d",
                  kDays[(t.tm_wday % 7 + 7) % 7], t.tm_mday, kMonths[(t.tm_mon % 12 + 12) % 12],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, timeZoneOffset_ >= 0 ? '+' : '-',
                  timeZoneOffset_ < 0 ? -timeZoneOffset_ : timeZoneOffset_);
    return text;
}

void CMailMessage::AddStandardHeaders() {
    AddHeaderIfAbsent("X-Priority", "3 (Normal)");
    AddHeaderIfAbsent("X-MSMail-Priority", "Normal");
    AddHeaderIfAbsent("X-Mailer", kMailer);
    AddHeaderIfAbsent("Importance", "Normal");
    ReplaceHeader("Date", DateText());
    // A subject that is not plain ASCII travels as encoded-words, folded by us.
    AppendRaw("Subject", EncodeHeaderText(CleanHeaderText(subject), 9));

    std::string to;
    if (!recipientName.empty()) {
        to += QuotedName(recipientName);
    }
    if (!recipientAddress.empty()) {
        to += AngleAddress(recipientAddress);
    }
    // The first entry comes from recipientName and recipientAddress when they are set, and each
    // further recipient starts a folded continuation line.
    for (const CMailAddress& r : recipients) {
        if (!to.empty()) {
            to += ",\r\n\t";
        }
        if (!r.name.empty()) {
            to += QuotedName(r.name);
        }
        to += AngleAddress(r.address);
    }
    AppendRaw("To", to);

    std::string from;
    if (!senderName.empty()) {
        from += QuotedName(senderName);
    }
    // From always carries an angle address, even when senderAddress is empty.
    from += AngleAddress(senderAddress);
    AppendRaw("From", from);
}

std::string MimeTypeForName(const std::string& name, const std::string& mimeTypesFile) {
    const size_t dot = ExtensionDot(name);
    // No dot, or a dot as the last character, gives the generic type without reading the table.
    if (dot == std::string::npos || dot + 1 == name.size()) {
        return "application/octet-stream";
    }
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Each table line is a type followed by its extensions, and the first line listing the
    // lowercased extension wins. The table's own extensions are compared as written. A file that
    // cannot be opened reads as empty and gives application/octet-stream.
    std::ifstream in(mimeTypesFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string type;
        std::string e;
        words >> type;
        while (words >> e) {
            if (e == ext) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

std::string MimeTypeForName(const std::string& name) {
    // The system table is read once; it does not change while we run.
    static std::mutex mutex;
    static std::unordered_map<std::string, std::string> cache;
    std::lock_guard lock(mutex);
    // The key is the suffix from the last dot, dot included and case kept, so "a.JPG" and "b.JPG"
    // share an entry while "a.jpg" has its own. A name without a dot uses the empty key.
    const size_t dot = name.rfind('.');
    const std::string key = dot == std::string::npos ? "" : name.substr(dot);
    auto it = cache.find(key);
    if (it == cache.end()) {
        // The first name with a given key fills its entry, and that includes the generic answer
        // when the table could not be read.
        it = cache.emplace(key, MimeTypeForName(name, "/etc/mime.types")).first;
    }
    return it->second;
}

}  // namespace vigilaro
