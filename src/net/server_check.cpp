/*
 * Tests the configured mail or FTP server by running a real connect and logon with a short-lived
 * client, then closing it. The TLS details and failure text are recorded in a ServerCheck, which
 * Lines turns into display lines.
 */
#include "net/server_check.h"

#include "net/ftp_client.h"
#include "net/net_commands.h"
#include "net/smtp.h"

namespace vigilaro {

namespace {

// With a live TLS connection, the version, cipher and certificate come from it. Without one
// (plain, or a refused handshake) only the outcome's certificate is kept, so a refused certificate
// can still be shown.
void NoteTls(const TlsConnection* tls, const TlsOutcome& outcome, ServerCheck& out) {
    out.tls = outcome;
    if (tls) {
        out.tlsVersion = tls->Version();
        out.cipher = tls->Cipher();
        out.certificate = tls->Certificate();
    } else {
        out.certificate = outcome.certificate;
    }
}

}  // namespace

std::vector<std::string> ServerCheck::Lines() const {
    std::vector<std::string> lines;
    lines.push_back(ok ? "Connected to " + server + " and logged on."
                       : "Connection to " + server + " failed: " + failure);
    if (!notice.empty()) {
        lines.push_back(notice);
    }
    // An empty tlsVersion means no TLS. A working connection then gets the unencrypted warning.
    if (!tlsVersion.empty()) {
        lines.push_back("Encryption: " + tlsVersion + ", " + cipher);
    } else if (ok) {
        lines.push_back("Encryption: none, everything crosses the network readable.");
    }
    // The certificate block appears only when a fingerprint was recorded.
    if (!certificate.fingerprint.empty()) {
        lines.push_back("Certificate issued to: " + certificate.subject);
        lines.push_back("Issued by: " + certificate.issuer);
        lines.push_back("Valid from " + certificate.validFrom + " until " + certificate.validUntil);
        lines.push_back("SHA-256 fingerprint: " + certificate.fingerprint);
    }
    return lines;
}

ServerCheck CheckMailServer(const Settings& s, const MailExtra& mail, int timeoutMs) {
    ServerCheck out;
    CSmtp smtp;
    smtp.timeoutMs = timeoutMs;
    // The seconds value is rounded up: 1500 ms gives 2.
    smtp.timeoutSeconds = (timeoutMs + 999) / 1000;
    // Without mail_auth the user name stays empty, and no authentication is attempted.
    if (s.mail_auth) {
        smtp.userName = s.mail_user;
        smtp.password = s.mail_password;
    }
    ApplyMailSecurity(mail, smtp);
    std::string host;
    SplitSmtpServer(s.mail_smtp_server, host, smtp.port);
    out.server = host + ":" + std::to_string(smtp.port);
    out.ok = smtp.Connect(host);
    NoteTls(smtp.Tls(), smtp.LastTlsOutcome(), out);
    if (out.ok) {
        out.notice = smtp.Notice();
    } else {
        // A failure with no server text reads "no answer".
        out.failure = smtp.Message().empty() ? "no answer" : smtp.Message();
    }
    smtp.Close();
    return out;
}

ServerCheck CheckFtpServer(const Settings& s, const FtpExtra& ftp, int timeoutMs) {
    ServerCheck out;
    CFtpClient client;
    client.SetTimeout(timeoutMs);
    ApplyFtpSecurity(ftp, client);
    out.server = s.ftp_host + ":" + std::to_string(s.ftp_port);
    out.ok = client.LogOn(s.ftp_host, s.ftp_port, s.ftp_user, s.ftp_password, "", s.ftp_host,
                          s.ftp_user, s.ftp_password, s.ftp_port, 0);
    NoteTls(client.Tls(), client.LastTlsOutcome(), out);
    if (!out.ok) {
        out.failure = client.Message().empty() ? "no answer" : client.Message();
    }
    // LogOff runs after a failure too.
    client.LogOff();
    return out;
}

}  // namespace vigilaro
