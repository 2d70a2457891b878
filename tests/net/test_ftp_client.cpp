// The FTP client against scripted servers (replies real servers will not give) and against
// vsftpd started on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "net_test_support.h"

namespace vigilaro {
namespace {

using test::PeerSide;
using test::ScriptedServer;

constexpr int kShortTimeoutMs = 2000;

// Logs on with type 0 to a scripted server on 127.0.0.1.
bool DirectLogOn(CFtpClient& ftp, uint16_t port, const std::string& user = "prouduser",
                 const std::string& password = "Mirendoxe", const std::string& account = "") {
    ftp.SetTimeout(kShortTimeoutMs);
    return ftp.LogOn("127.0.0.1", port, user, password, account, "", "", "", 0, 0);
}

// A server that greets, then answers each command with the next reply and records it.
ScriptedServer::Script Answering(std::vector<std::string> replies, std::vector<std::string>* got,
                                 std::string greeting = "220 Ready\r\n") {
    return [=](PeerSide& p) {
        p.Send(greeting);
        for (const std::string& r : replies) {
            const std::string line = p.ReadLine();
            if (line.empty() && !p.Open()) {
                return;
            }
            got->push_back(line);
            p.Send(r);
        }
        // Whatever comes last (QUIT) is recorded too.
        const std::string last = p.ReadLine();
        if (!last.empty()) {
            got->push_back(last);
        }
    };
}

TEST(FtpReplies, MultiLineGreetingEndsOnlyAtItsOwnNumberWithASpace) {
    std::vector<std::string> got;
    ScriptedServer server(Answering({"230 Logged in\r\n"}, &got,
                                    "220-Welcome\r\n230 not the end\r\n220-still not\r\n"
                                    " 220 indented\r\n220 Ready\r\n"));
    CFtpClient ftp;
    ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
    EXPECT_EQ(ftp.Message(), "230 Logged in");
    ftp.LogOff();
    server.Join();
    // 230 after USER logs on without PASS.
    EXPECT_EQ(got, (std::vector<std::string>{"USER prouduser", "QUIT"}));
}

TEST(FtpReplies, ShortLinesEmptyLinesAndSplitPackets) {
    std::vector<std::string> got;
    ScriptedServer server([&](PeerSide& p) {
        p.Send("22");  // the greeting arrives in pieces
        usleep(50000);
        p.Send("0\r\n");
        got.push_back(p.ReadLine());
        p.Send("230 ok\r\n");
        got.push_back(p.ReadLine());
        p.Send("\r\n");  // an empty line keeps the previous reply class (2)
        got.push_back(p.ReadLine());
        p.Send("5");
        usleep(50000);
        p.Send("00 no\n");  // a lone LF ends a line too
        got.push_back(p.ReadLine());
        p.Send("250 done\r\n");
        got.push_back(p.ReadLine());
    });
    CFtpClient ftp;
    ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
    EXPECT_TRUE(ftp.Command("NOOP"));
    EXPECT_EQ(ftp.ReplyClass(), 2);
    EXPECT_FALSE(ftp.Command("SITE x"));
    EXPECT_EQ(ftp.Message(), "500 no");
    // An empty command sends nothing and reads one reply.
    EXPECT_TRUE(ftp.Command("NOOP"));
    EXPECT_EQ(ftp.Message(), "250 done");
    ftp.LogOff();
    server.Join();
    EXPECT_EQ(got, (std::vector<std::string>{"USER prouduser", "NOOP", "SITE x", "NOOP", "QUIT"}));
}

TEST(FtpLogOn, AccountAfter332AndLogonFailedAfter3xxToAcct) {
    {
        std::vector<std::string> got;
        ScriptedServer server(Answering({"331 pass\r\n", "332 account\r\n", "230 in\r\n"}, &got));
        CFtpClient ftp;
        EXPECT_TRUE(DirectLogOn(ftp, server.Port()));
        ftp.LogOff();
        server.Join();
        EXPECT_EQ(got,
                  (std::vector<std::string>{"USER prouduser", "PASS Mirendoxe", "ACCT ", "QUIT"}));
    }
    {
        std::vector<std::string> got;
        ScriptedServer server(
            Answering({"331 pass\r\n", "332 account\r\n", "332 again\r\n"}, &got));
        CFtpClient ftp;
        EXPECT_FALSE(DirectLogOn(ftp, server.Port(), "u", "p", "acc"));
        EXPECT_EQ(ftp.Message(), "Logon failed");
        // The failed logon leaves the connection open; LogOff still says QUIT and closes it.
        EXPECT_TRUE(ftp.Connected());
        ftp.LogOff();
        EXPECT_FALSE(ftp.Connected());
        server.Join();
        EXPECT_EQ(got, (std::vector<std::string>{"USER u", "PASS p", "ACCT acc", "QUIT"}));
    }
}

TEST(FtpLogOn, FirewallAndProxyTypesSendTheirCommands) {
    struct Case {
        int type;
        std::vector<std::string> replies;
        std::vector<std::string> commands;
    };
    const std::string h = "ftp.example.com:2121";
    const std::vector<Case> cases = {
        {1,
         {"331\r\n", "230\r\n", "331\r\n", "331\r\n", "230\r\n"},
         {"USER fwu", "PASS fwp", "SITE " + h, "USER u", "PASS p"}},
        {2, {"230\r\n", "331\r\n", "230\r\n"}, {"USER fwu", "USER u@" + h, "PASS p"}},
        {3, {"220\r\n", "331\r\n", "230\r\n"}, {"OPEN " + h, "USER u", "PASS p"}},
        {4, {"331\r\n", "230\r\n", "230\r\n"}, {"USER fwu", "PASS fwp", "USER u"}},
        {5, {"331\r\n", "230\r\n"}, {"USER u@" + h, "PASS p"}},
        {6,
         {"331\r\n", "230\r\n", "331\r\n", "230\r\n"},
         {"USER fwu@" + h, "PASS fwp", "USER u", "PASS p"}},
        {7, {"331\r\n", "230\r\n"}, {"USER u@" + h + " fwu", "PASS p"}},
        {8, {"331\r\n", "230\r\n"}, {"USER u@fwu@" + h, "PASS p@fwp"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        ScriptedServer server(Answering(c.replies, &got));
        CFtpClient ftp;
        ftp.SetTimeout(kShortTimeoutMs);
        // The connection goes to the firewall; the host and its port appear inside commands.
        EXPECT_TRUE(ftp.LogOn("ftp://ftp.example.com/", 2121, "u", "p", "", "127.0.0.1", "fwu",
                              "fwp", server.Port(), c.type))
            << "type " << c.type << ": " << ftp.Message();
        ftp.LogOff();
        server.Join();
        std::vector<std::string> expected = c.commands;
        expected.push_back("QUIT");
        EXPECT_EQ(got, expected) << "type " << c.type;
    }
    // Type 1: a 2xx answer to SITE is an error of the scheme.
    std::vector<std::string> got;
    ScriptedServer server(Answering({"331\r\n", "230\r\n", "200 site ok\r\n"}, &got));
    CFtpClient ftp;
    ftp.SetTimeout(kShortTimeoutMs);
    EXPECT_FALSE(ftp.LogOn("h", 21, "u", "p", "", "127.0.0.1", "fwu", "fwp", server.Port(), 1));
    EXPECT_EQ(ftp.Message(), "Logon failed");
    ftp.LogOff();
    server.Join();
    EXPECT_EQ(got[2], "SITE h");  // port 21 leaves the host name as it is
}

TEST(FtpLogOn, FailuresShowTheirTextNeverTheSecrets) {
    CFtpClient ftp;
    EXPECT_FALSE(ftp.LogOn("h", 21, "u", "p", "", "", "", "", 0, 9));
    EXPECT_FALSE(ftp.LogOn("h", 21, "u", "p", "", "", "", "", 0, -1));

    ftp.SetTimeout(kShortTimeoutMs);
    EXPECT_FALSE(ftp.LogOn("127.0.0.1", test::FreePort(), "u", "p", "", "", "", "", 0, 0));
    EXPECT_EQ(ftp.Message(), "Unable to connect to server");

    {  // a greeting that is not 2xx
        std::vector<std::string> got;
        ScriptedServer server(Answering({}, &got, "421 Too many users\r\n"));
        EXPECT_FALSE(DirectLogOn(ftp, server.Port()));
        EXPECT_EQ(ftp.Message(), "421 Too many users");
        ftp.LogOff();
    }
    {  // a server that echoes the user name and password: only the password is a secret
        std::vector<std::string> got;
        ScriptedServer server(Answering(
            {"331 Password for prouduser\r\n", "530 Login incorrect: prouduser/Mirendoxe\r\n"},
            &got));
        EXPECT_FALSE(DirectLogOn(ftp, server.Port()));
        EXPECT_EQ(ftp.Message(), "530 Login incorrect: prouduser/***");
        ftp.LogOff();
    }
    {  // a short user name and password leave the words of a reply whole
        std::vector<std::string> got;
        ScriptedServer server(
            Answering({"331 Please specify the password.\r\n", "530 Login incorrect.\r\n"}, &got));
        EXPECT_FALSE(DirectLogOn(ftp, server.Port(), "Log", "in"));
        EXPECT_EQ(ftp.Message(), "530 Login incorrect.");
        ftp.LogOff();
    }
    {  // a line break in a value would smuggle in a command of its own
        std::vector<std::string> got;
        ScriptedServer server(Answering({"331 pass\r\n"}, &got));
        EXPECT_FALSE(DirectLogOn(ftp, server.Port(), "u", "p\r\nDELE important"));
        EXPECT_EQ(ftp.Message(), "Invalid character in command");
        ftp.LogOff();
        server.Join();
        EXPECT_EQ(got, (std::vector<std::string>{"USER u", "QUIT"}));
    }
    {  // the connection ends in the middle of the logon
        ScriptedServer server([](PeerSide& p) {
            p.Send("220 hi\r\n");
            p.ReadLine();
            p.Close();
        });
        EXPECT_FALSE(DirectLogOn(ftp, server.Port()));
        EXPECT_EQ(ftp.Message(), "Network error");
        ftp.LogOff();
    }
}

TEST(SecretMask, MasksAPasswordWhereItStandsAloneNeverInsideWords) {
    const struct {
        std::string secret, text, shown;
    } cases[] = {
        {"p", "226 Transfer complete", "226 Transfer complete"},
        {"in", "530 Login incorrect.", "530 Login incorrect."},
        {"Mirendoxe", "530 Login incorrect: prouduser/Mirendoxe",
         "530 Login incorrect: prouduser/***"},
        {"hunter2", "500 Unknown command PASS hunter2", "500 Unknown command PASS ***"},
        {"hunter2", "see ftp://cam:hunter2@host/ and hunter2.", "see ftp://cam:***@host/ and ***."},
        {"abc", "xabc abc abcx abc", "xabc *** abcx ***"},
        {"Tr0ub4dor&3", "535 bad Tr0ub4dor&3, go", "535 bad ***, go"},
        {"guest@example.com", "230 hello guest@example.com", "230 hello ***"},
        {"", "220 ready", "220 ready"},
    };
    for (const auto& c : cases) {
        SecretMask mask;
        mask.Add(c.secret);
        EXPECT_EQ(mask.Apply(c.text), c.shown) << c.secret;
    }
    // A secret that holds another is masked whole.
    SecretMask mask;
    mask.Add("pw");
    mask.Add("pw@fw");
    EXPECT_EQ(mask.Apply("530 pw@fw or pw"), "530 *** or ***");
}

TEST(FtpLogOn, NoSocketLeftToCreate) {
    // In a child whose descriptors are used up, the control socket cannot be created.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        while (dup(0) >= 0) {
        }
        CFtpClient ftp;
        const bool ok = ftp.LogOn("127.0.0.1", 2121, "u", "p", "", "", "", "", 0, 0);
        _exit(!ok && ftp.Message() == "Unable to create socket" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FtpReplies, EndlessRepliesAndLinesFail) {
    // A greeting that never ends, and a line that never ends: both fail, neither hangs.
    for (const bool endlessLine : {false, true}) {
        ScriptedServer server([endlessLine](PeerSide& p) {
            p.Send("220-first\r\n");
            const std::string piece =
                endlessLine ? std::string(4096, 'x') : "220-" + std::string(400, 'y') + "\r\n";
            for (int i = 0; i < 5000 && p.Open(); ++i) {
                p.Send(piece);
            }
        });
        CFtpClient ftp;
        ftp.SetTimeout(kShortTimeoutMs);
        EXPECT_FALSE(ftp.LogOn("127.0.0.1", server.Port(), "u", "p", "", "", "", "", 0, 0));
        EXPECT_EQ(ftp.Message(), "Network error");
        ftp.LogOff();
    }
}

TEST(FtpLogOn, ASilentServerTimesOut) {
    ScriptedServer server([](PeerSide& p) { p.ReadLine(); });  // accepts, never greets
    CFtpClient ftp;
    ftp.SetTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ftp.LogOn("127.0.0.1", server.Port(), "u", "p", "", "", "", "", 0, 0));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ftp.Message(), "Network error");
    EXPECT_LT(waited, std::chrono::seconds(3));
    ftp.LogOff();
}

TEST(FtpReplies, AReplyThatCameTooLateIsNotTakenForTheNextOne) {
    ScriptedServer server([](PeerSide& p) {
        p.Send("220 hi\r\n");
        p.ReadLine();
        p.Send("230 in\r\n");
        p.ReadLine();  // NOOP, answered after the client gave up
        usleep(600 * 1000);
        p.Send("200 late\r\n");
        p.ReadLine();  // PWD
        p.Send("257 \"/pics\"\r\n");
        p.ReadLine();
    });
    CFtpClient ftp;
    ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
    ftp.SetTimeout(300);
    EXPECT_FALSE(ftp.Command("NOOP"));
    usleep(500 * 1000);
    EXPECT_TRUE(ftp.Command("PWD"));
    EXPECT_EQ(ftp.Message(), "257 \"/pics\"");
    ftp.LogOff();
}

// Takes at most 1000 bytes per send, as a busy socket may.
class ShortSending : public Connection {
public:
    explicit ShortSending(std::unique_ptr<TcpConnection> c) : c_(std::move(c)) {}
    ssize_t Send(const void* data, size_t size) override {
        ++calls;
        return c_->Send(data, std::min<size_t>(size, 1000));
    }
    ssize_t Receive(void* data, size_t size) override { return c_->Receive(data, size); }
    bool WaitReadable(int waitMs) override { return c_->WaitReadable(waitMs); }
    static inline int calls = 0;

private:
    std::unique_ptr<TcpConnection> c_;
};

// Logs on, then serves one upload in passive mode through a data listener. The PASV reply
// names another host; the client must still connect to the control connection's address.
TEST(FtpTransfer, PassiveUsesTheControlAddressAndResendsShortSends) {
    test::TempDir dir;
    const std::string content = test::RandomBytes(3 * 1024 * 1024 + 17, 1);
    test::WriteFile(dir.File("pic.jpg"), content);
    std::string received;
    std::vector<std::string> got;
    ScriptedServer server([&](PeerSide& p) {
        p.Send("220 hi\r\n");
        got.push_back(p.ReadLine());
        p.Send("230 in\r\n");
        got.push_back(p.ReadLine());  // TYPE I
        p.Send("200 binary\r\n");
        got.push_back(p.ReadLine());  // PASV
        test::DataListener data;
        data.Start();
        p.Send("227 Entering Passive Mode (10,0,0,7," + std::to_string(data.port / 256) + "," +
               std::to_string(data.port % 256) + ")\r\n");
        got.push_back(p.ReadLine());  // STOR
        auto c = data.listener.Accept(5000);
        ASSERT_TRUE(c);
        p.Send("150 go\r\n");
        PeerSide d(std::move(c));
        received = d.ReadAll();
        p.Send("226 done\r\n");
        got.push_back(p.ReadLine());  // SIZE
        p.Send("213 " + std::to_string(received.size()) + "\r\n");
        got.push_back(p.ReadLine());
    });
    CFtpClient ftp;
    ftp.SetDataLayer([](std::unique_ptr<TcpConnection> c) -> std::unique_ptr<Connection> {
        return std::make_unique<ShortSending>(std::move(c));
    });
    ShortSending::calls = 0;
    ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
    EXPECT_TRUE(ftp.Upload("pic.jpg", dir.File("pic.jpg"), true)) << ftp.Message();
    // Every read went out in sends of 1000 bytes, the rest read again from the file.
    EXPECT_GE(ShortSending::calls, static_cast<int>(content.size() / 1000));
    EXPECT_EQ(ftp.Message(), "226 done");
    ftp.LogOff();
    server.Join();
    EXPECT_EQ(got, (std::vector<std::string>{"USER prouduser", "TYPE I", "PASV", "STOR pic.jpg",
                                             "SIZE pic.jpg", "QUIT"}));
    EXPECT_TRUE(received == content) << received.size() << " of " << content.size();
}

TEST(FtpTransfer, AnUploadCutShortFailsWhateverTheServerSaysAndTheProcessLives) {
    // The server stops reading part-way (the send stalls), or closes the data connection
    // part-way: after its FIN our next bytes meet a reset, and a send raises SIGPIPE unless
    // told not to (sendfile cannot be told).
    // Either way we know the file did not go, even when the server then says 226. (Were the
    // stall not noticed, the upload would go on after 10 s and succeed.)
    test::TempDir dir;
    test::WriteFile(dir.File("big.avi"), std::string(64 << 20, 'v'));
    const auto stall = [](PeerSide&, PeerSide& d) {
        std::string some(1 << 20, '\0');
        d.Connection().Receive(some.data(), some.size());
        // Reads nothing more until the client has given up (a reset, which the client sends
        // when it cuts a transfer short), for at most 10 s.
        pollfd hangUp{d.Connection().Fd(), 0, 0};
        poll(&hangUp, 1, 10000);
        d.ReadAll();
    };
    const auto closeEarly = [](PeerSide&, PeerSide& d) {
        std::string some(256 << 10, '\0');
        d.Connection().Receive(some.data(), some.size());
        shutdown(d.Connection().Fd(), SHUT_WR);
        usleep(50000);
        d.Close();
    };
    const auto killed = [&](PeerSide& p, PeerSide& d) {
        closeEarly(p, d);
        p.Close();
    };
    struct Case {
        const char* what;
        std::function<void(PeerSide&, PeerSide&)> data;
        std::string finalReply, message;
    };
    const std::vector<Case> cases = {
        {"stalls, then says 226", stall, "226 Transfer complete\r\n", "Network error"},
        {"closes, then says 226", closeEarly, "226 Transfer complete\r\n", "Network error"},
        {"closes with 552", closeEarly, "552 Exceeded storage allocation\r\n",
         "552 Exceeded storage allocation"},
        {"session killed", killed, "", "Network error"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(test::PassiveTransfer(c.data, c.finalReply));
        CFtpClient ftp;
        ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
        ftp.SetTimeout(500);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ftp.Upload("big.avi", dir.File("big.avi"), true)) << c.what;
        EXPECT_EQ(ftp.Message(), c.message) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        ftp.LogOff();
        server.Join();
    }
}

// A picture fits whole in the socket buffers, so every send succeeds however little the server
// takes. Only a server that says how much it holds (SIZE), or a data connection that ends in
// a reset, tells the truth; a 226 alone does not.
TEST(FtpTransfer, AServerThatTookPartOfAFileIsNotBelieved) {
    test::TempDir dir;
    const std::string content = test::RandomBytes(100000, 4);
    test::WriteFile(dir.File("cam.jpg"), content);
    const std::string all = std::to_string(content.size());
    struct Case {
        const char* what;
        bool readAll;  // or 1000 bytes, then a close with the rest unread
        std::string sizeReply;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"took all, SIZE agrees", true, "213 " + all, true, "226 ok"},
        {"took all, no SIZE", true, "502 SIZE not implemented", true, "226 ok"},
        {"took all, kept 1000, SIZE says so", true, "213 1000", false,
         "Server holds 1000 of " + all + " bytes sent"},
        {"took 1000, no SIZE", false, "502 SIZE not implemented", false, "Network error"},
        {"took 1000, SIZE claims all", false, "213 " + all, false, "Network error"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> after;
        const auto data = [&](PeerSide& p, PeerSide& d) {
            if (c.readAll) {
                d.ReadAll();
            } else {
                char some[1000];
                size_t got = 0;
                while (got < sizeof some) {
                    const ssize_t n = d.Connection().Receive(some, sizeof some - got);
                    if (n <= 0) {
                        break;
                    }
                    got += static_cast<size_t>(n);
                }
                d.Close();
            }
            p.Send("226 ok\r\n");
            after.push_back(p.ReadLine());
            p.Send(c.sizeReply + "\r\n");
        };
        ScriptedServer server(test::PassiveTransfer(data, ""));
        CFtpClient ftp;
        ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
        EXPECT_EQ(ftp.Upload("cam.jpg", dir.File("cam.jpg"), true), c.ok) << c.what;
        EXPECT_EQ(ftp.Message(), c.message) << c.what;
        ftp.LogOff();
        server.Join();
        ASSERT_FALSE(after.empty()) << c.what;
        EXPECT_EQ(after[0], c.readAll ? "SIZE cam.jpg" : "QUIT") << c.what;
    }
}

// A server that reads slowly answers 226 only once it has read what was still in flight when
// our last send returned (here most of the file, in its large receive buffer): far more than
// one time-out at its pace, yet well above the slowest rate we agree to.
TEST(FtpTransfer, TheFinalReplyWaitsForTheBytesStillInFlight) {
    test::TempDir dir;
    const std::string content = test::RandomBytes(1 << 20, 5);
    test::WriteFile(dir.File("big.jpg"), content);
    std::string received;
    const auto slowReader = [&](PeerSide&, PeerSide& d) {
        const int size = 4 << 20;
        setsockopt(d.Connection().Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        char buf[8192];
        for (;;) {
            const ssize_t n = d.Connection().Receive(buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            received.append(buf, static_cast<size_t>(n));
            usleep(20000);  // about 400 KB/s
        }
    };
    ScriptedServer server(test::PassiveTransfer(slowReader, "226 ok\r\n"));
    CFtpClient ftp;
    ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
    ftp.SetTimeout(300);
    EXPECT_TRUE(ftp.Upload("big.jpg", dir.File("big.jpg"), true)) << ftp.Message();
    EXPECT_EQ(ftp.Message(), "226 ok");
    ftp.LogOff();
    server.Join();
    EXPECT_TRUE(received == content) << received.size();
}

TEST(FtpTransfer, ActiveAnnouncesItsPortAndDownloads) {
    test::TempDir dir;
    const std::string content = test::RandomBytes(100000, 2);
    std::string portLine;
    ScriptedServer server([&](PeerSide& p) {
        p.Send("220 hi\r\n");
        p.ReadLine();
        p.Send("230 in\r\n");
        p.ReadLine();
        p.Send("200 binary\r\n");
        portLine = p.ReadLine();
        p.Send("200 PORT ok\r\n");
        p.ReadLine();  // RETR
        // PORT h1,h2,h3,h4,p1,p2
        std::vector<int> n;
        size_t at = 5;
        for (int i = 0; i < 6; ++i) {
            n.push_back(std::stoi(portLine.substr(at)));
            at = portLine.find(',', at) + 1;
        }
        p.Send("150 sending\r\n");
        auto c = TcpConnection::Open(Endpoint{0x7F000001, static_cast<uint16_t>(n[4] * 256 + n[5])},
                                     5000);
        ASSERT_TRUE(c);
        c->SendAll(content.data(), content.size());
        c.reset();
        p.Send("226 sent\r\n");
        p.ReadLine();
    });
    CFtpClient ftp;
    ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
    EXPECT_TRUE(ftp.Transfer("cam.jpg", dir.File("down.jpg"), false, true)) << ftp.Message();
    ftp.LogOff();
    server.Join();
    EXPECT_EQ(portLine.rfind("PORT 127,0,0,1,", 0), 0u) << portLine;
    EXPECT_TRUE(test::ReadFile(dir.File("down.jpg")) == content);
}

// A server that logs on and answers the transfer commands with the given replies.
ScriptedServer::Script TransferReplies(std::vector<std::string> replies) {
    return [replies](PeerSide& p) {
        p.Send("220 hi\r\n");
        p.ReadLine();
        p.Send("230 in\r\n");
        for (const std::string& r : replies) {
            if (p.ReadLine().empty()) {
                return;
            }
            p.Send(r);
        }
        p.ReadLine();
    };
}

TEST(FtpTransfer, FailuresLeaveTheirText) {
    test::TempDir dir;
    test::WriteFile(dir.File("a.bin"), "abc");
    struct Case {
        std::vector<std::string> replies;
        std::string remote, local;
        bool passive, download;
        std::string message;
    };
    // A data port where nobody listens.
    const uint16_t closed = test::FreePort();
    const std::string deadPasv = "227 Entering Passive Mode (127,0,0,1," +
                                 std::to_string(closed / 256) + "," + std::to_string(closed % 256) +
                                 ")\r\n";
    const std::vector<Case> cases = {
        {{}, "a", dir.File("missing.bin"), true, false, "Unable to open file on local machine"},
        {{"200 ok\r\n", deadPasv}, "a", dir.File("a.bin"), true, false, "Network error"},
        {{},
         "a",
         dir.Path() + "/no/such/dir/x",
         true,
         true,
         "Unable to open file on local machine"},
        {{"504 no binary\r\n"}, "a", dir.File("a.bin"), true, false, "504 no binary"},
        {{"200 ok\r\n", "500 PASV not understood\r\n"},
         "a",
         dir.File("a.bin"),
         true,
         false,
         "500 PASV not understood"},
        {{"200 ok\r\n", "227 no numbers here\r\n"},
         "a",
         dir.File("a.bin"),
         true,
         false,
         "227 no numbers here"},
        {{"200 ok\r\n", "500 PORT refused\r\n"},
         "a",
         dir.File("a.bin"),
         false,
         false,
         "500 PORT refused"},
        {{"200 ok\r\n", "200 port\r\n", "553 not allowed\r\n"},
         "a",
         dir.File("a.bin"),
         false,
         false,
         "553 not allowed"},
    };
    CFtpClient unconnected;
    EXPECT_FALSE(unconnected.Command("NOOP"));
    EXPECT_EQ(unconnected.Message(), "Network error");
    for (const Case& c : cases) {
        ScriptedServer server(TransferReplies(c.replies));
        CFtpClient ftp;
        ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
        EXPECT_FALSE(ftp.Transfer(c.remote, c.local, c.passive, c.download));
        EXPECT_EQ(ftp.Message(), c.message);
        ftp.LogOff();
    }
}

// Answers log-on, TYPE I, PORT and the transfer command with 150; returns the announced port.
int AnswerUpToActiveData(PeerSide& p) {
    p.Send("220 hi\r\n");
    p.ReadLine();
    p.Send("230 in\r\n");
    p.ReadLine();
    p.Send("200 binary\r\n");
    const std::string portLine = p.ReadLine();
    p.Send("200 ok\r\n");
    p.ReadLine();
    const size_t last = portLine.rfind(',');
    const size_t before = portLine.rfind(',', last - 1);
    p.Send("150 go\r\n");
    return std::stoi(portLine.substr(before + 1)) * 256 + std::stoi(portLine.substr(last + 1));
}

// Serves one active-mode transfer and then the given final reply.
ScriptedServer::Script ActiveTransfer(std::string send, std::string finalReply,
                                      std::string* received) {
    return [=](PeerSide& p) {
        const int port = AnswerUpToActiveData(p);
        auto c = TcpConnection::Open(Endpoint{0x7F000001, static_cast<uint16_t>(port)}, 5000);
        if (c) {
            c->SendAll(send.data(), send.size());
            PeerSide d(std::move(c));
            if (received) {
                *received = d.ReadAll();
            }
        }
        p.Send(finalReply);
        p.ReadLine();
    };
}

TEST(FtpTransfer, ActiveModeAcceptsOnlyTheServer) {
    test::TempDir dir;
    test::WriteFile(dir.File("a.bin"), "secret picture");
    std::string stolen;
    ScriptedServer server([&](PeerSide& p) {
        const int port = AnswerUpToActiveData(p);
        // Another host (127.0.0.2 is loopback too, but not the server's address) gets in first.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000001);
        to.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            char buf[64];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                stolen.assign(buf, static_cast<size_t>(n));
            }
        }
        close(fd);
        p.ReadLine();
    });
    CFtpClient ftp;
    ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
    EXPECT_FALSE(ftp.Upload("a.bin", dir.File("a.bin"), false));
    EXPECT_EQ(ftp.Message(), "Network error");
    ftp.LogOff();
    server.Join();
    EXPECT_EQ(stolen, "");
}

TEST(FtpTransfer, FileErrorsAndTheFinalReply) {
    test::TempDir dir;
    {  // writing the local file fails during a download
        ScriptedServer server(ActiveTransfer("data", "226 ok\r\n", nullptr));
        CFtpClient ftp;
        ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
        EXPECT_FALSE(ftp.Transfer("x", "/dev/full", false, true));
        EXPECT_EQ(ftp.Message(), "File error");
        ftp.LogOff();
    }
    {  // reading the local file fails during an upload (this file cannot be read at 0)
        ScriptedServer server(ActiveTransfer("", "226 ok\r\n", nullptr));
        CFtpClient ftp;
        ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
        EXPECT_FALSE(ftp.Transfer("x", "/proc/self/mem", false, false));
        EXPECT_EQ(ftp.Message(), "File error");
        ftp.LogOff();
    }
    {  // a folder is not sent at all: nothing reaches the server
        std::vector<std::string> got;
        ScriptedServer server(Answering({"230 in\r\n"}, &got));
        CFtpClient ftp;
        ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
        EXPECT_FALSE(ftp.Upload("x", dir.Path(), true));
        EXPECT_EQ(ftp.Message(), "Unable to open file on local machine");
        ftp.LogOff();
        server.Join();
        EXPECT_EQ(got, (std::vector<std::string>{"USER prouduser", "QUIT"}));
    }
    {  // the server refuses the file at the end
        test::WriteFile(dir.File("a.bin"), "abc");
        std::string received;
        ScriptedServer server(ActiveTransfer("", "451 disk full\r\n", &received));
        CFtpClient ftp;
        ASSERT_TRUE(DirectLogOn(ftp, server.Port()));
        EXPECT_FALSE(ftp.Upload("a.bin", dir.File("a.bin"), false));
        EXPECT_EQ(ftp.Message(), "451 disk full");
        ftp.LogOff();
        server.Join();
        EXPECT_EQ(received, "abc");
    }
}

// vsftpd on 127.0.0.1 with anonymous logon and uploads into a private folder, started by the
// helper that the command tests and the benchmark use too. Anonymous users whose password is
// on the banned list are refused: that is our wrong password. A missing vsftpd fails.
class VsftpdTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.File("root");
        std::filesystem::create_directories(root_ + "/pics");
        ASSERT_TRUE(server_.Start(
            {"/usr/bin/python3", VIGILARO_VSFTPD_HELPER, root_, "--ban", "wrong@password"},
            dir_.File("port")));
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            const std::string said = test::ReadFile(dir_.File("port"));
            if (said.rfind("PORT ", 0) == 0 && said.back() == '\n') {
                port_ = static_cast<uint16_t>(std::stoi(said.substr(5)));
            } else {
                usleep(50000);
            }
        }
        ASSERT_NE(port_, 0) << "vsftpd did not start (scripts/install-deps.sh installs it)";
    }

    bool LogOn(CFtpClient& ftp, const std::string& password = "guest@example.com") {
        ftp.SetTimeout(5000);
        return ftp.LogOn("ftp://127.0.0.1/", port_, "anonymous", password, "", "", "", "", 0, 0);
    }

    test::TempDir dir_;
    std::string root_;
    uint16_t port_ = 0;
    test::ChildProcess server_;
};

TEST_F(VsftpdTest, UploadsPassiveAndActiveDownloadsRenamesAndDeletes) {
    const std::string picture = test::RandomBytes(1024 * 1024 + 3, 3);
    test::WriteFile(dir_.File("cam.jpg"), picture);
    CFtpClient ftp;
    ASSERT_TRUE(LogOn(ftp)) << ftp.Message();
    ASSERT_TRUE(ftp.Command("CWD pics")) << ftp.Message();

    ASSERT_TRUE(ftp.Upload("passive.jpg", dir_.File("cam.jpg"), true)) << ftp.Message();
    ASSERT_TRUE(ftp.Upload("active.jpg", dir_.File("cam.jpg"), false)) << ftp.Message();
    EXPECT_TRUE(test::ReadFile(root_ + "/pics/passive.jpg") == picture);
    EXPECT_TRUE(test::ReadFile(root_ + "/pics/active.jpg") == picture);

    ASSERT_TRUE(ftp.Transfer("active.jpg", dir_.File("back.jpg"), true, true)) << ftp.Message();
    EXPECT_TRUE(test::ReadFile(dir_.File("back.jpg")) == picture);
    ASSERT_TRUE(ftp.Transfer("passive.jpg", dir_.File("back2.jpg"), false, true)) << ftp.Message();
    EXPECT_TRUE(test::ReadFile(dir_.File("back2.jpg")) == picture);

    // The upload under a temporary name, then the rename, as the transfer jobs do it.
    EXPECT_TRUE(ftp.Command("DELE passive.jpg")) << ftp.Message();
    EXPECT_FALSE(ftp.Command("RNFR active.jpg"));  // 350 asks for RNTO; only 2xx is success
    EXPECT_EQ(ftp.Message().substr(0, 3), "350");
    EXPECT_TRUE(ftp.Command("RNTO final.jpg")) << ftp.Message();
    EXPECT_FALSE(std::filesystem::exists(root_ + "/pics/passive.jpg"));
    EXPECT_TRUE(test::ReadFile(root_ + "/pics/final.jpg") == picture);

    EXPECT_FALSE(ftp.Command("DELE nothing.jpg"));
    EXPECT_EQ(ftp.Message().substr(0, 3), "550");
    EXPECT_FALSE(ftp.Command("CWD /no/such/folder"));
    EXPECT_EQ(ftp.Message().substr(0, 3), "550");
    EXPECT_FALSE(ftp.Transfer("missing.jpg", dir_.File("m.jpg"), true, true));
    EXPECT_EQ(ftp.Message().substr(0, 3), "550");
    ftp.LogOff();
    EXPECT_FALSE(ftp.Connected());
}

TEST_F(VsftpdTest, AWrongPasswordIsRefusedWithoutShowingIt) {
    CFtpClient ftp;
    EXPECT_FALSE(LogOn(ftp, "wrong@password"));
    EXPECT_EQ(ftp.Message().substr(0, 3), "530");
    EXPECT_EQ(ftp.Message().find("wrong@password"), std::string::npos);
    ftp.LogOff();
}

}  // namespace
}  // namespace vigilaro
