#pragma once
// Plain SMTP: greeting, EHLO (or HELO), AUTH LOGIN when a user name is set, then MAIL FROM,
// RCPT TO and DATA for each message. Results are reply codes: 0 for success, -1 for a
// time-out, a lost connection or a cancelled send.

#include <memory>
#include <string>

#include "net/connection.h"
#include "net/line_stream.h"
#include "net/mail_message.h"
#include "net/secret_mask.h"

namespace vigilaro {

class CSmtp {
public:
    static constexpr size_t kChunkSize = 1024;

    CSmtp();
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // Hooks with their default results.
    virtual int OnWarning(int code, const std::string& text);
    virtual int OnError(int code, const std::string& text);
    virtual void OnResponse(const std::string* command, int code, const std::string& text);
    virtual bool OnProgress(const std::string& text, size_t sent, size_t total);

    bool Connect(const std::string& server);
    int SendMessage(CMailMessage& message);
    void Close();

    // The MIME text of a message; sets its Content-Type, MIME-Version, Message-ID and standard
    // headers on the way.
    std::string BuildMessageText(CMailMessage& message);

    int useEhlo = 1;
    int timeoutSeconds = 30;
    // Bounds the reply wait more finely than timeoutSeconds when above 0 (tests use it).
    int timeoutMs = 0;
    uint16_t port;
    std::string userName;
    std::string password;

    // The last reply with user name and password masked, for showing.
    std::string LastResponse() const;
    bool IsConnected() const { return connected_; }
    bool IsExtended() const { return extended_; }

protected:
    // Sends text (unless null) and reads the whole reply; the code or -1.
    int SendCommand(const std::string* text);
    int Greet();
    int Authenticate();
    int SendMailFrom(const std::string& address);
    int SendRcptTo(const std::string& address);
    int SendData(CMailMessage& message);
    int SendQuit();

private:
    int Fail(int code);
    int ReplyTimeoutMs() const;
    void DiscardInput();

    std::unique_ptr<TcpConnection> socket_;
    std::unique_ptr<LineReader> reader_;
    std::string lastResponse_;
    bool connected_ = false;
    bool extended_ = false;
};

// The network name we greet with: the host name when it is a plain name, else "localhost".
std::string LocalHostNameForGreeting();

}  // namespace vigilaro
