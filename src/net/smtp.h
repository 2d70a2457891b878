#pragma once
// SMTP: greeting, EHLO (or HELO), TLS as security asks (STARTTLS, then EHLO again; or TLS from
// the first byte), AUTH PLAIN or LOGIN when a user name is set, then MAIL FROM, RCPT TO and
// DATA for each message. Results are reply codes: 0 for success, -1 for a time-out, a lost
// connection or a cancelled send.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/file_stamp.h"
#include "net/connection.h"
#include "net/line_stream.h"
#include "net/mail_message.h"
#include "net/secret_mask.h"
#include "net/tls_connection.h"

namespace vigilaro {

enum class SmtpSecurity {
    None,      // plain text throughout; the only choice that lets AUTH go unencrypted
    StartTls,  // STARTTLS when the server offers it; without it, nothing that needs AUTH goes
    Tls,       // TLS from the first byte (port 465)
};
// "none", "starttls" or "tls" (as vigilaro.toml holds them); false for anything else.
bool ParseSmtpSecurity(const std::string& text, SmtpSecurity& out);

class CSmtp {
public:
    static constexpr size_t kChunkSize = 1024;

    CSmtp();
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // Hooks with their default results. OnProgress follows the message text as it is sent
    // (text is empty then: the message is streamed, never held whole); false cancels.
    virtual int OnWarning(int code, const std::string& text);
    virtual int OnError(int code, const std::string& text);
    virtual void OnResponse(const std::string* command, int code, const std::string& text);
    virtual bool OnProgress(const std::string& text, size_t sent, size_t total);

    bool Connect(const std::string& server);
    int SendMessage(CMailMessage& message);
    void Close();

    // The MIME text of a message (dots doubled, without the final "."); sets its Content-Type,
    // MIME-Version, Message-ID and standard headers on the way. Parts go 8bit only where the
    // server offered 8BITMIME, quoted-printable otherwise.
    std::string BuildMessageText(CMailMessage& message);

    int useEhlo = 1;
    int timeoutSeconds = 30;
    // Bounds the reply wait more finely than timeoutSeconds when above 0 (tests use it).
    int timeoutMs = 0;
    uint16_t port;
    std::string userName;
    std::string password;
    SmtpSecurity security = SmtpSecurity::StartTls;
    // Fingerprints of self-signed certificates the user trusts for this server.
    std::vector<std::string> trustedFingerprints;

    // The last reply with user name and password masked, for showing.
    std::string LastResponse() const;
    // What ended the last failed Connect or SendMessage, for the user: the step and the
    // server's reply ("Authentication failed: 535 ..."). Empty after a success.
    const std::string& Message() const { return message_; }
    // What the user should know about a connection that went ahead ("The server does not
    // offer STARTTLS: ..."); empty when there is nothing to say.
    const std::string& Notice() const { return notice_; }
    // The TLS of the connection: "TLSv1.3 TLS_AES_256_GCM_SHA384"; empty without TLS.
    std::string TlsDescription() const;
    // The TLS connection while there is one.
    const TlsConnection* Tls() const { return tls_.get(); }
    // Why the last TLS handshake or certificate check failed, with the certificate when the
    // handshake got that far.
    const TlsOutcome& LastTlsOutcome() const { return tlsOutcome_; }
    // The recipients the server refused in the last SendMessage, each as
    // "Recipient refused: <address>: reply".
    const std::vector<std::string>& RefusedRecipients() const { return refused_; }
    // Envelope recipients of the last SendMessage, and how many of them the server accepted.
    int RecipientCount() const { return recipientCount_; }
    int AcceptedCount() const { return acceptedCount_; }

    // What became of each attachment of the last SendMessage (or BuildMessageText), in the
    // message's order. Files are opened one at a time, so a message may name more files than
    // a process may hold open.
    struct AttachmentOutcome {
        std::string path;
        // The file as it was before it was read; a file that differs afterwards was replaced
        // or grew meanwhile and must be kept.
        FileStamp stamp;
        // Every byte of it went out in a message the server took.
        bool sentWhole = false;
        // Why it was left out or cut short, for the status ("cannot open: Permission denied").
        std::string problem;
    };
    const std::vector<AttachmentOutcome>& Attachments() const { return attachments_; }
    bool IsConnected() const { return connected_; }
    bool IsExtended() const { return extended_; }
    // An EHLO keyword the server offered ("8BITMIME"), in upper case.
    bool Offers(const std::string& keyword) const { return extensions_.count(keyword) > 0; }

protected:
    // Sends text (unless null) and reads the whole reply; the code or -1.
    int SendCommand(const std::string* text);
    int Greet();
    int Authenticate();
    int AuthenticateLogin();
    int AuthenticatePlain();
    int SendMailFrom(const std::string& address, bool eightBit = false);
    int SendRcptTo(const std::string& address);
    int SendQuit();

private:
    struct Layout;
    class DataSink;

    // Notes what failed (the step and the reply) for Message(), calls OnError; returns code.
    int Fail(int code, const std::string& step);
    int ReplyTimeoutMs() const;
    void DiscardInput();
    int ReadReply(const std::string* text);
    void NoteExtensions();
    int SendEhlo(std::string& line);
    // STARTTLS and the second EHLO; the reply code, or -1 when TLS did not come about.
    int StartTls(std::string& ehloLine);
    // Wraps the connection in TLS; false (with message_ set) when that failed.
    bool WrapInTls();
    // Ends a refusal of our own (no server reply to show): message_ is text.
    int Refuse(const std::string& text);
    // Opens and measures the attachments one at a time, chooses encodings and charsets, and
    // lays out the message text with the files in their places; no file stays open.
    Layout Plan(CMailMessage& message, bool eightBitAllowed);
    // Streams the text to sink, opening each file only while it is encoded; false when the
    // text could not be completed (unreadable names the file then).
    bool StreamText(const Layout& layout, TextSink& sink, std::string& unreadable);
    int SendData(Layout& layout);
    // The passwords and user name, plain and in Base64, masked in text.
    std::string Masked(const std::string& text) const;

    // The connection the clients talk over: plain_ before TLS, tls_ (which owns the TCP
    // connection then) after. tcp_ is the TCP connection underneath either.
    std::unique_ptr<TcpConnection> plain_;
    std::unique_ptr<TlsConnection> tls_;
    Connection* socket_ = nullptr;
    TcpConnection* tcp_ = nullptr;
    TlsOutcome tlsOutcome_;
    std::string serverName_;
    std::string notice_;
    std::set<std::string> authMechanisms_;
    std::unique_ptr<LineReader> reader_;
    std::string lastResponse_;
    std::string message_;
    std::vector<std::string> refused_;
    int recipientCount_ = 0;
    int acceptedCount_ = 0;
    std::vector<AttachmentOutcome> attachments_;
    std::set<std::string> extensions_;
    bool connected_ = false;
    bool extended_ = false;
};

// A host name fit for EHLO: a fully qualified domain name (letters, digits and hyphens in
// labels, at least two labels), not a localhost name.
bool IsFullyQualifiedName(const std::string& name);
// This host's fully qualified name, as the resolver gives it; empty when it has none.
std::string FullyQualifiedHostName();
// The address literal of a socket's local end: "[192.0.2.1]" or "[IPv6:2001:db8::1]".
std::string LocalAddressLiteral(int socketFd);

}  // namespace vigilaro
