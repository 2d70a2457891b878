// The SMTP client against scripted servers, and the MIME text of messages.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/base64.h"
#include "net/smtp.h"
#include "net_test_support.h"

namespace vigilaro {
namespace {

using test::PeerSide;
using test::ScriptedServer;

// Encodes with a fresh CBase64 each time, giving the exact text a scripted server sends as a
// challenge or expects back as a credential.
std::string B64(const std::string& s) {
    CBase64 b;
    return b.EncodeToString(s);
}

// Points the client at the scripted server's port with a two-second limit and the given
// credentials, and returns the same object so a caller can keep using it; an empty user name means
// no authentication is attempted, as the HELO test checks.
CSmtp& Prepared(CSmtp& smtp, uint16_t port, const std::string& user = "",
                const std::string& password = "") {
    smtp.port = port;
    smtp.timeoutMs = 2000;
    smtp.userName = user;
    smtp.password = password;
    // The scripted servers speak plain SMTP; TLS has tests of its own.
    smtp.security = SmtpSecurity::None;
    return smtp;
}

// What we greet with on this machine: its full name, or the address literal of 127.0.0.1.
std::string Greeting(const std::string& verb) {
    // The tests expect exactly this choice from the client, so they compute it by the same rule
    // instead of comparing with a fixed name.
    const std::string fqdn = FullyQualifiedHostName();
    return verb + " " + (fqdn.empty() ? "[127.0.0.1]" : fqdn);
}

// The smallest sendable message: a sender, one recipient and one plain-text body, so the dialogue
// is EHLO, MAIL FROM, one RCPT TO, DATA and QUIT.
CMailMessage SmallMessage() {
    CMailMessage m;
    m.senderAddress = "cam@example.com";
    m.recipientAddress = "a@example.com";
    m.AddBody(CMailBody("Look.", "text/plain", "iso-8859-1", kEncodingAuto));
    return m;
}

// A server that reads one command per reply and records it. "DATA" reads the message text up
// to the final period and answers 250 (or what follows "DATA"); "SILENT" reads the command and then
// answers nothing more.
ScriptedServer::Script Answering(std::vector<std::string> replies, std::vector<std::string>* got,
                                 std::string* data = nullptr,
                                 std::string greeting = "220 mail ready\r\n") {
    // Reply i answers the i-th command read, so each script lists replies in the client's command
    // order. Everything is captured by copy because the script runs later on the server side; only
    // the got and data pointers are shared, and they must stay valid until Join.
    return [=](PeerSide& p) {
        p.Send(greeting);
        for (const std::string& r : replies) {
            // A "DATA" entry does not read a command: it consumes the message text sent after the
            // client's DATA command, which the reply before it (such as "354 go") has already
            // answered.
            if (r.rfind("DATA", 0) == 0) {
                std::string text;
                // Stops at the lone "." that ends the text or when the client closes. Lines are
                // joined again with CRLF, so the stored text lacks only the final ".\r\n".
                for (std::string line = p.ReadLine(); line != "." && p.Open();
                     line = p.ReadLine()) {
                    text += line + "\r\n";
                }
                if (data) {
                    *data = text;
                }
                // "DATA552 too big\r\n" gives "552 too big\r\n" after its four letters; a bare
                // "DATA" gets the default 250.
                p.Send(r.size() > 4 ? r.substr(4) : "250 queued\r\n");
                continue;
            }
            // The line is recorded before checking Open, so a command cut short by a close still
            // shows; a closed peer then ends the script without a reply.
            const std::string line = p.ReadLine();
            got->push_back(line);
            if (!p.Open()) {
                return;
            }
            // After the command is recorded, nothing is answered and the rest is drained until the
            // client gives up and closes, which drives the time-out test.
            if (r == "SILENT") {
                p.ReadAll();
                return;
            }
            p.Send(r);
        }
        // Once the scripted replies run out, one more line is read; it is usually QUIT, and an
        // empty read (the client closed) is not recorded.
        const std::string last = p.ReadLine();
        if (!last.empty()) {
            got->push_back(last);
        }
        // Only QUIT is answered, so a client that sends anything else here gets no reply.
        if (last == "QUIT") {
            p.Send("221 bye\r\n");
        }
    };
}

// Covers a multi-line greeting and EHLO reply, AUTH LOGIN, one accepted and two refused
// recipients, and the message text with its To header and no blind recipient.
TEST(Smtp, WholeSessionWithMultiLineRepliesAuthAndARefusedRecipient) {
    std::vector<std::string> got;
    std::string data;
    const std::string ehlo =
        "250-mail.example.com\r\n250-AUTH LOGIN CRAM-MD5\r\n250 SIZE 100000\r\n";
    // Replies in command order: EHLO, AUTH LOGIN, user name, password, MAIL FROM, the three RCPT
    // TO, DATA, then the text. The greeting has a continuation line that begins "220-250", so only
    // the line whose code is followed by a space may end the reply.
    ScriptedServer server(
        Answering({ehlo, "334 " + B64("Username:") + "\r\n", "334 " + B64("Password:") + "\r\n",
                   "235 ok\r\n", "250 sender ok\r\n", "550 no such user\r\n", "250 ok\r\n",
                   "550 no\r\n", "354 go\r\n", "DATA"},
                  &got, &data, "220-mail.example.com\r\n220-250 is not the end\r\n220 ready\r\n"));
    CSmtp smtp;
    // A user name is set, so a successful EHLO listing AUTH LOGIN leads to authentication inside
    // Connect.
    Prepared(smtp, server.Port(), "prouduser", "Mirendoxe");
    ASSERT_TRUE(smtp.Connect("127.0.0.1"));
    // True because EHLO was answered with 250; the HELO test shows the false case.
    EXPECT_TRUE(smtp.IsExtended());
    CMailMessage m = SmallMessage();
    // Recipients are sent in the order a, b, then the blind one, which is why the refusals in the
    // reply list fall on the first and third RCPT TO.
    m.AddRecipient({"", "b@example.com"});
    m.AddBlindRecipient({"", "hidden@example.com"});
    // Three recipients, only the second accepted: the message is still sent.
    EXPECT_EQ(smtp.SendMessage(m), 0) << smtp.LastResponse();
    // The refused ones are reported by address.
    EXPECT_EQ(smtp.RefusedRecipients(),
              (std::vector<std::string>{"Recipient refused: <a@example.com>: 550 no such user",
                                        "Recipient refused: <hidden@example.com>: 550 no"}));
    // Close sends QUIT, which the script answers after the message text; Join then waits for the
    // script so got and data are complete.
    smtp.Close();
    server.Join();
    // The user name and password go out separately as base64, each in answer to its own 334
    // challenge.
    EXPECT_EQ(got, (std::vector<std::string>{Greeting("EHLO"), "AUTH LOGIN", B64("prouduser"),
                                             B64("Mirendoxe"), "MAIL FROM: <cam@example.com>",
                                             "RCPT TO: <a@example.com>", "RCPT TO: <b@example.com>",
                                             "RCPT TO: <hidden@example.com>", "DATA", "QUIT"}));
    // Two visible recipients are folded into one To header, the second on a continuation line that
    // starts with a tab.
    EXPECT_NE(data.find("To: <a@example.com>,\r\n\t<b@example.com>\r\n"), std::string::npos);
    // The blind recipient got an RCPT TO but appears nowhere in the text.
    EXPECT_EQ(data.find("hidden"), std::string::npos);
}

TEST(Smtp, AuthPlainWhereOfferedWithOrWithoutAnInitialResponse) {
    // The explicit length of 20 keeps the NUL bytes, which a plain C string would end at: an empty
    // authorization identity, then user and password, each preceded by a NUL, as AUTH PLAIN
    // requires.
    const std::string credentials = B64(std::string("\0prouduser\0Mirendoxe", 20));
    // ehlo is the server's capability reply, replies answer the commands after EHLO, and sent is
    // what the client must send between EHLO and QUIT.
    const struct {
        std::string ehlo;
        std::vector<std::string> replies;
        std::vector<std::string> sent;
    } cases[] = {
        {"250-mail\r\n250 AUTH=LOGIN PLAIN\r\n", {"235 ok\r\n"}, {"AUTH PLAIN " + credentials}},
        {"250-mail\r\n250-AUTH LOGIN\r\n250 AUTH PLAIN\r\n",
         {"334 \r\n", "235 ok\r\n"},
         {"AUTH PLAIN " + credentials, credentials}},
    };
    // The first case lists PLAIN in the older "AUTH=" form and gets the credentials on the AUTH
    // line at once; the second answers that line with an empty 334 challenge, and the client must
    // send the same credentials again on their own line.
    for (const auto& k : cases) {
        std::vector<std::string> got;
        std::vector<std::string> replies{k.ehlo};
        // EHLO's reply goes first, then the case's replies, keeping one reply per command.
        replies.insert(replies.end(), k.replies.begin(), k.replies.end());
        ScriptedServer server(Answering(replies, &got));
        CSmtp smtp;
        Prepared(smtp, server.Port(), "prouduser", "Mirendoxe");
        ASSERT_TRUE(smtp.Connect("127.0.0.1")) << smtp.Message();
        smtp.Close();
        server.Join();
        // The expected commands are built the same way: the greeting, the case's lines, then the
        // QUIT from Close.
        std::vector<std::string> expected{Greeting("EHLO")};
        expected.insert(expected.end(), k.sent.begin(), k.sent.end());
        expected.push_back("QUIT");
        EXPECT_EQ(got, expected);
    }
    // A server that echoes the credentials in its refusal: they are masked like the others.
    std::vector<std::string> got;
    // The refusal repeats the base64 credentials verbatim; Connect fails and the error message
    // must not carry them.
    ScriptedServer server(Answering(
        {"250-mail\r\n250 AUTH PLAIN\r\n", "535 5.7.8 " + credentials + " refused\r\n"}, &got));
    CSmtp smtp;
    Prepared(smtp, server.Port(), "prouduser", "Mirendoxe");
    EXPECT_FALSE(smtp.Connect("127.0.0.1"));
    server.Join();
    // The code and the text around the credentials stay readable; only the echoed part is
    // replaced.
    EXPECT_NE(smtp.Message().find("Authentication failed: 535 5.7.8 "), std::string::npos)
        << smtp.Message();
    EXPECT_EQ(smtp.Message().find(credentials), std::string::npos) << smtp.Message();
}

// Each reply is sent in pieces with pauses, so the client must keep reading until a complete final
// line arrives rather than treating one received chunk as a reply.
TEST(Smtp, RepliesSplitAcrossPacketsAreReadWhole) {
    std::vector<std::string> got;
    ScriptedServer server([&](PeerSide& p) {
        // The greeting arrives as "2" and, 50 ms later, "20 ready": three digits and a line end
        // are needed before the code counts.
        p.Send("2");
        usleep(50000);
        p.Send("20 ready\r\n");
        got.push_back(p.ReadLine());
        // The first line of a multi-line reply alone must not end it.
        p.Send("250-first\r\n");
        usleep(100000);
        // The final line's code is split as "25" then "0 last", so a line that begins "25" is not
        // yet a final line.
        p.Send("250-AUTH LOGIN\r\n25");
        usleep(50000);
        p.Send("0 last\r\n");
        got.push_back(p.ReadLine());
        p.Send("334 " + B64("username:") + "\r\n");  // other letter case
        got.push_back(p.ReadLine());
        p.Send("334 " + B64("PASSWORD:") + "\r\n");
        got.push_back(p.ReadLine());
        p.Send("235 ok\r\n");
        got.push_back(p.ReadLine());
        p.Send("221 bye\r\n");
    });
    CSmtp smtp;
    Prepared(smtp, server.Port(), "u", "p");
    // Connect succeeds only if the challenges, spelt in other letter cases, are still recognised
    // as the user name and password prompts.
    ASSERT_TRUE(smtp.Connect("127.0.0.1"));
    smtp.Close();
    server.Join();
    EXPECT_EQ(got, (std::vector<std::string>{Greeting("EHLO"), "AUTH LOGIN", B64("u"), B64("p"),
                                             "QUIT"}));
}

// In the first block EHLO gets 502 and HELO gets 250; in the second no user name is set.
TEST(Smtp, HeloFallbackAndNoAuthWithoutUser) {
    {  // EHLO refused: HELO with the same name, and no authentication after it
        std::vector<std::string> got;
        ScriptedServer server(Answering({"502 no\r\n", "250 hi\r\n"}, &got));
        CSmtp smtp;
        Prepared(smtp, server.Port(), "u", "p");
        ASSERT_TRUE(smtp.Connect("127.0.0.1"));
        EXPECT_FALSE(smtp.IsExtended());
        smtp.Close();
        server.Join();
        // HELO carries the same name as EHLO, and although a user is set, no AUTH is sent on a
        // HELO connection.
        EXPECT_EQ(got, (std::vector<std::string>{Greeting("EHLO"), Greeting("HELO"), "QUIT"}));
    }
    {  // an empty user name: no AUTH LOGIN even after a good EHLO
        std::vector<std::string> got;
        ScriptedServer server(Answering({"250 hi\r\n"}, &got));
        CSmtp smtp;
        Prepared(smtp, server.Port());
        ASSERT_TRUE(smtp.Connect("127.0.0.1"));
        smtp.Close();
        server.Join();
        // Two commands only, EHLO and QUIT: without a user name Connect does not authenticate.
        EXPECT_EQ(got.size(), 2u);
        EXPECT_EQ(got.back(), "QUIT");
    }
}

TEST(Smtp, GreetsWithAFullNameOrTheAddressLiteral) {
    // The bare host name ("vm", "camera") is refused by servers that check it.
    std::vector<std::string> got;
    ScriptedServer server(Answering({"250 hi\r\n"}, &got));
    CSmtp smtp;
    Prepared(smtp, server.Port());
    ASSERT_TRUE(smtp.Connect("127.0.0.1"));
    smtp.Close();
    server.Join();
    ASSERT_FALSE(got.empty());
    // Drops "EHLO " (five characters) to leave the name the client greeted with.
    const std::string name = got[0].substr(5);
    EXPECT_TRUE(name == "[127.0.0.1]" || IsFullyQualifiedName(name)) << got[0];

    struct Case {
        const char* name;
        bool full;
    };
    // Names with a dot but no other fault count as full. Single labels, localhost forms, dotted
    // numbers, a label starting with a hyphen, an empty label between dots, an underscore and the
    // empty string are all refused.
    for (const Case& c :
         {Case{"cam.example.org", true}, Case{"mail-1.example", true}, Case{"vm", false},
          Case{"localhost", false}, Case{"localhost.localdomain", false}, Case{"192.0.2.1", false},
          Case{"-bad.example", false}, Case{"a..b", false}, Case{"under_score.example", false},
          Case{"", false}}) {
        EXPECT_EQ(IsFullyQualifiedName(c.name), c.full) << c.name;
    }
}

// The server asks a question other than the user name or password; the client answers "*" to
// cancel, and the 501 reply makes Connect fail with the question quoted.
TEST(Smtp, AnUnknownChallengeIsCancelled) {
    std::vector<std::string> got;
    ScriptedServer server(
        Answering({"250-hi\r\n250 AUTH LOGIN\r\n", "334 " + B64("Realm:") + "\r\n",
                   "501 5.7.0 cancelled\r\n", "221 bye\r\n"},
                  &got));
    CSmtp smtp;
    Prepared(smtp, server.Port(), "u", "secret");
    EXPECT_FALSE(smtp.Connect("127.0.0.1"));
    server.Join();
    // "*" ends the exchange, so QUIT is read as QUIT, not as the answer to "Realm:".
    EXPECT_EQ(got, (std::vector<std::string>{Greeting("EHLO"), "AUTH LOGIN", "*", "QUIT"}));
    // The unknown challenge is shown decoded, so the error names what the server asked.
    EXPECT_NE(smtp.Message().find("Authentication failed: the server asked \"Realm:\""),
              std::string::npos)
        << smtp.Message();
}

TEST(Smtp, AFailedAuthenticationIsTheError) {
    // The two standard LOGIN prompts, reused by each block that authenticates.
    const std::string user = "334 " + B64("Username:") + "\r\n";
    const std::string pass = "334 " + B64("Password:") + "\r\n";
    {  // 535: no MAIL FROM follows, and the reply says why (the user name masked)
        std::vector<std::string> got;
        // The 535 reply repeats the user name; the error keeps the reply but shows "***" in its
        // place.
        ScriptedServer server(Answering({"250-hi\r\n250 AUTH LOGIN\r\n", user, pass,
                                         "535 bad credentials for prouduser\r\n", "221 bye\r\n"},
                                        &got));
        CSmtp smtp;
        Prepared(smtp, server.Port(), "prouduser", "Mirendoxe");
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        server.Join();
        // The message is the prefix plus the reply with the user name masked, and nothing after
        // 535 except QUIT is sent.
        EXPECT_EQ(smtp.Message(), "Authentication failed: 535 bad credentials for ***");
        EXPECT_EQ(got, (std::vector<std::string>{Greeting("EHLO"), "AUTH LOGIN", B64("prouduser"),
                                                 B64("Mirendoxe"), "QUIT"}));
    }
    {  // AUTH switched off at the server: 503, not a later "relay denied"
        std::vector<std::string> got;
        // The capability list has no AUTH, yet the client sends AUTH LOGIN because a user is set,
        // and the 503 that follows is reported as an authentication failure.
        ScriptedServer server(
            Answering({"250-hi\r\n250 SIZE 1000\r\n",
                       "503 5.5.1 Error: authentication not enabled\r\n", "221 bye\r\n"},
                      &got));
        CSmtp smtp;
        Prepared(smtp, server.Port(), "camuser", "Pw0rd!x");
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        server.Join();
        EXPECT_EQ(smtp.Message(),
                  "Authentication failed: 503 5.5.1 Error: authentication not enabled");
    }
    {  // a HELO server that wants authentication at MAIL FROM and cannot do it: one AUTH,
       // its refusal is the result, and no recipient is tried
        std::vector<std::string> got;
        // Replies in order: 502 to EHLO, 250 to HELO, 530 to MAIL FROM, 503 to the one AUTH LOGIN
        // that 530 prompts, and 221 to QUIT.
        ScriptedServer server(Answering({"502 no\r\n", "250 hi\r\n", "530 authenticate first\r\n",
                                         "503 no AUTH here\r\n", "221 bye\r\n"},
                                        &got));
        CSmtp smtp;
        Prepared(smtp, server.Port(), "u", "p");
        ASSERT_TRUE(smtp.Connect("127.0.0.1"));
        CMailMessage m = SmallMessage();
        // SendMessage returns the code of the refused AUTH, not the earlier 530.
        EXPECT_EQ(smtp.SendMessage(m), 503);
        EXPECT_EQ(smtp.Message(), "Authentication failed: 503 no AUTH here");
        smtp.Close();
        server.Join();
        // One AUTH attempt only, and with MAIL FROM unaccepted no RCPT is ever sent.
        EXPECT_EQ(std::count(got.begin(), got.end(), "AUTH LOGIN"), 1);
        EXPECT_EQ(got.back(), "QUIT");
        EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                [](const std::string& l) { return l.rfind("RCPT", 0) == 0; }),
                  0);
    }
}

// Each refusal echoes a credential in a form other than verbatim: letter case changed, split
// across two reply lines, or split inside its base64 form.
TEST(Smtp, APasswordEchoedInAnotherCaseSplitOrInBase64IsMasked) {
    const std::string user = "334 " + B64("Username:") + "\r\n";
    const std::string pass = "334 " + B64("Password:") + "\r\n";
    const std::string b64 = B64("Mirendoxe");
    const struct {
        std::string reply, shown;
    } cases[] = {
        {"535 bad password MIRENDOXE\r\n", "535 bad password ***"},
        {"535 user PROUDuser\r\n", "535 user ***"},
        {"535-bad password Mire\r\n535 ndoxe, try again\r\n",
         "535-bad password *** / 535 ***, try again"},
        {"535-you sent " + b64.substr(0, 5) + "\r\n535 " + b64.substr(5) + "\r\n",
         "535-you sent *** / 535 ***"},
        // Inside a word it is no echo: the reply stays whole.
        {"535 Mirendoxes\r\n", "535 Mirendoxes"},
    };
    // Multi-line replies are joined with " / " in the message, as the expected texts show.
    for (const auto& c : cases) {
        std::vector<std::string> got;
        ScriptedServer server(
            Answering({"250-hi\r\n250 AUTH LOGIN\r\n", user, pass, c.reply, "221 bye\r\n"}, &got));
        CSmtp smtp;
        Prepared(smtp, server.Port(), "prouduser", "Mirendoxe");
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        server.Join();
        EXPECT_EQ(smtp.Message(), "Authentication failed: " + c.shown) << c.reply;
    }
    {  // a challenge that is the password itself is not shown either
        std::vector<std::string> got;
        // The challenge decodes to the password in capitals plus "?"; the quoted question masks
        // the password and keeps the "?".
        ScriptedServer server(
            Answering({"250-hi\r\n250 AUTH LOGIN\r\n", "334 " + B64("MIRENDOXE?") + "\r\n",
                       "501 cancelled\r\n", "221 bye\r\n"},
                      &got));
        CSmtp smtp;
        Prepared(smtp, server.Port(), "prouduser", "Mirendoxe");
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        server.Join();
        EXPECT_EQ(smtp.Message(),
                  "Authentication failed: the server asked \"***?\", which this program cannot "
                  "answer (501 cancelled)");
    }
}

// The child process runs Connect so that using up its descriptors does not affect the test
// process.
TEST(Smtp, NoSocketLeftToCreate) {
    // A server that would greet and accept EHLO: the child connects fine with descriptors to
    // spare, and fails only because it has none left for the socket.
    for (const bool exhausted : {false, true}) {
        std::vector<std::string> got;
        ScriptedServer server(Answering({"250 hi\r\n"}, &got));
        // fork returns -1 on failure, 0 in the child and the child's pid in the parent.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (exhausted) {
                // Lowering the limit to 64 keeps the loop below short; dup then takes every free
                // descriptor until it fails.
                rlimit limit{64, 64};
                setrlimit(RLIMIT_NOFILE, &limit);
                while (dup(0) >= 0) {
                }
            }
            CSmtp smtp;
            Prepared(smtp, server.Port());
            // _exit ends the child with the result as its status without running the test
            // framework's exit handlers or flushing copied buffers a second time.
            _exit(smtp.Connect("127.0.0.1") ? 0 : 1);
        }
        int status = 0;
        // Status 0 means Connect succeeded in the child, 1 that it failed.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), exhausted ? 1 : 0);
        if (exhausted) {
            // Nobody came: knock once so the server's accept ends now, not at its time-out.
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(server.Port()));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            close(fd);
        }
        server.Join();
    }
}

// Covers input refused before any network use, an address with a line break, all recipients
// refused, a server that hangs up, a refused greeting, and no listener.
TEST(Smtp, RefusalsAndBadInput) {
    {  // no sender, no recipient: -1 before anything is sent
        CSmtp smtp;
        CMailMessage m;
        m.recipientAddress = "a@example.com";
        // No connection is made here: the missing sender or recipient is caught first.
        EXPECT_EQ(smtp.SendMessage(m), -1);
        m.senderAddress = "s@example.com";
        m.recipientAddress.clear();
        EXPECT_EQ(smtp.SendMessage(m), -1);
    }
    {  // a line break in an address would add a command: refused, nothing more is sent
        std::vector<std::string> got;
        ScriptedServer server(Answering({"250 hi\r\n"}, &got));
        CSmtp smtp;
        Prepared(smtp, server.Port());
        ASSERT_TRUE(smtp.Connect("127.0.0.1"));
        CMailMessage m = SmallMessage();
        // The address carries CRLF and a second RCPT TO; SendMessage returns -1 without sending
        // any part of the message.
        m.AddRecipient({"", "b@example.com>\r\nRCPT TO: <evil@example.com"});
        EXPECT_EQ(smtp.SendMessage(m), -1);
        smtp.Close();
        server.Join();
        // Only EHLO and the QUIT from Close reach the server.
        EXPECT_EQ(got.size(), 2u);
    }
    {  // every recipient refused: the last code, and the refusal named
        std::vector<std::string> got;
        ScriptedServer server(Answering({"250 hi\r\n", "250 ok\r\n", "550 unknown\r\n"}, &got));
        CSmtp smtp;
        Prepared(smtp, server.Port());
        ASSERT_TRUE(smtp.Connect("127.0.0.1"));
        CMailMessage m = SmallMessage();
        // The only recipient is refused, so the result is that refusal's code and the message
        // lists it after "No recipient accepted; ".
        EXPECT_EQ(smtp.SendMessage(m), 550);
        EXPECT_EQ(smtp.Message(),
                  "No recipient accepted; Recipient refused: <a@example.com>: 550 unknown");
        smtp.Close();
    }
    {  // the server hangs up after its greeting: -1, no connection
        // The server reads EHLO and ends, closing the connection.
        ScriptedServer server([](PeerSide& p) {
            p.Send("220 hi\r\n");
            p.ReadLine();
        });
        CSmtp smtp;
        Prepared(smtp, server.Port());
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        EXPECT_FALSE(smtp.IsConnected());
    }
    {  // a refused greeting, and nobody listening
        std::vector<std::string> got;
        ScriptedServer server(
            Answering({}, &got, nullptr, "554-mail.example.com\r\n554 go away\r\n"));
        CSmtp smtp;
        Prepared(smtp, server.Port());
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        // LastResponse keeps the lines joined by CRLF without the final one, while Message joins
        // them with " / ".
        EXPECT_EQ(smtp.LastResponse(), "554-mail.example.com\r\n554 go away");
        EXPECT_EQ(smtp.Message(),
                  "Server refused the connection: 554-mail.example.com / 554 go away");
        server.Join();
        // Such a server waits for QUIT before it hangs up.
        EXPECT_EQ(got, std::vector<std::string>{"QUIT"});
        // The same object is reused with a free port where nothing listens, then with a name under
        // the reserved .invalid domain, which never resolves.
        Prepared(smtp, test::FreePort());
        EXPECT_FALSE(smtp.Connect("127.0.0.1"));
        EXPECT_FALSE(smtp.Connect("no-such-host.invalid"));
    }
}

// With a 300 ms limit the server answers EHLO, MAIL FROM and RCPT TO, then reads DATA and answers
// nothing.
TEST(Smtp, ASilentServerTimesOutAndGetsNoQuit) {
    std::vector<std::string> got;
    ScriptedServer server(Answering({"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "SILENT"}, &got));
    CSmtp smtp;
    Prepared(smtp, server.Port());
    smtp.timeoutMs = 300;
    ASSERT_TRUE(smtp.Connect("127.0.0.1"));
    CMailMessage m = SmallMessage();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(smtp.SendMessage(m), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // At least 250 ms allows for timer granularity; under three seconds shows the 300 ms limit was
    // used, not the two-second default set by Prepared.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(3));
    // After a time-out the client drops the connection, so the last command the server saw is DATA
    // and no QUIT follows.
    EXPECT_FALSE(smtp.IsConnected());
    smtp.Close();
    server.Join();
    EXPECT_EQ(got.back(), "DATA");
}

// Records the hooks; can cancel a long send.
class RecordingSmtp : public CSmtp {
public:
    // Each warning or error hook call, in order, as "warning <code>" or "error <code>".
    std::vector<std::string> calls;
    // When true, OnProgress returns false, which makes SendMessage stop the send.
    bool cancel = false;
    // Both hooks return 0 and record only the code.
    int OnWarning(int code, const std::string&) override {
        calls.push_back("warning " + std::to_string(code));
        return 0;
    }
    int OnError(int code, const std::string&) override {
        calls.push_back("error " + std::to_string(code));
        return 0;
    }
    // Keeps the latest sent count and total so the test can compare them after SendMessage
    // returns.
    bool OnProgress(const std::string&, size_t sent, size_t total) override {
        progress = sent;
        totalSeen = total;
        return !cancel;
    }
    size_t progress = 0;
    size_t totalSeen = 0;
};

// Each case lists replies in command order, whether Connect succeeds, what SendMessage returns and
// which hook calls occur.
TEST(Smtp, RefusedStepsReachTheHooksAndEndTheAttempt) {
    struct Case {
        std::vector<std::string> replies;
        bool connects;
        int result;
        std::vector<std::string> calls;
    };
    // In the last case 550 refuses the only recipient, so SendMessage returns 550 after a warning
    // and an error, and "500 what" answers the QUIT from Close, adding a third call.
    const std::vector<Case> cases = {
        // EHLO and HELO refused: no connection
        {{"502 no\r\n", "554 no HELO either\r\n"}, false, 0, {"error 554"}},
        // DATA refused
        {{"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "451 try later\r\n", "221 bye\r\n"},
         true,
         451,
         {"error 451"}},
        // the message refused at its end
        {{"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "DATA552 too big\r\n"},
         true,
         552,
         {"error 552"}},
        // MAIL FROM refused; a recipient refused is only a warning
        {{"250 hi\r\n", "553 sender refused\r\n", "221 bye\r\n"}, true, 553, {"error 553"}},
        // QUIT answered with something else
        {{"250 hi\r\n", "250 ok\r\n", "550 no\r\n", "500 what\r\n"},
         true,
         550,
         {"warning 550", "error 550", "error 500"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        ScriptedServer server(Answering(c.replies, &got));
        RecordingSmtp smtp;
        Prepared(smtp, server.Port());
        // In the first case EHLO's 502 produces no hook call; only HELO's refusal is reported.
        EXPECT_EQ(smtp.Connect("127.0.0.1"), c.connects) << c.replies[0];
        if (c.connects) {
            CMailMessage m = SmallMessage();
            EXPECT_EQ(smtp.SendMessage(m), c.result) << c.replies[1];
            smtp.Close();
        }
        server.Join();
        EXPECT_EQ(smtp.calls, c.calls) << c.replies[1];
    }
}

TEST(Smtp, ALongTextReportsProgressAndCanBeCancelled) {
    test::TempDir dir;
    // 300000 random bytes need about 400000 characters in base64, enough text for several progress
    // reports.
    test::WriteFile(dir.File("big.bin"), test::RandomBytes(300000, 9));
    for (const bool cancel : {false, true}) {
        std::vector<std::string> got;
        std::string data;
        ScriptedServer server(Answering(
            {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "DATA"}, &got, &data));
        RecordingSmtp smtp;
        smtp.cancel = cancel;
        Prepared(smtp, server.Port());
        ASSERT_TRUE(smtp.Connect("127.0.0.1"));
        CMailMessage m = SmallMessage();
        // The attachment's display name is empty, so the file's own name is used.
        m.AddAttachment(CMailAttachment(dir.File("big.bin"), "", 0, "", "", 0));
        EXPECT_EQ(smtp.SendMessage(m), cancel ? -1 : 0);
        // Base64 turns 300000 bytes into 400000 characters, and line breaks and headers push the
        // total above that.
        EXPECT_GT(smtp.totalSeen, 400000u);
        // The total announced beforehand is the size sent, to the byte.
        if (cancel) {
            EXPECT_EQ(smtp.Message(), "Message not sent: cancelled");
            EXPECT_GT(smtp.progress, 0u);
            EXPECT_LT(smtp.progress, smtp.totalSeen);
        } else {
            EXPECT_EQ(smtp.progress, smtp.totalSeen);
            // The data the server keeps lacks the final ".\r\n", three bytes, so adding 3 gives
            // the announced total.
            EXPECT_EQ(data.size() + 3, smtp.totalSeen);  // without the final ".\r\n"
        }
        // A cancelled send leaves the connection closed; a finished one leaves it open for Close
        // to send QUIT.
        EXPECT_EQ(smtp.IsConnected(), !cancel);
        smtp.Close();
    }
}

// Runs a change to the files once the first block of the message text is out.
class ChangingSmtp : public CSmtp {
public:
    // Set by the test; cleared when first run.
    std::function<void()> change;
    bool OnProgress(const std::string&, size_t, size_t) override {
        if (change) {
            // std::exchange empties change before the old function runs, so later progress reports
            // find it empty and the change happens exactly once.
            std::exchange(change, nullptr)();
        }
        return true;
    }
};

TEST(Smtp, FilesGoneOrChangedBeforeTheirTurnAreLeftOutAndNamed) {
    // Each file is opened only when its turn comes: one removed or rewritten while an earlier
    // one is sent is left out of the message, and the outcome says why.
    test::TempDir dir;
    // The large first file makes sure the first progress report comes while it is being sent,
    // before the later files are opened.
    test::WriteFile(dir.File("big.bin"), test::RandomBytes(300000, 3));
    test::WriteFile(dir.File("gone.jpg"), "gone");
    test::WriteFile(dir.File("grown.jpg"), "grown");
    test::WriteFile(dir.File("kept.jpg"), "kept");
    std::vector<std::string> got;
    std::string data;
    ScriptedServer server(
        Answering({"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "DATA"}, &got, &data));
    ChangingSmtp smtp;
    Prepared(smtp, server.Port());
    // Runs at the first progress report: one file is deleted and another rewritten from five to
    // ten bytes.
    smtp.change = [&] {
        std::filesystem::remove(dir.File("gone.jpg"));
        test::WriteFile(dir.File("grown.jpg"), "grown more");
    };
    ASSERT_TRUE(smtp.Connect("127.0.0.1"));
    CMailMessage m = SmallMessage();
    for (const char* name : {"big.bin", "gone.jpg", "grown.jpg", "kept.jpg"}) {
        // The order matters: big.bin is sent first, so the changes happen before the other three
        // files are reached.
        m.AddAttachment(CMailAttachment(dir.File(name), "", 0, "", "", kEncodingAuto));
    }
    // Dropped files do not fail the send; SendMessage still returns 0.
    EXPECT_EQ(smtp.SendMessage(m), 0) << smtp.Message();
    smtp.Close();
    server.Join();
    // One outcome per attachment, in the order they were added, with sentWhole, problem and a
    // stamp holding the size.
    const auto& outcomes = smtp.Attachments();
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0].sentWhole);
    EXPECT_FALSE(outcomes[1].sentWhole);
    EXPECT_EQ(outcomes[1].problem, "cannot open: No such file or directory");
    EXPECT_FALSE(outcomes[2].sentWhole);
    EXPECT_EQ(outcomes[2].problem, "changed before it was sent");
    EXPECT_TRUE(outcomes[3].sentWhole);
    // "kept" is four bytes, which the stamp records.
    EXPECT_EQ(outcomes[3].stamp.size, 4u);
    EXPECT_NE(data.find("name=\"big.bin\""), std::string::npos);
    EXPECT_NE(data.find("name=\"kept.jpg\""), std::string::npos);
    EXPECT_EQ(data.find("gone.jpg"), std::string::npos);
    EXPECT_EQ(data.find("grown.jpg"), std::string::npos);
    // The body and two files: three parts, and the message still ends properly.
    const std::string boundary = data.substr(data.find("boundary=\"") + 10, 32);
    size_t parts = 0;
    // Counts each opening delimiter; the closing one ends in "--" and is not counted.
    for (size_t p = data.find("\r\n--" + boundary + "\r\n"); p != std::string::npos;
         p = data.find("\r\n--" + boundary + "\r\n", p + 1)) {
        ++parts;
    }
    EXPECT_EQ(parts, 3u);
    EXPECT_NE(data.find("\r\n--" + boundary + "--\r\n"), std::string::npos);
}

// Takes at most 3 bytes per send.
class Trickle : public Connection {
public:
    // Everything Send accepted, in order.
    std::string sent;
    ssize_t Send(const void* data, size_t size) override {
        // Accepts at most three bytes, so a sender must loop on short counts; the 30-byte command
        // below takes ten calls.
        const size_t n = std::min<size_t>(size, 3);
        sent.append(static_cast<const char*>(data), n);
        return static_cast<ssize_t>(n);
    }
    // Nothing to read and never readable; SendAll is the only thing tested here.
    ssize_t Receive(void*, size_t) override { return 0; }
    bool WaitReadable(int) override { return false; }
};

TEST(Connection, SendAllGoesOnAfterShortSends) {
    Trickle t;
    const std::string text = "MAIL FROM: <cam@example.com>\r\n";
    // SendAll is true only once every byte is out, and the bytes must arrive in order with no gaps
    // or repeats.
    EXPECT_TRUE(t.SendAll(text.data(), text.size()));
    EXPECT_EQ(t.sent, text);
}

// The part of text between "\r\n\r\n" after the header block and the end.
std::vector<std::string> HeaderNames(const std::string& text) {
    // Returns the field names of the header block, in order, one per header.
    std::vector<std::string> names;
    // The header block ends at the first blank line; without one, the whole text is treated as
    // header.
    const std::string head = text.substr(0, text.find("\r\n\r\n"));
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) {
            end = head.size();
        }
        const std::string line = head.substr(start, end - start);
        // Lines beginning with a tab continue the header before them, so a folded Content-Type
        // gives a single name.
        if (!line.empty() && line[0] != '\t') {
            names.push_back(line.substr(0, line.find(':')));
        }
        // Skips the CRLF; start then passes the end and the loop stops.
        start = end + 2;
    }
    return names;
}

CMailMessage DatedMessage() {
    CMailMessage m;
    // std::tm counts years from 1900 and months from zero; the weekday is given too.
    std::tm t{};
    t.tm_year = 113;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_wday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    // The offset is in hours and minutes as a number: 100 appears as "+0100" in the Date header.
    m.SetCreationTime(t, 100);
    // The name contains quote marks, which the From header must escape.
    m.senderName = "Cam \"One\"";
    m.senderAddress = "cam@example.com";
    m.recipientAddress = "a@example.com";
    m.subject = "Alarm";
    return m;
}

// A single body gives one part: the header order is fixed and the body follows the blank line
// directly.
TEST(MailText, SinglePartHeadersInTheirOrder) {
    CSmtp smtp;
    CMailMessage m = DatedMessage();
    m.messageId = "1@example.com";
    m.AddBody(CMailBody("Look at the picture ...", "text/plain", "iso-8859-1", kEncodingAuto));
    const std::string text = smtp.BuildMessageText(m);
    EXPECT_EQ(HeaderNames(text), (std::vector<std::string>{
                                     "From", "To", "Subject", "Date", "Importance", "X-Mailer",
                                     "X-MSMail-Priority", "X-Priority", "Message-ID",
                                     "MIME-Version", "Content-Type", "Content-Transfer-Encoding"}));
    // The display name is put in quotes with its own quotes escaped by backslashes, and the To
    // header has only the address because no name was set.
    EXPECT_EQ(
        text.rfind("From: \"Cam \\\"One\\\"\" <cam@example.com>\r\nTo: <a@example.com>\r\n", 0),
        0u);
    EXPECT_NE(text.find("\r\nDate: Tue, 5 Mar 2013 09:05:07 +0100\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nMessage-ID: <1@example.com>\r\nMIME-Version: 1.0\r\n"),
              std::string::npos);
    // An ASCII body with kEncodingAuto gets 7bit, and its charset is moved to a folded
    // continuation line.
    EXPECT_NE(text.find("Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\nLook at the picture ..."),
              std::string::npos);
    // No part boundary is written for a single body.
    EXPECT_EQ(text.find("multipart"), std::string::npos);
}

// Checks the conversion from a bias to an offset, the sign in the Date header, and that line
// breaks in header values are flattened.
TEST(MailText, DateOffsetsAndHeaderValuesWithoutLineBreaks) {
    struct Case {
        int bias, offset;
        const char* ending;
    };
    // The bias is minutes with the opposite sign: -330 is 5 h 30 min ahead, so the offset is 530
    // and the ending "+0530".
    for (const Case& c : {Case{-60, 100, "+0100"}, Case{300, -500, "-0500"},
                          Case{-330, 530, "+0530"}, Case{0, 0, "+0000"}}) {
        EXPECT_EQ(TimeZoneOffsetFromBias(c.bias), c.offset);
        CMailMessage m = DatedMessage();
        // Reuses the stored time with a new offset, so only the zone text changes.
        m.SetCreationTime(m.CreationTime(), c.offset);
        const std::string date = m.DateText();
        EXPECT_EQ(date.substr(date.size() - 5), c.ending);
    }
    CSmtp smtp;
    CMailMessage m = DatedMessage();
    // Both values would start a header of their own if their line breaks went out.
    m.subject = "Hi\r\nBcc: victim@example.com";
    m.recipientName = "Name\nX-Evil: 1";
    // X-Priority is one of the headers the client writes; added here first, the caller's value is
    // the one that appears.
    m.AddHeaderIfAbsent("X-Priority", "1 (Highest)");  // a caller's header is kept
    m.AddHeaderIfAbsent("X-Note", "a\r\nb");
    m.AddBody(CMailBody("x", "text/plain", "us-ascii", kEncodingAuto));
    const std::string text = smtp.BuildMessageText(m);
    const std::string head = text.substr(0, text.find("\r\n\r\n"));
    // Each CR and LF becomes a space, so "\r\n" gives two spaces and the Bcc text stays inside the
    // Subject.
    EXPECT_NE(head.find("Subject: Hi  Bcc: victim@example.com\r\n"), std::string::npos);
    EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(head.find("\r\nX-Evil:"), std::string::npos);
    EXPECT_NE(head.find("X-Note: a  b\r\n"), std::string::npos);
    EXPECT_NE(head.find("X-Priority: 1 (Highest)\r\n"), std::string::npos);
}

TEST(MailText, TextThatIsNotAsciiIsLabelledAndEncoded) {
    // The body has multi-byte characters, and the attachment's file name and contents do too, so
    // the body, headers and attachment need encoding.
    const std::string body =
        "Bewegung an der Haust\xC3\xBCr um 09:05 Uhr, bitte das Bild ansehen.\r\n"
        "Caf\xC3\xA9 \xE2\x98\x95 steht bereit.\r\n";
    test::TempDir dir;
    test::WriteFile(dir.File("notiz.txt"),
                    "Gr\xC3\xBC\xC3\x9F"
                    "e\r\n");
    struct Case {
        bool offered;
        const char* mailFrom;
        const char* bodyEncoding;
    };
    // With 8BITMIME offered, MAIL FROM declares BODY=8BITMIME and the body goes as 8bit; without
    // it the body is quoted-printable.
    for (const Case& c : {Case{true, "MAIL FROM: <cam@example.com> BODY=8BITMIME", "8bit"},
                          Case{false, "MAIL FROM: <cam@example.com>", "quoted-printable"}}) {
        std::vector<std::string> got;
        std::string data;
        // The capability list either offers 8BITMIME or does not, and nothing else changes between
        // the cases.
        const std::string ehlo =
            c.offered ? "250-hi\r\n250 8BITMIME\r\n" : "250-hi\r\n250 SIZE 9\r\n";
        ScriptedServer server(
            Answering({ehlo, "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "DATA"}, &got, &data));
        CSmtp smtp;
        Prepared(smtp, server.Port());
        ASSERT_TRUE(smtp.Connect("127.0.0.1"));
        CMailMessage m = DatedMessage();
        m.subject = "Bewegung an der Haust\xC3\xBCr";
        m.senderName =
            "Kamera K\xC3\xBC"
            "che";
        m.AddBody(CMailBody(body, "text/plain", "iso-8859-1", kEncodingAuto));
        // The display name differs from the stored file name, and it is what the Content-Type and
        // Content-Disposition parameters carry.
        m.AddAttachment(CMailAttachment(dir.File("notiz.txt"), "Notiz f\xC3\xBCr heute.txt", 0, "",
                                        "iso-8859-1", kEncodingAuto));
        EXPECT_EQ(smtp.SendMessage(m), 0) << smtp.Message();
        smtp.Close();
        server.Join();
        ASSERT_GE(got.size(), 2u);
        // got[0] is EHLO, so index 1 is MAIL FROM.
        EXPECT_EQ(got[1], c.mailFrom);
        // Strict servers refuse 8-bit bytes in headers: none reach them.
        const std::string head = data.substr(0, data.find("\r\n\r\n"));
        EXPECT_EQ(std::count_if(head.begin(), head.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) >= 128; }),
                  0)
            << head;
        // Headers with 8-bit text are written as UTF-8 encoded-words in base64, which keeps the
        // header block ASCII.
        EXPECT_NE(head.find("Subject: =?utf-8?B?"), std::string::npos) << head;
        EXPECT_NE(head.find("From: =?utf-8?B?"), std::string::npos) << head;
        // The charset given was iso-8859-1, but the body is relabelled utf-8 because of the bytes
        // it holds.
        EXPECT_NE(data.find("Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\n"
                            "Content-Transfer-Encoding: " +
                            std::string(c.bodyEncoding)),
                  std::string::npos);
        // The parameter uses the name*=charset''value form, with each byte outside the allowed set
        // written as %XX, so a space becomes %20.
        EXPECT_NE(data.find("name*=utf-8''Notiz%20f%C3%BCr%20heute.txt"), std::string::npos);
        EXPECT_NE(data.find("filename*=utf-8''Notiz%20f%C3%BCr%20heute.txt"), std::string::npos);
        // In the second case even the attachment and the body carry no byte of 128 or above.
        if (!c.offered) {
            // Without 8BITMIME nothing 8-bit goes out at all.
            EXPECT_EQ(std::count_if(data.begin(), data.end(),
                                    [](char ch) { return static_cast<unsigned char>(ch) >= 128; }),
                      0);
        }
    }
}

class MailLayout : public ::testing::Test {
protected:
    // Each test gets a pics folder with a .jpg file, a file without an extension and a file with
    // an unknown one; the file missing.jpg is never created.
    void SetUp() override {
        std::filesystem::create_directory(dir_.File("pics"));
        // The explicit length of 4 takes exactly those bytes, and 3000 random bytes follow.
        test::WriteFile(dir_.File("pics/cam001.jpg"),
                        std::string("\xFF\xD8\xFF\xE0", 4) + test::RandomBytes(3000, 5));
        test::WriteFile(dir_.File("notes"), "no extension\n");
        test::WriteFile(dir_.File("data.zzqq"), "unknown extension\n");
    }
    // Removed with its contents when the fixture is destroyed, so every test starts fresh.
    test::TempDir dir_;
};

// A body and four attachments, one of them a file that does not exist, give a multipart/mixed text
// with three file parts.
TEST_F(MailLayout, BodyAndAttachmentsAreMixedWithNamesAndTypes) {
    CSmtp smtp;
    CMailMessage m = DatedMessage();
    m.AddBody(CMailBody("Look.", "text/plain", "iso-8859-1", kEncodingAuto));
    // A third argument of 0 gives an attachment disposition, while 1 for the notes file gives an
    // inline one, as the checks below show.
    m.AddAttachment(CMailAttachment(dir_.File("pics/cam001.jpg"), "", 0, "", "iso-8859-1", 0));
    m.AddAttachment(CMailAttachment(dir_.File("notes"), "", 1, "", "iso-8859-1", 0));
    m.AddAttachment(CMailAttachment(dir_.File("data.zzqq"), "", 0, "", "iso-8859-1", 0));
    m.AddAttachment(CMailAttachment(dir_.File("missing.jpg"), "", 0, "", "iso-8859-1", 0));
    const std::string text = smtp.BuildMessageText(m);
    // The boundary starts with a fixed prefix whose digits are the nesting level, here 000 for the
    // outer part.
    const size_t at =
        text.find("Content-Type: multipart/mixed;\r\n\tboundary=\"CSmtpMsgPart123X456_000_");
    ASSERT_NE(at, std::string::npos);
    // The 32-character boundary starts just after the quote mark that opens it.
    const std::string boundary = text.substr(text.find('"', at) + 1, 32);
    // A short preamble comes before the first delimiter for readers that do not understand MIME.
    EXPECT_NE(text.find("\r\n\r\nThis is a multipart message in MIME format\r\n\r\n--" + boundary +
                        "\r\nContent-Type: text/plain;"),
              std::string::npos);
    EXPECT_NE(
        text.find("Content-Type: image/jpeg;\r\n\tname=\"cam001.jpg\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment;\r\n\tfilename=\"cam001.jpg\"\r\n\r\n/9j/4"),
        std::string::npos);
    // With no extension, or one not recognised, the type is application/octet-stream.
    EXPECT_NE(text.find("Content-Type: application/octet-stream;\r\n\tname=\"notes\""),
              std::string::npos);
    EXPECT_NE(text.find("Content-Disposition: inline;\r\n\tfilename=\"notes\""), std::string::npos);
    EXPECT_NE(text.find("Content-Type: application/octet-stream;\r\n\tname=\"data.zzqq\""),
              std::string::npos);
    // Body and three readable files: four parts; the missing file is left out.
    size_t parts = 0;
    // The same count as in the file-change test: opening delimiters only.
    for (size_t p = text.find("\r\n--" + boundary + "\r\n"); p != std::string::npos;
         p = text.find("\r\n--" + boundary + "\r\n", p + 1)) {
        ++parts;
    }
    EXPECT_EQ(parts, 4u);
    EXPECT_EQ(text.find("missing"), std::string::npos);
    // The text ends with the closing delimiter; the 8 covers the CRLF and "--" before the boundary
    // and the "--" and CRLF after it.
    EXPECT_EQ(text.substr(text.size() - boundary.size() - 8), "\r\n--" + boundary + "--\r\n");
}

// Two bodies alone give multipart/alternative; adding a file nests that alternative part inside a
// multipart/mixed one.
TEST_F(MailLayout, AlternativeAndNestedAlternative) {
    CSmtp smtp;
    {
        CMailMessage m = DatedMessage();
        // Encoding 0 is used here instead of kEncodingAuto; only the structure is checked.
        m.AddBody(CMailBody("plain", "text/plain", "utf-8", 0));
        m.AddBody(CMailBody("<p>html</p>", "text/html", "utf-8", 0));
        const std::string text = smtp.BuildMessageText(m);
        EXPECT_NE(
            text.find(
                "Content-Type: multipart/alternative;\r\n\tboundary=\"CSmtpMsgPart123X456_000_"),
            std::string::npos);
        // No nested part without attachments, so level 001 never appears.
        EXPECT_EQ(text.find("_001_"), std::string::npos);
        // The multipart header has no transfer encoding after it, so Content-Type is the last
        // header.
        EXPECT_EQ(HeaderNames(text).back(), "Content-Type");
    }
    {
        CMailMessage m = DatedMessage();
        m.AddBody(CMailBody("plain", "text/plain", "utf-8", 0));
        m.AddBody(CMailBody("<p>html</p>", "text/html", "utf-8", 0));
        // The display name shown.txt gives text/plain with a charset, unlike the octet-stream the
        // same file gets under its own name.
        m.AddAttachment(CMailAttachment(dir_.File("notes"), "shown.txt", 0, "", "utf-8", 0));
        const std::string text = smtp.BuildMessageText(m);
        const size_t outer = text.find("multipart/mixed;\r\n\tboundary=\"CSmtpMsgPart123X456_000_");
        ASSERT_NE(outer, std::string::npos);
        const std::string o = text.substr(text.find('"', outer) + 1, 32);
        // The inner boundary takes level 001 and shares the outer one's last eight characters,
        // after the 24-character prefix.
        const std::string i = "CSmtpMsgPart123X456_001_" + o.substr(24);
        // The alternative part is the first part of the mixed one and declares the inner boundary.
        const size_t nested =
            text.find("\r\n--" + o + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" +
                      i + "\"\r\n");
        const size_t plain = text.find("\r\n--" + i + "\r\nContent-Type: text/plain;");
        const size_t html = text.find("\r\n--" + i + "\r\nContent-Type: text/html;");
        const size_t innerEnd = text.find("\r\n--" + i + "--\r\n");
        // The attachment comes after the inner closing delimiter, as a part of the outer message.
        const size_t attachment = text.find(
            "\r\n--" + o +
            "\r\nContent-Type: text/plain;\r\n\tcharset=\"utf-8\";\r\n\tname=\"shown.txt\"");
        // Each position is checked before the next, so the order holds only if every piece was
        // found in that sequence.
        ASSERT_NE(nested, std::string::npos);
        EXPECT_LT(nested, plain);
        EXPECT_LT(plain, html);
        EXPECT_LT(html, innerEnd);
        EXPECT_LT(innerEnd, attachment);
        EXPECT_NE(attachment, std::string::npos);
    }
}

}  // namespace
}  // namespace vigilaro
