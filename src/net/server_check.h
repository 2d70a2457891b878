#pragma once
// "Test Connection" for the mail and FTP servers: connects, does the TLS handshake and logs on
// as a send or an upload would, then leaves (no mail sent, nothing uploaded), and says what the
// connection was like. Blocks for up to the time-out: a window runs it on a worker thread.

#include <string>
#include <vector>

#include "net/tls_connection.h"
#include "settings/settings_record.h"
#include "settings/toml_settings.h"

namespace vigilaro {

struct ServerCheck {
    bool ok = false;
    // The server as the settings name it ("mail.example.com:587").
    std::string server;
    // Why it failed, for the user; empty when ok. Never holds a password.
    std::string failure;
    // What the user should know although it worked (no STARTTLS offered: sent in the clear).
    std::string notice;
    // Empty without TLS.
    std::string tlsVersion;
    std::string cipher;
    // The server's certificate, also when it was refused (then tls.failure says why).
    PeerCertificate certificate;
    TlsOutcome tls;

    // The report a user is shown, one line each.
    std::vector<std::string> Lines() const;
};

// The mail server of s with the [mail] choices of mail.
ServerCheck CheckMailServer(const Settings& s, const MailExtra& mail, int timeoutMs);
// The FTP server of s with the [ftp] choices of ftp.
ServerCheck CheckFtpServer(const Settings& s, const FtpExtra& ftp, int timeoutMs);

}  // namespace vigilaro
