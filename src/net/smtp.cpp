/*
 * Implements an SMTP client. Connect opens TCP (wrapped in TLS at once for implicit TLS), reads
 * the 220 greeting, then Greet sends EHLO or HELO, upgrades through STARTTLS where asked, and
 * authenticates. SendMessage checks the addresses, lets Plan lay out the MIME text, sends MAIL
 * FROM and RCPT TO, and then SendData streams the layout's pieces through a DataSink; attachment
 * files are opened only while they are measured or sent. Every command goes through SendCommand
 * and ReadReply, which keep the last reply in lastResponse_; Fail turns that reply, masked, into
 * message_. socket_ is the layer commands use (TLS or plain TCP), and tcp_ is the TCP layer
 * beneath it.
 */
#include "net/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/path.h"
#include "base/stopwatch.h"
#include "base/unique_fd.h"
#include "net/base64.h"

namespace vigilaro {

namespace {

// Connect cuts server names to 255 characters. An AUTH LOGIN challenge is read up to 263
// characters.
constexpr size_t kMaxServerName = 255;
constexpr size_t kMaxChallenge = 263;
// A reply of more lines than this is not a reply but a flood.
constexpr int kMaxReplyLines = 1000;
// Challenge rounds of one AUTH LOGIN exchange; a server that asks for ever is refused.
constexpr int kMaxAuthRounds = 8;

// The services database gives the SMTP port, with 25 when it has no entry.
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
    // The search set is built with an explicit length, so the NUL is one of the characters found.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool StartsWithTextType(const std::string& type) {
    return type.size() >= 5 && ::strncasecmp(type.c_str(), "text/", 5) == 0;
}

// A reply as one line for a status text.
std::string OneLine(std::string reply) {
    // Each CRLF becomes " / ": "250-a\r\n250 b" gives "250-a / 250 b".
    for (size_t at = reply.find("\r\n"); at != std::string::npos; at = reply.find("\r\n", at)) {
        reply.replace(at, 2, " / ");
    }
    return reply;
}

// Attachments are read and sent in blocks of this size; nothing of them is held longer.
constexpr size_t kFileBlock = 64 * 1024;

// Calls use(block) for the first size bytes of fd, from its start, until use returns false;
// adds the bytes read to *got. False when the file could not be read.
template <typename F>
bool ReadBlocks(int fd, uint64_t size, std::vector<char>& buffer, F use, uint64_t* got = nullptr) {
    buffer.resize(kFileBlock);
    // pread reads from an explicit offset, so the same descriptor can be read from the start
    // again, as Plan does for choosing and then counting. An interrupted read is retried.
    for (uint64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kFileBlock, size - at));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;  // the file became shorter: what is there is sent
        }
        at += static_cast<uint64_t>(n);
        if (got) {
            *got += static_cast<uint64_t>(n);
        }
        // Stopping early because use declined is not a read failure, so the function still returns
        // true.
        if (!use(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            break;
        }
    }
    return true;
}

std::string ErrnoText() {
    return std::strerror(errno);
}

// The size of the Base64 text of n bytes in lines of 76 characters.
uint64_t Base64LinesSize(uint64_t n) {
    // Four characters per three bytes, plus a CRLF after every full 76-character line except the
    // last. For n = 100: chars = 136, breaks = 135 / 76 = 1, so the size is 138. For n = 0 it is
    // 0.
    const uint64_t chars = (n + 2) / 3 * 4;
    return chars == 0 ? 0 : chars + 2 * ((chars - 1) / 76);
}

// The AUTH PLAIN message: no authorisation identity, the user name and the password.
std::string PlainCredentials(const std::string& user, const std::string& password) {
    // Each field is preceded by a NUL, and the first field is empty.
    return std::string(1, '\0') + user + std::string(1, '\0') + password;
}

}  // namespace

bool ParseSmtpSecurity(const std::string& text, SmtpSecurity& out) {
    if (text == "none") {
        out = SmtpSecurity::None;
    } else if (text == "starttls") {
        out = SmtpSecurity::StartTls;
    } else if (text == "tls") {
        out = SmtpSecurity::Tls;
    } else {
        return false;
    }
    return true;
}

bool IsFullyQualifiedName(const std::string& name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    size_t labels = 0;
    bool lastAllDigits = false;
    // The loop runs at start == size too, so a trailing dot yields an empty label and the name
    // fails.
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('.', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        lastAllDigits = true;
        for (const char ch : label) {
            const auto c = static_cast<unsigned char>(ch);
            if (!std::isalnum(c) && c != '-') {
                return false;
            }
            lastAllDigits = lastAllDigits && std::isdigit(c);
        }
        if (labels == 0 && ::strcasecmp(label.c_str(), "localhost") == 0) {
            return false;
        }
        ++labels;
        start = end + 1;
    }
    // A dotted address is no name.
    return labels >= 2 && !lastAllDigits;
}

std::string FullyQualifiedHostName() {
    char name[256] = {};
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name
    // always ends in a NUL.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return {};
    }
    if (IsFullyQualifiedName(name)) {
        return name;
    }
    // When the short host name is not qualified, the resolver's canonical name is tried. It must
    // also pass the check, or the result is empty.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    std::string canonical;
    if (::getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
        if (found->ai_canonname) {
            canonical = found->ai_canonname;
        }
        ::freeaddrinfo(found);
    }
    return IsFullyQualifiedName(canonical) ? canonical : std::string();
}

std::string LocalAddressLiteral(int socketFd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(socketFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return std::string("[") + text + "]";
    }
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
            return std::string("[") + text + "]";
        }
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return std::string("[IPv6:") + text + "]";
    }
    return {};
}

CSmtp::CSmtp() : port(DefaultSmtpPort()) {}

CSmtp::~CSmtp() {
    Close();
}

// The default hooks: an OnWarning return of 0 makes AuthenticateLogin neither retry nor restart,
// and an OnProgress return of true keeps the data flowing.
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

// A server may echo the user name, the password, their Base64 forms or the whole PLAIN
// credentials, so all of them are masked. The masking goes across reply lines and ignores case.
std::string CSmtp::Masked(const std::string& text) const {
    SecretMask mask;
    CBase64 base64;
    for (const std::string* s : {&userName, &password}) {
        mask.Add(*s);
        if (!s->empty()) {
            mask.Add(base64.EncodeToString(*s));
        }
    }
    if (!password.empty()) {
        mask.Add(base64.EncodeToString(PlainCredentials(userName, password)));
    }
    return mask.ApplyToReply(text);
}

std::string CSmtp::LastResponse() const {
    return Masked(lastResponse_);
}

// timeoutMs comes first, then timeoutSeconds, then the program's default.
int CSmtp::ReplyTimeoutMs() const {
    if (timeoutMs > 0) {
        return timeoutMs;
    }
    return timeoutSeconds > 0 ? timeoutSeconds * 1000 : kDefaultNetTimeoutMs;
}

// A code of -1 means the connection is gone. The message names the step and the server's masked
// reply on one line. The code is returned, so callers can write "return Fail(...)".
int CSmtp::Fail(int code, const std::string& step) {
    if (code == -1) {
        connected_ = false;
    }
    const std::string reply = LastResponse();
    message_ =
        step + ": " + (code == -1 && reply.empty() ? "no answer from the server" : OneLine(reply));
    OnError(code, reply);
    return code;
}

void CSmtp::DiscardInput() {
    // What is left of earlier replies must not be taken for the answer to the next command.
    reader_->DiscardBuffered();
    char scrap[kChunkSize];
    // WaitReadable(0) only polls, so this drains what has already arrived without waiting for
    // more.
    while (socket_->WaitReadable(0)) {
        if (socket_->Receive(scrap, sizeof scrap) <= 0) {
            break;
        }
    }
}

// A null text sends nothing and only reads a reply, as for the greeting.
int CSmtp::SendCommand(const std::string* text) {
    if (!socket_) {
        lastResponse_.clear();
        return -1;
    }
    // The time-out is set before sending, so the send is bounded as well.
    socket_->SetTimeout(ReplyTimeoutMs());
    if (text) {
        DiscardInput();
        if (!socket_->SendAll(text->data(), text->size())) {
            lastResponse_.clear();
            return -1;
        }
    }
    return ReadReply(text);
}

int CSmtp::ReadReply(const std::string* text) {
    // The whole reply, every line of a multi-line one, within the time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyTimeoutMs());
    lastResponse_.clear();
    std::string line;
    for (int lines = 0;; ++lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // One deadline covers all the lines of a reply, and each line may wait only for the time
        // that is left. A reply of 1000 lines or more counts as failed.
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
        // Only the first 64 KiB are kept, but the remaining lines are still read so the reply is
        // consumed.
        if (lastResponse_.size() < 64 * 1024) {
            lastResponse_ += line;
        }
        // A line without '-' in the fourth place is the reply's last line; a line shorter than
        // four characters also ends the reply.
        if (line.size() < 4 || line[3] != '-') {
            break;
        }
    }
    int code = 0;
    // The code is built from up to three leading digits. A reply that starts with a non-digit
    // gives 0.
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
    message_.clear();
    notice_.clear();
    tlsOutcome_ = TlsOutcome();
    serverName_ = name;
    auto socket = TcpConnection::Open(name, port, ReplyTimeoutMs(), false);
    if (!socket) {
        message_ = "No connection to " + name + " port " + std::to_string(port);
        LogDebug(LogCategory::Net, "smtp: " + message_);
        return false;
    }
    plain_ = std::move(socket);
    socket_ = tcp_ = plain_.get();
    // Implicit TLS wraps the socket before the greeting is read.
    if (security == SmtpSecurity::Tls && !WrapInTls()) {
        Close();
        return false;
    }
    // The reader is built over socket_, so it reads through TLS when TLS is on.
    reader_ = std::make_unique<LineReader>(*socket_, kChunkSize);
    const int code = SendCommand(nullptr);
    if (code != 220) {
        Fail(code, "Server refused the connection");
        if (code != -1) {
            // A server that refuses with 554 still waits for QUIT before it hangs up.
            const std::string quit = "QUIT\r\n";
            // QUIT overwrites lastResponse_, so the refusing greeting is restored afterwards for
            // LastResponse.
            const std::string greeting = lastResponse_;
            SendCommand(&quit);
            lastResponse_ = greeting;
        }
        Close();
        return false;
    }
    if (Greet() != 0) {
        Close();
        return false;
    }
    return true;
}

void CSmtp::NoteExtensions() {
    extensions_.clear();
    authMechanisms_.clear();
    size_t start = 0;
    // Parses the EHLO reply: each line after the first gives an upper-cased keyword from after its
    // four-character code prefix. Offset 9 skips "250-AUTH " and "250-AUTH=" alike, so
    // "250-AUTH=LOGIN PLAIN" yields LOGIN and PLAIN.
    for (bool first = true; start < lastResponse_.size(); first = false) {
        size_t end = lastResponse_.find("\r\n", start);
        if (end == std::string::npos) {
            end = lastResponse_.size();
        }
        // The first line names the server; each further line is a keyword and its parameters.
        if (!first && end - start > 4) {
            std::string keyword;
            for (size_t i = start + 4; i < end && lastResponse_[i] != ' '; ++i) {
                keyword +=
                    static_cast<char>(std::toupper(static_cast<unsigned char>(lastResponse_[i])));
            }
            extensions_.insert(keyword);
            // "AUTH PLAIN LOGIN", or the old "AUTH=LOGIN PLAIN".
            if (keyword == "AUTH" || keyword.rfind("AUTH=", 0) == 0) {
                std::string word;
                // Running to i == end, with a space supplied there, adds the last word.
                for (size_t i = start + 9; i <= end; ++i) {
                    const char c = i < end ? lastResponse_[i] : ' ';
                    if (c == ' ') {
                        if (!word.empty()) {
                            authMechanisms_.insert(word);
                        }
                        word.clear();
                    } else {
                        word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    }
                }
            }
        }
        // Skipping the CRLF moves past the end after the last line, which ends the loop.
        start = end + 2;
    }
}

// "EHLO" and "HELO" differ only in their first two letters, so the same line is rewritten in place
// for either command.
int CSmtp::SendEhlo(std::string& line) {
    line[0] = 'E';
    line[1] = 'H';
    const int code = SendCommand(&line);
    extended_ = code == 250;
    if (extended_) {
        NoteExtensions();
    }
    return code;
}

// Returns 1, not -1: the caller fails, but the connection is not marked as gone.
int CSmtp::Refuse(const std::string& text) {
    message_ = text;
    LogWarning(LogCategory::Net, "smtp: " + text);
    OnError(0, text);
    return 1;
}

bool CSmtp::WrapInTls() {
    TlsOptions options;
    options.hostName = serverName_;
    options.trustedFingerprints = trustedFingerprints;
    options.settingsSection = "mail";
    // plain_ is handed to the TLS layer. On failure the TCP connection is gone along with the
    // handshake.
    tls_ = TlsConnection::Start(std::move(plain_), options, tlsOutcome_);
    socket_ = tls_.get();
    if (!tls_) {
        // The TCP connection went with the failed handshake.
        tcp_ = nullptr;
        connected_ = false;
        message_ = tlsOutcome_.message;
        OnError(-1, message_);
        return false;
    }
    LogDebug(LogCategory::Net, "smtp: " + TlsDescription() + " with " + serverName_);
    return true;
}

int CSmtp::StartTls(std::string& ehloLine) {
    const std::string startTls = "STARTTLS\r\n";
    const int code = SendCommand(&startTls);
    if (code != 220) {
        return Fail(code, "The server offers STARTTLS but refused it");
    }
    // Anything after the 220 was sent before TLS and could be a forger's: it is not read as a
    // reply in TLS.
    if (reader_->HasBuffered() || socket_->WaitReadable(0)) {
        connected_ = false;
        Refuse("The server sent more than its answer to STARTTLS; the connection is not trusted");
        return -1;
    }
    // The old reader reads from the plain socket; it is dropped before the wrap and rebuilt over
    // TLS.
    reader_.reset();
    if (!WrapInTls()) {
        return -1;
    }
    reader_ = std::make_unique<LineReader>(*socket_, kChunkSize);
    // What the server offers in the clear may differ from what it offers in TLS.
    const int again = SendEhlo(ehloLine);
    if (again != 250) {
        return Fail(again, "Greeting refused after STARTTLS");
    }
    return 0;
}

int CSmtp::Greet() {
    // Servers that check the name want a fully qualified one; without one, the address
    // literal of our end of the connection is the standard stand-in.
    std::string name = FullyQualifiedHostName();
    if (name.empty()) {
        name = LocalAddressLiteral(tcp_->Fd());
    }
    if (name.empty()) {
        name = "localhost";
    }
    std::string line = "EHLO " + name + "\r\n";
    int code = 0;
    extensions_.clear();
    authMechanisms_.clear();
    extended_ = false;
    // STARTTLS needs EHLO: a server that only knows HELO cannot offer it.
    if (useEhlo || security == SmtpSecurity::StartTls) {
        code = SendEhlo(line);
    }
    if (!extended_) {
        line[0] = 'H';
        line[1] = 'E';
        code = SendCommand(&line);
        if (code != 250) {
            return Fail(code, "Greeting refused");
        }
    }
    // Marking the session connected here lets Close send QUIT even when a later STARTTLS or
    // authentication step refuses.
    connected_ = true;
    if (security == SmtpSecurity::StartTls) {
        if (extended_ && Offers("STARTTLS")) {
            code = StartTls(line);
            if (code != 0) {
                return code;
            }
        } else if (!userName.empty()) {
            return Refuse("The server " + serverName_ +
                          " does not offer STARTTLS, so the password is not sent unencrypted "
                          "(security = \"none\" in the [mail] section of vigilaro.toml allows "
                          "it)");
        } else {
            notice_ = "The server " + serverName_ +
                      " does not offer STARTTLS: the message goes unencrypted";
            LogWarning(LogCategory::Net, "smtp: " + notice_);
        }
    }
    // Authentication follows only an accepted EHLO. After HELO it can still happen through
    // SendMailFrom's 530 path.
    if (extended_) {
        // A failed authentication is the error the user must see, not a later refusal.
        return Authenticate();
    }
    return 0;
}

std::string CSmtp::TlsDescription() const {
    return tls_ ? tls_->Version() + " " + tls_->Cipher() : std::string();
}

int CSmtp::Authenticate() {
    // No user name means no authentication.
    if (userName.empty()) {
        return 0;
    }
    // Both send the password as it is; PLAIN is the standard one and needs one round trip.
    // LOGIN stays the choice where PLAIN is not offered, as before.
    if (authMechanisms_.count("PLAIN") > 0) {
        return AuthenticatePlain();
    }
    return AuthenticateLogin();
}

int CSmtp::AuthenticatePlain() {
    const std::string step = "Authentication failed";
    CBase64 base64;
    const std::string credentials =
        base64.EncodeToString(PlainCredentials(userName, password)) + "\r\n";
    const std::string command = "AUTH PLAIN " + credentials;
    int code = SendCommand(&command);
    // A server that does not take the initial response asks for it with an empty challenge.
    if (code == 334) {
        code = SendCommand(&credentials);
    }
    if (code == 235) {
        return 0;
    }
    OnWarning(code, LastResponse());
    return Fail(code, step);
}

int CSmtp::AuthenticateLogin() {
    const std::string step = "Authentication failed";
    const std::string authLogin = "AUTH LOGIN\r\n";
    // There are at most two AUTH LOGIN exchanges. After a 535, OnWarning decides: 334 keeps the
    // current exchange going, 1 on the first attempt restarts AUTH LOGIN once, and anything else
    // fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int code = SendCommand(&authLogin);
        if (code != 334) {
            OnWarning(code, LastResponse());
            return Fail(code, step);
        }
        bool restart = false;
        for (int round = 0; code == 334; ++round) {
            // More than eight challenges in one exchange is refused.
            if (round >= kMaxAuthRounds) {
                return Fail(334, step);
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
                // The exchange is cancelled, so the server does not take our next command
                // for the answer.
                std::string asked;
                // The unexpected prompt is shown as at most 60 printable ASCII characters, with
                // anything else replaced by '?', and masked.
                for (const char* p = decoded; *p && asked.size() < 60; ++p) {
                    asked += *p >= 32 && *p < 127 ? *p : '?';
                }
                // "*" cancels the exchange.
                const std::string cancel = "*\r\n";
                SendCommand(&cancel);
                message_ = step + ": the server asked \"" + Masked(asked) +
                           "\", which this program cannot answer";
                if (!lastResponse_.empty()) {
                    message_ += " (" + OneLine(LastResponse()) + ")";
                }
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
                return Fail(535, step);
            }
        }
        if (restart) {
            continue;
        }
        if (code == 235) {
            return 0;
        }
        return Fail(code, step);
    }
    return Fail(535, step);
}

int CSmtp::SendMailFrom(const std::string& address, bool eightBit) {
    // BODY=8BITMIME announces parts sent 8bit (only offered, never assumed).
    const std::string line =
        "MAIL FROM: <" + address + ">" + (eightBit ? " BODY=8BITMIME" : "") + "\r\n";
    int code = SendCommand(&line);
    // One authentication and one more try; a server that still wants it is refused.
    if (code == 530) {
        const int auth = Authenticate();
        if (auth != 0) {
            return auth;
        }
        code = SendCommand(&line);
    }
    if (code == 250) {
        return 0;
    }
    return Fail(code, "Sender refused");
}

int CSmtp::SendRcptTo(const std::string& address) {
    const std::string line = "RCPT TO: <" + address + ">\r\n";
    const int code = SendCommand(&line);
    // 251 is also an acceptance. Other codes are returned without Fail, so SendMessage can note
    // the refusal and go on.
    if (code == 250 || code == 251) {
        return 0;
    }
    OnWarning(code, LastResponse());
    return code;
}

// The message text in order: our own texts (headers, boundaries, encoded bodies) and the
// attachment files, which are opened and encoded only while they are sent.
struct CSmtp::Layout {
    struct File {
        size_t outcome = 0;  // its entry in attachments_
        uint64_t size = 0;
        int encoding = kEncodingBase64;
        bool declaredText = false;
    };
    struct Piece {
        // For a file: its part's boundary and headers, sent only once the file is open.
        std::string text;
        // The index into files, or -1 for a piece that is text only.
        int file = -1;
        // The file's part headers are the message's own: it cannot be left out.
        bool required = false;
    };
    std::vector<Piece> pieces;
    std::vector<File> files;
    bool eightBit = false;
    // The expected byte count of the whole text, for progress reports.
    uint64_t total = 0;

    // Text is appended to the last piece unless that piece is a file, so consecutive texts merge
    // and the order is kept.
    void Add(const std::string& text) {
        if (pieces.empty() || pieces.back().file >= 0) {
            pieces.emplace_back();
        }
        pieces.back().text += text;
        total += text.size();
    }
};

// Writes the message text to the socket in blocks, reporting progress after each.
class CSmtp::DataSink : public TextSink {
public:
    static constexpr size_t kBlock = 64 * 1024;
    DataSink(CSmtp& smtp, uint64_t total) : smtp_(smtp), total_(total) { buffer_.reserve(kBlock); }

    // Small writes collect in the buffer. A write that would overflow 64 KiB flushes first: with
    // 60 KiB buffered, a 10 KiB write sends the 60 KiB and keeps the 10 KiB. A write of 64 KiB or
    // more is sent directly.
    bool Write(std::string_view text) override {
        if (failed_) {
            return false;
        }
        if (buffer_.size() + text.size() > kBlock && !Flush()) {
            return false;
        }
        if (text.size() >= kBlock) {
            return Send(text);
        }
        buffer_.append(text);
        return true;
    }

    bool Flush() {
        if (buffer_.empty()) {
            return !failed_;
        }
        const bool ok = Send(buffer_);
        buffer_.clear();
        return ok;
    }

    bool Failed() const { return failed_; }
    bool Cancelled() const { return cancelled_; }

private:
    bool Send(std::string_view text) {
        static const std::string kStreamed;
        if (!smtp_.socket_->SendAll(text.data(), text.size())) {
            failed_ = true;
            return false;
        }
        sent_ += text.size();
        if (!smtp_.OnProgress(kStreamed, static_cast<size_t>(sent_),
                              static_cast<size_t>(std::max(sent_, total_)))) {
            // A false from OnProgress marks the sink as cancelled, and all further writes fail.
            failed_ = cancelled_ = true;
        }
        return !failed_;
    }

    CSmtp& smtp_;
    uint64_t total_;
    uint64_t sent_ = 0;
    std::string buffer_;
    bool failed_ = false;
    bool cancelled_ = false;
};

int CSmtp::SendMessage(CMailMessage& message) {
    message_.clear();
    refused_.clear();
    attachments_.clear();
    recipientCount_ = acceptedCount_ = 0;
    // Nothing is sent without a sender and at least one recipient.
    if (message.senderAddress.empty() ||
        (message.recipientAddress.empty() && message.recipients.empty())) {
        message_ = "The message has no sender or no recipient";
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
        message_ = lastResponse_;
        return -1;
    }
    if (!socket_ || !connected_) {
        message_ = "Not connected";
        return -1;
    }
    // Plan runs before MAIL FROM, since the BODY=8BITMIME parameter depends on the parts it chose.
    Layout layout = Plan(message, Offers("8BITMIME"));
    int code = SendMailFrom(message.senderAddress, layout.eightBit);
    if (code != 0) {
        return code;
    }
    std::vector<std::string> addresses;
    if (!message.recipientAddress.empty()) {
        addresses.push_back(message.recipientAddress);
    }
    for (const auto* list : {&message.recipients, &message.blindRecipients}) {
        for (const CMailAddress& a : *list) {
            addresses.push_back(a.address);
        }
    }
    recipientCount_ = static_cast<int>(addresses.size());
    int& accepted = acceptedCount_;
    for (const std::string& address : addresses) {
        code = SendRcptTo(address);
        if (code == 0) {
            ++accepted;
            continue;
        }
        // No answer to a recipient aborts the message. A refusal is only recorded, and the next
        // recipient is tried.
        if (code == -1) {
            return Fail(-1, "Recipient <" + address + "> not answered");
        }
        refused_.push_back("Recipient refused: <" + address + ">: " + OneLine(LastResponse()));
        LogWarning(LogCategory::Net, "smtp: " + refused_.back());
    }
    // When no recipient was taken, the message ends with the last refusal.
    if (accepted == 0) {
        const std::string last = refused_.empty() ? std::string() : refused_.back();
        Fail(code, "No recipient accepted");
        message_ = "No recipient accepted; " + last;
        return code;
    }
    return SendData(layout);
}

int CSmtp::SendData(Layout& layout) {
    const std::string data = "DATA\r\n";
    int code = SendCommand(&data);
    if (code != 354) {
        return Fail(code, "Message refused");
    }
    // Only a message the server took has sent its attachments.
    auto nothingSent = [this] {
        for (AttachmentOutcome& a : attachments_) {
            a.sentWhole = false;
        }
    };
    // The text is corked into full segments and sent block by block.
    tcp_->SetCorked(true);
    // The extra 5 bytes are the terminator "\r\n.\r\n".
    DataSink sink(*this, layout.total + 5);
    std::string unreadable;
    if (StreamText(layout, sink, unreadable)) {
        sink.Write("\r\n.\r\n");
        sink.Flush();
    }
    // After part of the data has gone out, a failure is handled by shutting the connection down,
    // so the server does not deliver an incomplete message.
    if (!unreadable.empty() || sink.Failed()) {
        nothingSent();
        // Part of the text went out: only hanging up keeps the server from delivering it.
        lastResponse_.clear();
        connected_ = false;
        tcp_->ShutdownBoth();
        Fail(-1, "Message not sent");
        message_ = !unreadable.empty() ? "Message not sent: cannot read " + unreadable
                   : sink.Cancelled()  ? "Message not sent: cancelled"
                                       : "Message not sent: the connection failed";
        return -1;
    }
    // Uncorking flushes the last partial segment before the reply is read.
    tcp_->SetCorked(false);
    code = ReadReply(&data);
    if (code == 250) {
        return 0;
    }
    nothingSent();
    return Fail(code, "Message refused");
}

// Text pieces are written as they are. Each file is reopened and must match its measured inode,
// device and stamp, because its encoding and size were chosen for it. A changed or unopenable file
// with its own part is left out together with its headers; a required one (the message's single
// part) fails the whole message.
bool CSmtp::StreamText(const Layout& layout, TextSink& sink, std::string& unreadable) {
    std::vector<char> buffer;
    for (const Layout::Piece& piece : layout.pieces) {
        if (piece.file < 0) {
            if (!sink.Write(piece.text)) {
                return false;
            }
            continue;
        }
        const Layout::File& f = layout.files[static_cast<size_t>(piece.file)];
        AttachmentOutcome& outcome = attachments_[f.outcome];
        // The file must still be the one measured: its encoding and size were chosen for it.
        UniqueFd fd(::open(outcome.path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd.Valid()) {
            outcome.problem = "cannot open: " + ErrnoText();
        } else if (::fstat(fd.Get(), &st) != 0 ||
                   static_cast<uint64_t>(st.st_ino) != outcome.stamp.inode ||
                   static_cast<uint64_t>(st.st_dev) != outcome.stamp.device ||
                   !FileUnchanged(outcome.path, outcome.stamp)) {
            outcome.problem = "changed before it was sent";
            fd.Reset();
        }
        if (!fd.Valid()) {
            LogWarning(LogCategory::Net,
                       "mail: attachment left out, " + outcome.path + ": " + outcome.problem);
            if (piece.required) {
                unreadable = outcome.path;
                return false;
            }
            continue;
        }
        if (!sink.Write(piece.text)) {
            return false;
        }
        ContentEncoder encoder(f.encoding, f.declaredText, sink);
        bool fed = true;
        uint64_t got = 0;
        if (!ReadBlocks(
                fd.Get(), f.size, buffer,
                [&](std::string_view block) { return fed = encoder.Feed(block); }, &got)) {
            // Part of it went out already: the message cannot be completed.
            outcome.problem = "cannot read: " + ErrnoText();
            unreadable = outcome.path;
            return false;
        }
        if (!fed || !encoder.Finish()) {
            return false;
        }
        // A file that shrank is sent as far as it goes and is marked as cut short.
        if (got < f.size) {
            outcome.problem = "cut short: the file became shorter while it was sent";
            LogWarning(LogCategory::Net, "mail: attachment cut short, " + outcome.path);
        } else {
            outcome.sentWhole = true;
        }
    }
    return true;
}

int CSmtp::SendQuit() {
    // QUIT is sent only on a live session. Anything other than 221 is reported, and the session
    // ends either way.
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

// QUIT goes out first, then the TLS and TCP shutdowns. The reader is released before the layers it
// reads from.
void CSmtp::Close() {
    if (socket_) {
        SendQuit();
        if (tls_) {
            tls_->Shutdown();
        }
        tcp_->ShutdownBoth();
        reader_.reset();
        tls_.reset();
        plain_.reset();
        socket_ = nullptr;
        tcp_ = nullptr;
    }
    connected_ = false;
}

CSmtp::Layout CSmtp::Plan(CMailMessage& message, bool eightBitAllowed) {
    Layout layout;
    const size_t bodies = message.bodies.size();
    // The boundaries end with the low 32 bits of the clock in hex.
    const auto tick = static_cast<uint32_t>(ClockNowMs());
    char boundary[48] = "";
    char inner[48] = "";
    // Without 8BITMIME a server may refuse or damage 8-bit text: such parts go
    // quoted-printable.
    auto allowed = [&](int encoding) {
        if (encoding == kEncoding8bit && !eightBitAllowed) {
            return static_cast<int>(kEncodingQuotedPrintable);
        }
        layout.eightBit = layout.eightBit || encoding == kEncoding8bit;
        return encoding;
    };

    // The attachment files first, one open at a time: one that cannot be read is left out
    // (its outcome says why), and the count of parts decides the layout.
    attachments_.clear();
    std::vector<char> buffer;
    struct Attachment {
        const CMailAttachment* a;
        std::string name, type, charset;
        bool text;
    };
    std::vector<Attachment> attachments;
    // Each attachment gets an outcome entry even when it is left out. One that cannot be opened,
    // is not a regular file, or no longer matches its stamp by inode and device is left out.
    for (const CMailAttachment& a : message.attachments) {
        AttachmentOutcome& outcome = attachments_.emplace_back();
        outcome.path = a.filePath;
        auto leaveOut = [&](const std::string& problem) {
            outcome.problem = problem;
            LogWarning(LogCategory::Net,
                       "mail: attachment left out, " + a.filePath + ": " + problem);
        };
        UniqueFd fd(::open(a.filePath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd.Valid()) {
            leaveOut("cannot open: " + ErrnoText());
            continue;
        }
        // The stamp is taken before anything is read: what is read and sent is this file.
        const std::optional<FileStamp> stamp = StampOfFile(a.filePath);
        if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            leaveOut("not a regular file");
            continue;
        }
        if (!stamp || stamp->inode != static_cast<uint64_t>(st.st_ino) ||
            stamp->device != static_cast<uint64_t>(st.st_dev)) {
            leaveOut("replaced while it was opened");
            continue;
        }
        outcome.stamp = *stamp;
        Attachment item{&a, a.displayName.empty() ? FileNamePart(a.filePath) : a.displayName, "",
                        a.charset, false};
        item.type = a.mimeType.empty() ? MimeTypeForName(item.name) : a.mimeType;
        item.text = StartsWithTextType(item.type);
        Layout::File file{attachments_.size() - 1, stamp->size, a.encoding, item.text};
        // What the content is decides the automatic encoding and a default charset; binary
        // content is recognised within its first blocks.
        const bool choose = a.encoding < kEncoding7bit || a.encoding > kEncodingBase64;
        // The charset is worked out only when ChooseCharset would change it for some kind of text.
        const bool label = item.text && (ChooseCharset(a.charset, TextKind::Utf8) != a.charset ||
                                         ChooseCharset(a.charset, TextKind::Other) != a.charset ||
                                         ChooseCharset(a.charset, TextKind::Ascii) != a.charset);
        EncodingChooser chooser(item.text, file.size);
        TextKindChecker kind;
        bool choosing = choose;
        if ((choose || label) &&
            !ReadBlocks(fd.Get(), file.size, buffer, [&](std::string_view block) {
                if (choosing) {
                    choosing = chooser.Feed(block);
                }
                if (label) {
                    kind.Feed(block);
                }
                // Reading stops once neither the chooser nor the charset check needs more bytes.
                return choosing || label;
            })) {
            leaveOut("cannot read: " + ErrnoText());
            continue;
        }
        if (choose) {
            file.encoding = chooser.Result();
        }
        if (label) {
            item.charset = ChooseCharset(a.charset, kind.Result());
        }
        // allowed may turn 8bit into quoted-printable, and it notes any 8bit part for MAIL FROM.
        file.encoding = allowed(file.encoding);
        // The size the encoded file will have, for progress reports: Base64 of raw bytes is
        // known from the file size; text encodings are counted in one pass.
        if (file.encoding == kEncodingBase64 && !file.declaredText) {
            layout.total += Base64LinesSize(file.size);
        } else {
            CountingSink counter;
            ContentEncoder encoder(file.encoding, file.declaredText, counter);
            ReadBlocks(fd.Get(), file.size, buffer,
                       [&](std::string_view block) { return encoder.Feed(block); });
            encoder.Finish();
            layout.total += counter.Count();
        }
        layout.files.push_back(file);
        attachments.push_back(std::move(item));
    }
    const size_t count = attachments.size();

    message.RemoveHeader("Content-Type");
    // Two or more parts in total, counting bodies and attachments, make a multipart message. Its
    // kind defaults to mixed when there are attachments and to alternative otherwise.
    const bool multipart = bodies + count >= 2;
    if (multipart) {
        std::snprintf(boundary, sizeof boundary, "CSmtpMsgPart123X456_000_%8.8X", tick);
        int kind = message.multipartKind;
        if (kind < kMultipartMixed || kind > kMultipartRelated) {
            kind = count > 0 ? kMultipartMixed : kMultipartAlternative;
            message.multipartKind = kind;
        }
        static const char* const kKinds[] = {"", "mixed", "alternative", "related"};
        // The folded boundary parameter is our own text, so it is appended as it stands.
        message.AppendRaw("Content-Type", std::string("multipart/") + kKinds[kind] +
                                              ";\r\n\tboundary=\"" + boundary + "\"");
    }
    message.RemoveHeader("MIME-Version");
    message.ReplaceHeader("MIME-Version", "1.0");
    message.RemoveHeader("Message-ID");
    if (!message.messageId.empty()) {
        message.ReplaceHeader("Message-ID", "<" + message.messageId + ">");
    }
    message.AddStandardHeaders();

    std::string out;
    const auto& headers = message.Headers();
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        out += it->first + ": " + it->second + "\r\n";
    }
    if (multipart) {
        out += "\r\nThis is a multipart message in MIME format\r\n";
    }
    // Attachments together with two or more bodies nest the bodies in an inner
    // multipart/alternative part.
    if (multipart && count > 0 && bodies >= 2) {
        std::snprintf(inner, sizeof inner, "CSmtpMsgPart123X456_001_%8.8X", tick);
        out += std::string("\r\n--") + boundary +
               "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner + "\"\r\n";
    }
    for (const CMailBody& body : message.bodies) {
        // Each body opens with the inner boundary if there is one, else the outer one. A
        // single-part message has neither.
        if (inner[0] || boundary[0]) {
            out += std::string("\r\n--") + (inner[0] ? inner : boundary) + "\r\n";
        }
        out += "Content-Type: " + CleanHeaderText(body.mimeType);
        if (StartsWithTextType(body.mimeType)) {
            out +=
                ";\r\n\t" + EncodeParameter("charset", CleanHeaderText(ChooseCharset(
                                                           body.charset, KindOfText(body.text))));
        }
        out += "\r\n";
        int encoding = body.encoding;
        // A body with an encoding outside the range has one chosen from its text.
        if (encoding < kEncoding7bit || encoding > kEncodingBase64) {
            EncodingChooser chooser(true, body.text.size());
            chooser.Feed(body.text);
            encoding = chooser.Result();
        }
        const EncodedContent encoded = EncodeContent(body.text, allowed(encoding), true);
        out += "Content-Transfer-Encoding: " + encoded.encodingName;
        if (!body.contentId.empty()) {
            out += "\r\nContent-ID: <" + CleanHeaderText(body.contentId) + ">";
        }
        out += "\r\n\r\n" + encoded.text;
    }
    if (inner[0]) {
        out += std::string("\r\n--") + inner + "--\r\n";
    }
    for (size_t i = 0; i < count; ++i) {
        const Attachment& item = attachments[i];
        const Layout::File& file = layout.files[i];
        // A part of its own goes out only with its file; a single part's headers are the
        // message's.
        if (boundary[0]) {
            layout.Add(out);
            out = std::string("\r\n--") + boundary + "\r\n";
        }
        const std::string name = CleanHeaderText(item.name);
        out += "Content-Type: " + CleanHeaderText(item.type);
        if (item.text) {
            out += ";\r\n\t" + EncodeParameter("charset", CleanHeaderText(item.charset));
        }
        out += ";\r\n\t" + EncodeParameter("name", name) + "\r\n";
        out += std::string("Content-Transfer-Encoding: ") + EncodingName(file.encoding) + "\r\n";
        out += std::string("Content-Disposition: ") +
               (item.a->inlineFlag ? "inline" : "attachment") + ";\r\n\t" +
               EncodeParameter("filename", name);
        if (!item.a->contentId.empty()) {
            out += "\r\nContent-ID: <" + CleanHeaderText(item.a->contentId) + ">";
        }
        out += "\r\n\r\n";
        if (boundary[0]) {
            // These pieces are pushed directly, not through Add, so their text is counted here.
            layout.total += out.size();
            layout.pieces.push_back({std::move(out), static_cast<int>(i), false});
        } else {
            layout.Add(out);
            layout.pieces.push_back({std::string(), static_cast<int>(i), true});
        }
        out.clear();
    }
    if (boundary[0]) {
        out += std::string("\r\n--") + boundary + "--\r\n";
    }
    layout.Add(out);
    return layout;
}

// Lays the message out as SendMessage would and streams it into a string; a file that cannot be
// read is left out or ends the text early.
std::string CSmtp::BuildMessageText(CMailMessage& message) {
    Layout layout = Plan(message, Offers("8BITMIME"));
    StringSink sink;
    sink.Text().reserve(static_cast<size_t>(layout.total));
    std::string unreadable;
    StreamText(layout, sink, unreadable);
    return std::move(sink.Text());
}

}  // namespace vigilaro
