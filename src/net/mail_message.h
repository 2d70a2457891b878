#pragma once
// An outgoing e-mail: sender, recipients, subject, text bodies, file attachments and extra
// headers. CSmtp turns it into one MIME text when it is sent.

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "net/encodings.h"

namespace vigilaro {

enum MultipartKind : int {
    kMultipartChoose = 0,
    kMultipartMixed = 1,
    kMultipartAlternative = 2,
    kMultipartRelated = 3,
};

struct CMailAddress {
    std::string name;
    std::string address;
};

struct CMailPart {
    std::string mimeType;
    std::string charset;
    std::string contentId;
    int encoding = kEncodingAuto;
};

struct CMailBody : CMailPart {
    CMailBody() = default;
    CMailBody(std::string text, std::string mimeType, std::string charset, int encoding);
    std::string text;
};

struct CMailAttachment : CMailPart {
    CMailAttachment() = default;
    CMailAttachment(std::string filePath, std::string displayName, int inlineFlag,
                    std::string mimeType, std::string charset, int encoding);
    std::string filePath;
    std::string displayName;  // empty: the file's own name
    int inlineFlag = 0;
};

class CMailMessage {
public:
    // Notes the local time and the time-zone offset of now.
    CMailMessage();

    std::string senderName;
    std::string senderAddress;
    std::string recipientName;
    std::string recipientAddress;
    std::string subject;
    std::string messageId;
    int multipartKind = kMultipartChoose;

    std::vector<CMailBody> bodies;
    std::vector<CMailAddress> recipients;       // further "To" recipients
    std::vector<CMailAddress> blindRecipients;  // RCPT TO only, never in a header
    std::vector<CMailAttachment> attachments;

    void AddBody(const CMailBody& body) { bodies.push_back(body); }
    void AddRecipient(const CMailAddress& a) { recipients.push_back(a); }
    void AddBlindRecipient(const CMailAddress& a) { blindRecipients.push_back(a); }
    void AddAttachment(const CMailAttachment& a) { attachments.push_back(a); }

    // Headers have unique names, compared exactly. Values never keep a CR or LF: each becomes
    // a space, so a value cannot start a header of its own.
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
    const std::string* FindHeader(const std::string& name) const;
    void RemoveHeader(const std::string& name);
    // Removes the header if present and adds it anew at the end.
    void ReplaceHeader(const std::string& name, const std::string& value);
    void AddHeaderIfAbsent(const std::string& name, const std::string& value);

    const std::tm& CreationTime() const { return creationTime_; }
    // Hours * 100 + minutes east of UTC.
    int TimeZoneOffset() const { return timeZoneOffset_; }
    void SetCreationTime(const std::tm& localTime, int timeZoneOffset);

    // Adds the standard headers (X-Priority ... From) by their rules.
    void AddStandardHeaders();
    // The "Date" value, e.g. "Tue, 5 Mar 2013 09:05:07 +0100".
    std::string DateText() const;

private:
    friend class CSmtp;
    // Appends a header whose value we built ourselves (it may hold our own folding).
    void AppendRaw(const std::string& name, const std::string& value);

    std::vector<std::pair<std::string, std::string>> headers_;
    std::tm creationTime_{};
    int timeZoneOffset_ = 0;
};

// Offset for a UTC bias in minutes (UTC = local time + bias): -60 gives 100, 300 gives -500.
int TimeZoneOffsetFromBias(int biasMinutes);
// A header value with every CR and LF replaced by a space.
std::string CleanHeaderText(std::string text);
// The MIME type the system registers for the extension of name (after its last dot), from
// /etc/mime.types; "application/octet-stream" when there is none.
std::string MimeTypeForName(const std::string& name);
// Same, reading the given mime.types file.
std::string MimeTypeForName(const std::string& name, const std::string& mimeTypesFile);

}  // namespace vigilaro
