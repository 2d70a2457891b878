#include "net/smtp.h"

#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/stopwatch.h"
#include "net/base64.h"

namespace vigilaro {

namespace {

constexpr size_t kMaxServerName = 255;
constexpr size_t kMaxChallenge = 263;
// A reply of more lines than this is not a reply but a flood.
constexpr int kMaxReplyLines = 1000;
// Challenge rounds of one AUTH LOGIN exchange; a server that asks for ever is refused.
constexpr int kMaxAuthRounds = 8;

uint16_t DefaultSmtpPort() {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (::getservbyname_r("smtp", "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return ntohs(static_cast<uint16_t>(found->s_port));
    }
    return 25;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool StartsWithTextType(const std::string& type) {
    return type.size() >= 5 && ::strncasecmp(type.c_str(), "text/", 5) == 0;
}

// A quoted header parameter value: quotes and backslashes escaped, no line breaks.
std::string QuotedParameter(const std::string& value) {
    std::string out = "\"";
    for (char c : CleanHeaderText(value)) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string LocalHostNameForGreeting() {
    char name[64] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '.' && c != '-') {
            return "localhost";
        }
    }
    return name;
}

CSmtp::CSmtp() : port(DefaultSmtpPort()) {}

CSmtp::~CSmtp() {
    Close();
}

int CSmtp::OnWarning(int, const std::string&) {
    return 0;
}
int CSmtp::OnError(int, const std::string&) {
    return 0;
}
void CSmtp::OnResponse(const std::string*, int, const std::string&) {}
bool CSmtp::OnProgress(const std::string&, size_t, size_t) {
    return true;
}

std::string CSmtp::LastResponse() const {
    SecretMask mask;
    CBase64 base64;
    for (const std::string* s : {&userName, &password}) {
        mask.Add(*s);
        if (!s->empty()) {
            mask.Add(base64.EncodeToString(*s));
        }
    }
    return mask.Apply(lastResponse_);
}

int CSmtp::ReplyTimeoutMs() const {
    if (timeoutMs > 0) {
        return timeoutMs;
    }
    return timeoutSeconds > 0 ? timeoutSeconds * 1000 : kDefaultNetTimeoutMs;
}

int CSmtp::Fail(int code) {
    if (code == -1) {
        connected_ = false;
    }
    OnError(code, LastResponse());
    return code;
}

void CSmtp::DiscardInput() {
    // What is left of earlier replies must not be taken for the answer to the next command.
    reader_->DiscardBuffered();
    char scrap[kChunkSize];
    while (socket_->WaitReadable(0)) {
        if (socket_->Receive(scrap, sizeof scrap) <= 0) {
            break;
        }
    }
}

int CSmtp::SendCommand(const std::string* text) {
    if (!socket_) {
        lastResponse_.clear();
        return -1;
    }
    const int timeout = ReplyTimeoutMs();
    socket_->SetTimeout(timeout);
    if (text) {
        DiscardInput();
        const size_t total = text->size();
        // A long text (the message) goes out in full segments, not one per chunk.
        const bool cork = total > kChunkSize;
        if (cork) {
            socket_->SetCorked(true);
        }
        for (size_t sent = 0; sent < total;) {
            const size_t n = std::min(kChunkSize, total - sent);
            if (!socket_->SendAll(text->data() + sent, n)) {
                lastResponse_.clear();
                return -1;
            }
            sent += n;
            if (total > kChunkSize && !OnProgress(*text, sent, total)) {
                lastResponse_.clear();
                return -1;
            }
        }
        if (cork) {
            socket_->SetCorked(false);
        }
    }
    // The whole reply, every line of a multi-line one, within the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    lastResponse_.clear();
    std::string line;
    for (int lines = 0;; ++lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || lines >= kMaxReplyLines) {
            return -1;
        }
        socket_->SetTimeout(static_cast<int>(left));
        if (!reader_->ReadLine(line)) {
            return -1;
        }
        if (!lastResponse_.empty()) {
            lastResponse_ += "\r\n";
        }
        if (lastResponse_.size() < 64 * 1024) {
            lastResponse_ += line;
        }
        if (line.size() < 4 || line[3] != '-') {
            break;
        }
    }
    int code = 0;
    for (size_t i = 0; i < 3 && i < lastResponse_.size() &&
                       std::isdigit(static_cast<unsigned char>(lastResponse_[i]));
         ++i) {
        code = code * 10 + (lastResponse_[i] - '0');
    }
    OnResponse(text, code, LastResponse());
    return code;
}

bool CSmtp::Connect(const std::string& server) {
    const std::string name = server.substr(0, kMaxServerName);
    Close();
    auto socket = TcpConnection::Open(name, port, ReplyTimeoutMs(), false);
    if (!socket) {
        LogDebug(LogCategory::Net, "smtp: no connection to " + name);
        return false;
    }
    socket_ = std::move(socket);
    reader_ = std::make_unique<LineReader>(*socket_, kChunkSize);
    const int code = SendCommand(nullptr);
    if (code != 220) {
        Fail(code);
        Close();
        return false;
    }
    if (Greet() != 0) {
        Close();
        return false;
    }
    return true;
}

int CSmtp::Greet() {
    std::string line = "EHLO " + LocalHostNameForGreeting() + "\r\n";
    int code = 0;
    if (useEhlo) {
        code = SendCommand(&line);
        extended_ = code == 250;
    }
    if (!useEhlo || code != 250) {
        extended_ = false;
        line[0] = 'H';
        line[1] = 'E';
        code = SendCommand(&line);
        if (code != 250) {
            return Fail(code);
        }
    }
    connected_ = true;
    if (extended_) {
        Authenticate();
    }
    return 0;
}

int CSmtp::Authenticate() {
    if (userName.empty()) {
        return 0;
    }
    const std::string authLogin = "AUTH LOGIN\r\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
        int code = SendCommand(&authLogin);
        if (code != 334) {
            OnWarning(code, LastResponse());
            return code;
        }
        bool restart = false;
        for (int round = 0; code == 334; ++round) {
            if (round >= kMaxAuthRounds) {
                return Fail(334);
            }
            const std::string challenge =
                lastResponse_.size() > 4 ? lastResponse_.substr(4, kMaxChallenge) : std::string();
            // Most servers ask "Username:" and "Password:"; those that follow the LOGIN draft
            // (aiosmtpd among them) ask "User Name" and "Password". Anything else is refused.
            CBase64 base64;
            const auto* decoded = reinterpret_cast<const char*>(base64.Decode(challenge.c_str()));
            std::string answer;
            if (::strcasecmp(decoded, "Username:") == 0 ||
                ::strcasecmp(decoded, "User Name") == 0) {
                answer = base64.EncodeToString(userName) + "\r\n";
            } else if (::strcasecmp(decoded, "Password:") == 0 ||
                       ::strcasecmp(decoded, "Password") == 0) {
                answer = base64.EncodeToString(password) + "\r\n";
            } else {
                OnError(334, LastResponse());
                return 334;
            }
            code = SendCommand(&answer);
            if (code == 535) {
                const int decision = OnWarning(535, LastResponse());
                if (decision == 334) {
                    code = 334;
                    continue;
                }
                if (decision == 1 && attempt == 0) {
                    restart = true;
                    break;
                }
                OnError(535, LastResponse());
                return 535;
            }
        }
        if (restart) {
            continue;
        }
        if (code == 235) {
            return 0;
        }
        return Fail(code);
    }
    return Fail(535);
}

int CSmtp::SendMailFrom(const std::string& address) {
    const std::string line = "MAIL FROM: <" + address + ">\r\n";
    int code = SendCommand(&line);
    // One authentication and one more try; a server that still wants it is refused.
    if (code == 530) {
        Authenticate();
        code = SendCommand(&line);
    }
    if (code == 250) {
        return 0;
    }
    return Fail(code);
}

int CSmtp::SendRcptTo(const std::string& address) {
    const std::string line = "RCPT TO: <" + address + ">\r\n";
    const int code = SendCommand(&line);
    if (code == 250 || code == 251) {
        return 0;
    }
    OnWarning(code, LastResponse());
    return code;
}

int CSmtp::SendMessage(CMailMessage& message) {
    if (message.senderAddress.empty() ||
        (message.recipientAddress.empty() && message.recipients.empty())) {
        return -1;
    }
    // An address with a line break would add a command of its own.
    bool bad = HasLineBreak(message.senderAddress) || HasLineBreak(message.recipientAddress);
    for (const auto* list : {&message.recipients, &message.blindRecipients}) {
        for (const CMailAddress& a : *list) {
            bad = bad || HasLineBreak(a.address);
        }
    }
    if (bad) {
        lastResponse_ = "Invalid character in an address";
        return -1;
    }
    if (!socket_ || !connected_) {
        return -1;
    }
    int code = SendMailFrom(message.senderAddress);
    if (code != 0) {
        return code;
    }
    int accepted = 0;
    if (!message.recipientAddress.empty()) {
        code = SendRcptTo(message.recipientAddress);
        accepted += code == 0;
    }
    for (const auto* list : {&message.recipients, &message.blindRecipients}) {
        for (const CMailAddress& a : *list) {
            code = SendRcptTo(a.address);
            accepted += code == 0;
        }
    }
    if (accepted > 0) {
        return SendData(message);
    }
    return Fail(code);
}

int CSmtp::SendData(CMailMessage& message) {
    const std::string data = "DATA\r\n";
    int code = SendCommand(&data);
    if (code != 354) {
        return Fail(code);
    }
    std::string text = BuildMessageText(message);
    text += "\r\n.\r\n";
    code = SendCommand(&text);
    if (code == 250) {
        return 0;
    }
    return Fail(code);
}

int CSmtp::SendQuit() {
    if (!connected_) {
        return 0;
    }
    const std::string quit = "QUIT\r\n";
    const int code = SendCommand(&quit);
    if (code != 221) {
        if (code == -1) {
            connected_ = false;
        }
        OnError(code, LastResponse());
    }
    connected_ = false;
    return code == 221 ? 0 : code;
}

void CSmtp::Close() {
    if (socket_) {
        SendQuit();
        socket_->ShutdownBoth();
        reader_.reset();
        socket_.reset();
    }
    connected_ = false;
}

std::string CSmtp::BuildMessageText(CMailMessage& message) {
    const size_t bodies = message.bodies.size();
    const size_t attachments = message.attachments.size();
    const uint32_t tick = ClockNowMs();
    char boundary[48] = "";
    char inner[48] = "";

    message.RemoveHeader("Content-Type");
    const bool multipart = bodies + attachments >= 2;
    if (multipart) {
        std::snprintf(boundary, sizeof boundary, "CSmtpMsgPart123X456_000_%8.8X", tick);
        int kind = message.multipartKind;
        if (kind < kMultipartMixed || kind > kMultipartRelated) {
            kind = attachments > 0 ? kMultipartMixed : kMultipartAlternative;
            message.multipartKind = kind;
        }
        static const char* const kKinds[] = {"", "mixed", "alternative", "related"};
        // The folded boundary parameter is our own text, so it is appended as it stands.
        message.AppendRaw("Content-Type", std::string("multipart/") + kKinds[kind] +
                                              ";\r\n\tboundary=\"" + boundary + "\"");
    }
    std::string out;
    // Room for everything at once (Base64 grows by 4/3, line ends by 2/76, plus headers), so
    // the large text is never copied while it grows.
    size_t expected = 4096;
    for (const CMailBody& b : message.bodies) {
        expected += b.text.size() * 3 / 2 + 512;
    }
    for (const CMailAttachment& a : message.attachments) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(a.filePath, ec);
        expected += ec ? 0 : static_cast<size_t>(size) * 4 / 3 + size / 30 + 1024;
    }
    out.reserve(expected);

    message.RemoveHeader("MIME-Version");
    message.ReplaceHeader("MIME-Version", "1.0");
    message.RemoveHeader("Message-ID");
    if (!message.messageId.empty()) {
        message.ReplaceHeader("Message-ID", "<" + message.messageId + ">");
    }
    message.AddStandardHeaders();

    const auto& headers = message.Headers();
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        out += it->first + ": " + it->second + "\r\n";
    }
    if (multipart) {
        out += "\r\nThis is a multipart message in MIME format\r\n";
    }
    if (multipart && attachments > 0 && bodies >= 2) {
        std::snprintf(inner, sizeof inner, "CSmtpMsgPart123X456_001_%8.8X", tick);
        out += std::string("\r\n--") + boundary +
               "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner + "\"\r\n";
    }
    for (const CMailBody& body : message.bodies) {
        if (inner[0] || boundary[0]) {
            out += std::string("\r\n--") + (inner[0] ? inner : boundary) + "\r\n";
        }
        out += "Content-Type: " + CleanHeaderText(body.mimeType);
        if (StartsWithTextType(body.mimeType)) {
            out += ";\r\n\tcharset=" + QuotedParameter(body.charset);
        }
        out += "\r\n";
        const EncodedContent encoded = EncodeContent(body.text, body.encoding, true);
        out += "Content-Transfer-Encoding: " + encoded.encodingName;
        if (!body.contentId.empty()) {
            out += "\r\nContent-ID: <" + CleanHeaderText(body.contentId) + ">";
        }
        out += "\r\n\r\n" + encoded.text;
    }
    if (inner[0]) {
        out += std::string("\r\n--") + inner + "--\r\n";
    }
    for (const CMailAttachment& a : message.attachments) {
        std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(a.filePath);
        if (!bytes) {
            LogWarning(LogCategory::Net, "mail: attachment left out, cannot read " + a.filePath);
            continue;
        }
        if (boundary[0]) {
            out += std::string("\r\n--") + boundary + "\r\n";
        }
        const std::string name = a.displayName.empty() ? FileNamePart(a.filePath) : a.displayName;
        const std::string type = a.mimeType.empty() ? MimeTypeForName(name) : a.mimeType;
        out += "Content-Type: " + CleanHeaderText(type);
        const bool text = StartsWithTextType(type);
        if (text) {
            out += ";\r\n\tcharset=" + QuotedParameter(a.charset);
        }
        out += ";\r\n\tname=" + QuotedParameter(name) + "\r\n";
        const EncodedContent encoded = EncodeContent(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
            a.encoding, text);
        bytes.reset();
        out += "Content-Transfer-Encoding: " + encoded.encodingName + "\r\n";
        out += std::string("Content-Disposition: ") + (a.inlineFlag ? "inline" : "attachment") +
               ";\r\n\tfilename=" + QuotedParameter(name);
        if (!a.contentId.empty()) {
            out += "\r\nContent-ID: <" + CleanHeaderText(a.contentId) + ">";
        }
        out += "\r\n\r\n";
        out += encoded.text;
    }
    if (boundary[0]) {
        out += std::string("\r\n--") + boundary + "--\r\n";
    }
    return out;
}

}  // namespace vigilaro
