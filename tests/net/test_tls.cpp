// TLS under the SMTP client: certificates made here with OpenSSL (an authority and what it
// signs, self-signed ones), aiosmtpd with STARTTLS and with implicit TLS, and scripted peers
// that misbehave before or during the handshake.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "net/net_commands.h"
#include "net/server_check.h"
#include "net/smtp.h"
#include "net/tls_connection.h"
#include "net_test_support.h"
#include "settings/toml_settings.h"

namespace vigilaro {
namespace {

using test::ChildProcess;
using test::PeerSide;
using test::ScriptedServer;
using test::TempDir;

using test::Certificates;
using test::ToolFingerprint;

// Log lines at warning level, while it lives.
class WarningLog {
public:
    // The sink keeps warning lines only, and it captures this, so the object must not be moved or
    // copied while installed. The mutex guards lines_ between the sink appending and Has reading.
    WarningLog() {
        SetLogSink([this](LogCategory, LogLevel level, const std::string& m) {
            if (level == LogLevel::Warning) {
                const std::lock_guard lock(mutex_);
                lines_.push_back(m);
            }
        });
    }
    // Clearing the sink on destruction stops later log calls from reaching a dead object through
    // the captured this pointer.
    ~WarningLog() { SetLogSink({}); }
    // Substring match against any captured warning. Cases that expect a failure check each message
    // part both here and in smtp.Message().
    bool Has(const std::string& part) {
        const std::lock_guard lock(mutex_);
        for (const std::string& l : lines_) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An SMTP client that records the commands it sends.
class RecordingSmtp : public CSmtp {
public:
    // A null command records nothing. For "AUTH PLAIN xyz\r\n" the search for a space or CR starts
    // after the first space (5), finds the space at 10 and keeps "AUTH PLAIN". For "MAIL FROM:<a>"
    // it starts at 0 and keeps "MAIL". For "QUIT\r\n" it stops at the CR and keeps "QUIT".
    void OnResponse(const std::string* command, int, const std::string&) override {
        if (command) {
            // The verb, and the mechanism of AUTH.
            const size_t space = command->find(' ');
            commands.push_back(command->substr(
                0, command->find_first_of(" \r", command->rfind("AUTH ", 0) == 0 ? space + 1 : 0)));
        }
    }
    std::vector<std::string> commands;
};

// With an empty attachment path the message has only the plain-text body. Otherwise the file at
// that path is added as an attachment.
CMailMessage Message(const std::string& attachment = "") {
    CMailMessage m;
    m.senderAddress = "cam@example.com";
    m.recipientAddress = "owner@example.com";
    m.subject = "Over TLS";
    m.AddBody(CMailBody("Look.", "text/plain", "", kEncodingAuto));
    if (!attachment.empty()) {
        m.AddAttachment(CMailAttachment(attachment, "", 0, "", "", kEncodingAuto));
    }
    return m;
}

// The helper server takes the same user and password it is started with. Several tests look for
// the password in messages and reports to show it never leaks there.
const char kUser[] = "camuser";
const char kPassword[] = "Tr0ub4dor&3";

// aiosmtpd with TLS that keeps what it receives in a folder of its own.
class TlsServer {
public:
    // mode "starttls" or "tls"; cert names one of Certificates'.
    TlsServer(const std::string& mode, const std::string& cert, bool tls12 = false) {
        // The helper gets the mailbox folder, the mode, the certificate and key files of the named
        // certificate, and the login it accepts.
        const Certificates& c = Certificates::Get();
        std::vector<std::string> argv{"/usr/bin/python3",
                                      VIGILARO_NET_TEST_DIR "/smtp_store.py",
                                      mailbox_.Path(),
                                      mode,
                                      c.Pem(cert),
                                      c.Key(cert),
                                      kUser,
                                      kPassword};
        // The optional last argument holds the helper to TLS 1.2. The implicit-TLS test checks for
        // that through the "TLSv1.2 " prefix.
        if (tls12) {
            argv.push_back("TLS1.2");
        }
        // StartHelper reads the port the helper writes to the "port" file. Tests treat 0 as the
        // helper not having started.
        port_ = test::StartHelper(child_, argv, mailbox_.File("port"));
    }
    uint16_t Port() const { return port_; }
    void Stop() { child_.Stop(); }
    // The summary of the first message once it is whole; empty when none came.
    std::string Received() {
        // Polls at most 40 times at 50 ms, about two seconds, for 1.txt. Tests that expect nothing
        // to arrive therefore wait out the full two seconds before getting the empty string.
        for (int i = 0; i < 40; ++i) {
            if (std::filesystem::exists(mailbox_.File("1.txt"))) {
                return test::ReadFile(mailbox_.File("1.txt"));
            }
            usleep(50000);
        }
        return {};
    }

private:
    TempDir mailbox_;
    ChildProcess child_;
    uint16_t port_ = 0;
};

// Prepare gives every client the same credentials and a five-second timeout; the trusted list is
// moved in, so an empty default leaves only the authority to vouch for a certificate.
void Prepare(CSmtp& smtp, uint16_t port, SmtpSecurity security,
             std::vector<std::string> trusted = {}) {
    smtp.port = port;
    smtp.timeoutMs = 5000;
    smtp.security = security;
    smtp.userName = kUser;
    smtp.password = kPassword;
    smtp.trustedFingerprints = std::move(trusted);
}

// ---- Trust, against aiosmtpd with STARTTLS

TEST(TlsMail, CertificatesAreTrustedByTheAuthorityOrByAFingerprintTheUserListed) {
    // self and self2 are the fingerprints of two different self-signed certificates, so trusting
    // self2 never vouches for self.
    const Certificates& c = Certificates::Get();
    const std::string self = ToolFingerprint(c.Pem("self"));
    const std::string self2 = ToolFingerprint(c.Pem("self2"));
    // A SHA-256 fingerprint is 32 bytes: 64 hex digits and 31 colons, 95 characters.
    ASSERT_EQ(self.size(), 95u) << self;
    // The lower-case copy shows that a trusted entry matches regardless of letter case. In that
    // case it sits beside an unparseable entry, which is ignored rather than failing the
    // connection.
    std::string selfLower;
    for (const char ch : self) {
        selfLower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // For each case: the certificate the server presents, the name the client connects to, the
    // fingerprints the user listed, the expected failure, and text that must appear in the message
    // and in a warning.
    struct Case {
        std::string cert, host;
        std::vector<std::string> trusted;
        TlsFailure failure;
        std::vector<std::string> said;  // parts of the message (and of the log line)
    } cases[] = {
        {"good", "localhost", {}, TlsFailure::None, {}},
        {"good", "127.0.0.1", {}, TlsFailure::None, {}},
        // A fingerprint for another server does not stop the authority's word.
        {"good", "localhost", {self2}, TlsFailure::None, {}},
        {"self", "localhost", {self}, TlsFailure::None, {}},
        {"self", "127.0.0.1", {"SHA256 junk", selfLower}, TlsFailure::None, {}},
        {"self",
         "localhost",
         {},
         TlsFailure::Untrusted,
         {"is not trusted (self-signed certificate", "issued by CN=camera.local", self,
          "[mail] section of vigilaro.toml: trusted_fingerprints = [\"" + self + "\"]"}},
        {"self",
         "localhost",
         {self2},
         TlsFailure::Changed,
         {"has changed", self, "trusted_fingerprints = [\"" + self2 + "\", \"" + self + "\"]"}},
        {"wronghost", "localhost", {}, TlsFailure::Untrusted, {"hostname mismatch"}},
        {"expired", "localhost", {}, TlsFailure::Untrusted, {"certificate has expired"}},
    };
    // Each case starts its own server and client, so no TLS session or connection carries over
    // from one case to the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cert + " at " + k.host);
        TlsServer server("starttls", k.cert);
        ASSERT_NE(server.Port(), 0) << "aiosmtpd did not start";
        // The log is installed before Connect, so warnings issued during the handshake are
        // captured.
        WarningLog log;
        RecordingSmtp smtp;
        Prepare(smtp, server.Port(), SmtpSecurity::StartTls, k.trusted);
        const bool connected = smtp.Connect(k.host);
        EXPECT_EQ(smtp.LastTlsOutcome().failure, k.failure) << smtp.Message();
        if (k.failure == TlsFailure::None) {
            ASSERT_TRUE(connected) << smtp.Message();
            // rfind with position 0 tests for a prefix, so this checks that the description starts
            // with the protocol version.
            EXPECT_EQ(smtp.TlsDescription().rfind("TLSv1.3 ", 0), 0u) << smtp.TlsDescription();
            CMailMessage m = Message();
            EXPECT_EQ(smtp.SendMessage(m), 0) << smtp.Message();
            smtp.Close();
            EXPECT_NE(server.Received().find("subject Over TLS"), std::string::npos);
            // Authenticated in TLS only, with the standard mechanism.
            EXPECT_EQ(smtp.commands,
                      (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN", "MAIL",
                                                "RCPT", "DATA", "DATA", "QUIT"}));
            // The success path ends here. The assertions below are for refused certificates only.
            continue;
        }
        EXPECT_FALSE(connected);
        // Even a refused handshake reports the fingerprint of the certificate seen, matching what
        // the openssl tool computes for the same PEM.
        EXPECT_EQ(smtp.LastTlsOutcome().certificate.fingerprint, ToolFingerprint(c.Pem(k.cert)));
        for (const std::string& part : k.said) {
            EXPECT_NE(smtp.Message().find(part), std::string::npos) << smtp.Message();
            EXPECT_TRUE(log.Has(part)) << part;
        }
        // Nothing went after the handshake: no password, no message.
        EXPECT_EQ(smtp.commands, (std::vector<std::string>{"EHLO", "STARTTLS"}));
        EXPECT_EQ(server.Received(), "");
    }
}

TEST(TlsMail, ImplicitTlsWith12And13AndADroppedConnectionKeepsTheAttachment) {
    Certificates::Get();
    // Both the TLS 1.2-only helper and the default helper (TLS 1.3) are run with implicit TLS.
    for (const bool tls12 : {true, false}) {
        TlsServer server("tls", "good", tls12);
        ASSERT_NE(server.Port(), 0);
        RecordingSmtp smtp;
        Prepare(smtp, server.Port(), SmtpSecurity::Tls);
        ASSERT_TRUE(smtp.Connect("localhost")) << smtp.Message();
        EXPECT_EQ(smtp.TlsDescription().rfind(tls12 ? "TLSv1.2 " : "TLSv1.3 ", 0), 0u)
            << smtp.TlsDescription();
        CMailMessage m = Message();
        EXPECT_EQ(smtp.SendMessage(m), 0) << smtp.Message();
        smtp.Close();
        EXPECT_NE(server.Received().find("subject Over TLS"), std::string::npos);
        // With implicit TLS there is no STARTTLS, so the first recorded command is the EHLO sent
        // inside TLS.
        EXPECT_EQ(smtp.commands.at(0), "EHLO");
    }
    // The server goes away after the greeting: the send fails and nothing counts as sent.
    TempDir dir;
    // The 200000 random bytes (seed 3) make an attachment large enough to need many writes after
    // the server is gone.
    test::WriteFile(dir.File("pic.jpg"), test::RandomBytes(200000, 3));
    TlsServer server("tls", "good");
    CSmtp smtp;
    Prepare(smtp, server.Port(), SmtpSecurity::Tls);
    ASSERT_TRUE(smtp.Connect("localhost")) << smtp.Message();
    // The helper is stopped after Connect succeeded, so the failure comes in the middle of
    // sending, not during the handshake.
    server.Stop();
    CMailMessage m = Message(dir.File("pic.jpg"));
    EXPECT_NE(smtp.SendMessage(m), 0);
    EXPECT_FALSE(smtp.Message().empty());
    // No attachment may be marked as sent whole after a failed send.
    for (const CSmtp::AttachmentOutcome& a : smtp.Attachments()) {
        EXPECT_FALSE(a.sentWhole);
    }
}

// ---- Scripted peers

// A server that offers what ehlo says, records each line, and runs then(p) on STARTTLS.
ScriptedServer::Script Offering(std::string ehlo, std::vector<std::string>* got,
                                std::function<void(PeerSide&)> then) {
    // The script captures got by pointer, so the vector must outlive the server thread; the tests
    // Join before reading it. Only the first word of each line is recorded. The loop ends on a
    // closed peer or an empty line.
    return [=](PeerSide& p) {
        p.Send("220 mail ready\r\n");
        for (std::string line = p.ReadLine(); p.Open() && !line.empty(); line = p.ReadLine()) {
            got->push_back(line.substr(0, line.find(' ')));
            if (line.rfind("EHLO", 0) == 0) {
                p.Send(ehlo);
            } else if (line == "STARTTLS") {
                // Control passes to the case's behaviour and the script ends, so nothing after
                // STARTTLS is read in the clear by this loop.
                then(p);
                return;
            } else if (line == "QUIT") {
                p.Send("221 bye\r\n");
                return;
            } else {
                p.Send("250 ok\r\n");
            }
        }
    };
}

// Reads what the client sends first (its ClientHello) within a second.
void TakeClientHello(PeerSide& p) {
    // The one-second timeout bounds the wait, and what was read is thrown away. The only point is
    // to let the ClientHello arrive before the peer misbehaves.
    char scrap[4096];
    p.Connection().SetTimeout(1000);
    p.Connection().Receive(scrap, sizeof scrap);
}

TEST(TlsMail, NoPasswordOrMessageCrossesInTheClearWhenTlsFails) {
    // The first string offers STARTTLS and AUTH; noTls offers AUTH without STARTTLS.
    const std::string offers = "250-mail\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n";
    const std::string noTls = "250-mail\r\n250 AUTH PLAIN LOGIN\r\n";
    struct Case {
        const char* what;
        std::string ehlo;
        std::function<void(PeerSide&)> onStartTls;
        bool withUser;
        int timeoutMs;
        std::string said;
        // The lines the server read in the clear; none may be AUTH, MAIL or DATA.
        std::vector<std::string> got;  // what the server read, in the clear
    } cases[] = {
        {"STARTTLS offered, then refused",
         offers,
         [](PeerSide& p) {
             p.Send("454 4.7.0 TLS not available\r\n");
             // ReadAll drains the client until it closes, so anything the client sent would still
             // be seen by the server.
             p.ReadAll();
         },
         true,
         5000,
         "The server offers STARTTLS but refused it: 454 4.7.0 TLS not available",
         {"EHLO", "STARTTLS"}},
        {"a reply smuggled in after the 220",
         offers,
         [](PeerSide& p) {
             // The 220 and a second reply arrive in one write. Bytes after the 220 would otherwise
             // be read as if they came through TLS.
             p.Send("220 go ahead\r\n250 smuggled\r\n");
             p.ReadAll();
         },
         true,
         5000,
         "sent more than its answer to STARTTLS",
         {"EHLO", "STARTTLS"}},
        {"a reset in the middle of the handshake",
         offers,
         [](PeerSide& p) {
             p.Send("220 go ahead\r\n");
             TakeClientHello(p);
             // Aborting after the ClientHello drops the connection in the middle of the handshake.
             p.Connection().Abort();
         },
         true,
         5000,
         "TLS handshake with 127.0.0.1 failed",
         {"EHLO", "STARTTLS"}},
        {"silence after the ClientHello",
         offers,
         [](PeerSide& p) {
             p.Send("220 go ahead\r\n");
             // The peer reads but never answers, so only the 700 ms timeout of this case ends the
             // handshake.
             p.ReadAll();
         },
         true,
         700,
         "TLS handshake with 127.0.0.1 failed: no answer in time",
         {"EHLO", "STARTTLS"}},
        {"not offered, with a password",
         noTls,
         [](PeerSide&) {},
         true,
         5000,
         "does not offer STARTTLS, so the password is not sent",
         {"EHLO", "QUIT"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> got;
        ScriptedServer server(Offering(k.ehlo, &got, k.onStartTls));
        CSmtp smtp;
        Prepare(smtp, server.Port(), SmtpSecurity::StartTls);
        // The per-case timeout replaces the five seconds set by Prepare; only the silent-peer case
        // shortens it.
        smtp.timeoutMs = k.timeoutMs;
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        EXPECT_NE(smtp.Message().find(k.said), std::string::npos) << smtp.Message();
        EXPECT_EQ(smtp.Message().find(kPassword), std::string::npos);
        smtp.Close();
        // Join waits for the script to finish, so got is complete before it is compared.
        server.Join();
        EXPECT_EQ(got, k.got);
    }
}

TEST(TlsMail, WithoutStartTlsAMessageWithoutPasswordGoesAndTheUserIsTold) {
    std::vector<std::string> got;
    // With no STARTTLS offered and the login cleared, Connect goes ahead in the clear instead of
    // refusing.
    ScriptedServer server(Offering("250-mail\r\n250 8BITMIME\r\n", &got, [](PeerSide&) {}));
    CSmtp smtp;
    Prepare(smtp, server.Port(), SmtpSecurity::StartTls);
    smtp.userName.clear();
    smtp.password.clear();
    ASSERT_TRUE(smtp.Connect("127.0.0.1")) << smtp.Message();
    EXPECT_NE(smtp.Notice().find("does not offer STARTTLS: the message goes unencrypted"),
              std::string::npos);
    // An empty description means no TLS was set up.
    EXPECT_EQ(smtp.TlsDescription(), "");
    smtp.Close();
    server.Join();
}

TEST(TlsConnection, TheHandshakeEndsAtTheDeadlineAndASessionIsResumed) {
    Certificates::Get();
    {  // a peer that takes the ClientHello and trickles nothing back
        // The peer reads everything and never answers, so only the deadline can end the handshake.
        ScriptedServer server([](PeerSide& p) { p.ReadAll(); });
        auto tcp = TcpConnection::Open(Endpoint{0x7F000001, server.Port()}, 5000);
        ASSERT_TRUE(tcp);
        // The 60-second timeout is far longer than the 500 ms deadline set next, so the expected
        // failure shows that the deadline wins.
        tcp->SetTimeout(60000);
        tcp->SetDeadline(Deadline::In(500));
        TlsOptions options;
        options.hostName = "127.0.0.1";
        TlsOutcome outcome;
        EXPECT_FALSE(TlsConnection::Start(std::move(tcp), options, outcome));
        EXPECT_EQ(outcome.failure, TlsFailure::Handshake);
        EXPECT_NE(outcome.message.find("no answer in time"), std::string::npos) << outcome.message;
        server.Join();
    }
    // A second connection resumes the first one's session (FTP data connections need it).
    TlsServer server("tls", "good");
    ASSERT_NE(server.Port(), 0);
    // first keeps the first connection alive across the loop; on the first pass resumeFrom is
    // null, and on the second it points to that connection.
    std::unique_ptr<TlsConnection> first;
    for (int i = 0; i < 2; ++i) {
        TlsOptions options;
        options.hostName = "localhost";
        options.resumeFrom = first.get();
        TlsOutcome outcome;
        auto c = TlsConnection::Start(TcpConnection::Open("127.0.0.1", server.Port(), 5000, true),
                                      options, outcome);
        ASSERT_TRUE(c) << outcome.message;
        // The greeting brings the session ticket of TLS 1.3 along.
        char greeting[256];
        // The greeting is read before Resumed is checked, because under TLS 1.3 the ticket arrives
        // with it.
        ASSERT_GT(c->Receive(greeting, sizeof greeting), 0);
        EXPECT_EQ(c->Resumed(), i == 1);
        // A zero wait checks that nothing else is buffered once the greeting has been read.
        EXPECT_FALSE(c->WaitReadable(0));
        if (i == 0) {
            first = std::move(c);
        }
    }
}

TEST(TrustFingerprint, AddsToItsTableOnceAndKeepsTheRest) {
    TempDir dir;
    const std::string path = dir.File("vigilaro.toml");
    // Two SHA-256 fingerprints: 32 bytes each, as the openssl tool prints them.
    std::string old, fp;
    // The loop builds two 95-character fingerprints of 32 byte pairs each, one all AB and one all
    // 0F.
    for (int i = 0; i < 32; ++i) {
        old += std::string(i ? ":" : "") + "AB";
        fp += std::string(i ? ":" : "") + "0F";
    }
    test::WriteFile(path, "[mail]\nsecurity = \"tls\"\ntrusted_fingerprints = [\"" + old +
                              "\"]\n[other_tool]\nkey = 1\n");
    std::string why;
    // The second pass passes the canonical form of the same fingerprint, which must match the
    // entry already there and add nothing.
    for (int i = 0; i < 2; ++i) {
        // The second time in another form: it is the same fingerprint, not added again.
        ASSERT_TRUE(TrustFingerprint(path, "mail", i == 0 ? fp : CanonicalFingerprint(fp), why))
            << why;
    }
    ASSERT_TRUE(TrustFingerprint(path, "ftp", fp, why)) << why;
    ASSERT_TRUE(TrustFingerprint(path, "cameras", old, why)) << why;
    ExtraSettings read;
    ReadExtraSettings(path, read, false);
    // The new fingerprint goes after the existing one, so the mail table lists old, then fp.
    EXPECT_EQ(read.mail.trustedFingerprints, (std::vector<std::string>{old, fp}));
    EXPECT_EQ(read.ftp.trustedFingerprints, (std::vector<std::string>{fp}));
    EXPECT_EQ(read.cameras.trustedFingerprints, (std::vector<std::string>{old}));
    EXPECT_EQ(read.mail.security, "tls");
    // The unrelated table survives the rewrite.
    EXPECT_NE(test::ReadFile(path).find("[other_tool]"), std::string::npos);

    // A file that does not read whole is left for the user to mend.
    const std::string damaged = "[mail\nsecurity = \"tls\"\n";
    // The broken table header makes the file unreadable, so TrustFingerprint must fail and leave
    // the bytes as they were.
    test::WriteFile(path, damaged);
    EXPECT_FALSE(TrustFingerprint(path, "mail", fp, why));
    EXPECT_EQ(test::ReadFile(path), damaged);
}

TEST(TrustFingerprint, PastedFingerprintsAndTheSheetsChoicesAreStoredInTheirTables) {
    // The cases are derived from one fingerprint: bare drops the colons (64 hex digits), and lower
    // is bare in lower case.
    const std::string colons = ToolFingerprint(Certificates::Get().Pem("self"));
    std::string bare, lower;
    for (const char c : colons) {
        if (c != ':') {
            bare += c;
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // stored is the expected result of NormalFingerprint. An empty string means the paste is
    // rejected.
    struct Case {
        std::string pasted, stored;
    } cases[] = {
        {colons, colons},
        {lower, colons},
        {" " + bare + " ", colons},
        {bare.substr(2), ""},        // a byte short
        {bare + "AB", ""},           // a byte over
        {"G" + bare.substr(1), ""},  // not hex
        {"SHA256 Fingerprint=" + colons, ""},
        {"", ""},
    };
    // The accepted cases show that case, surrounding spaces and missing colons all normalise to
    // the colon form. The tool's "SHA256 Fingerprint=" prefix is not stripped.
    for (const Case& k : cases) {
        EXPECT_EQ(NormalFingerprint(k.pasted), k.stored) << k.pasted;
    }

    TempDir dir;
    const std::string path = dir.File("vigilaro.toml");
    // Written by hand: a file holding the values already is not rewritten.
    const std::string byHand = "[mail]\nsecurity=\"tls\" # port 465\n[other_tool]\nkey = 1\n";
    test::WriteFile(path, byHand);
    MailExtra mail;
    mail.security = "tls";
    FtpExtra ftp;
    std::string why;
    ASSERT_TRUE(StoreTransferSecurity(path, mail, ftp, why)) << why;
    // The file is byte-for-byte unchanged, comment included.
    EXPECT_EQ(test::ReadFile(path), byHand);

    mail.security = "none";
    mail.trustedFingerprints = {colons};
    ftp.security = "implicit";
    ftp.trustedFingerprints = {colons};
    // Here every value differs from the file, so both tables are written.
    ASSERT_TRUE(StoreTransferSecurity(path, mail, ftp, why)) << why;
    ExtraSettings read;
    ReadExtraSettings(path, read, false);
    EXPECT_EQ(read.mail.security, "none");
    EXPECT_EQ(read.mail.trustedFingerprints, std::vector<std::string>{colons});
    EXPECT_EQ(read.ftp.security, "implicit");
    EXPECT_EQ(read.ftp.trustedFingerprints, std::vector<std::string>{colons});
    EXPECT_NE(test::ReadFile(path).find("[other_tool]"), std::string::npos);
}

// Test Connection against aiosmtpd with STARTTLS and vsftpd with explicit FTPS: refused with
// the certificate to compare while it is not trusted, then the TLS version, the cipher and the
// certificate once it is; logged on, nothing sent, and no password in the report.
TEST(ServerCheck, ReportsTheTlsAndTheCertificateOrWhyItWasRefused) {
    const Certificates& c = Certificates::Get();
    const std::string self = ToolFingerprint(c.Pem("self"));
    TlsServer mailServer("starttls", "self");
    ASSERT_NE(mailServer.Port(), 0) << "aiosmtpd did not start";
    TempDir ftpDir;
    std::filesystem::create_directories(ftpDir.File("root"));
    ChildProcess vsftpd;
    const uint16_t ftpPort =
        test::StartHelper(vsftpd,
                          {"/usr/bin/python3", VIGILARO_NET_TEST_DIR "/vsftpd_server.py",
                           ftpDir.File("root"), "--cert", c.Pem("self"), "--key", c.Key("self")},
                          ftpDir.File("port"));
    ASSERT_NE(ftpPort, 0) << "vsftpd did not start";

    Settings s;
    s.mail_smtp_server = "localhost:" + std::to_string(mailServer.Port());
    s.mail_auth = true;
    s.mail_user = kUser;
    s.mail_password = kPassword;
    s.ftp_host = "127.0.0.1";
    s.ftp_port = ftpPort;
    s.ftp_user = "anonymous";
    s.ftp_password = "guest@example.com";
    MailExtra mail;  // starttls
    FtpExtra ftp;
    ftp.security = "explicit";
    // check runs the mail or the FTP check with a five-second limit, using whichever of mail and
    // ftp currently holds the trusted list.
    auto check = [&](bool isMail) {
        return isMail ? CheckMailServer(s, mail, 5000) : CheckFtpServer(s, ftp, 5000);
    };
    for (const bool isMail : {true, false}) {
        SCOPED_TRACE(isMail ? "mail" : "ftp");
        const ServerCheck refused = check(isMail);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.tls.failure, TlsFailure::Untrusted);
        EXPECT_NE(refused.failure.find("is not trusted (self-signed"), std::string::npos)
            << refused.failure;
        EXPECT_EQ(refused.certificate.fingerprint, self);
        // No TLS version is reported when the certificate was refused.
        EXPECT_TRUE(refused.tlsVersion.empty());
        std::string report;
        for (const std::string& line : refused.Lines()) {
            report += line + "\n";
        }
        EXPECT_NE(report.find("SHA-256 fingerprint: " + self), std::string::npos) << report;
        EXPECT_NE(report.find("Issued by: CN=camera.local"), std::string::npos) << report;

        (isMail ? mail.trustedFingerprints : ftp.trustedFingerprints) = {self};
        const ServerCheck passed = check(isMail);
        EXPECT_TRUE(passed.ok) << passed.failure;
        // vsftpd is held to TLS 1.2 by its helper (see design notes); aiosmtpd speaks 1.3.
        EXPECT_EQ(passed.tlsVersion, isMail ? "TLSv1.3" : "TLSv1.2");
        EXPECT_FALSE(passed.cipher.empty());
        EXPECT_EQ(passed.certificate.fingerprint, self);
        // The report's "Valid from ... until" line is checked below against validFrom; validUntil
        // is only required to be non-empty.
        EXPECT_FALSE(passed.certificate.validUntil.empty());
        report.clear();
        for (const std::string& line : passed.Lines()) {
            report += line + "\n";
        }
        for (const std::string& part :
             {std::string("logged on"), "Encryption: " + passed.tlsVersion + ", " + passed.cipher,
              "Valid from " + passed.certificate.validFrom + " until "}) {
            EXPECT_NE(report.find(part), std::string::npos) << report;
        }
        // Neither the mail password nor the anonymous FTP password may appear in any report line.
        EXPECT_EQ(report.find(kPassword), std::string::npos);
        EXPECT_EQ(report.find("guest@example.com"), std::string::npos);
    }
    // Logged on, but no message was sent and nothing uploaded.
    EXPECT_EQ(mailServer.Received(), "");
    // The FTP root is still empty, so the check uploaded nothing.
    EXPECT_TRUE(std::filesystem::is_empty(ftpDir.File("root")));
}

}  // namespace
}  // namespace vigilaro
