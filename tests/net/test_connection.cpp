// Deadlines of the shared connection code, seen through the FTP and SMTP clients: a peer that
// trickles its bytes, a name that does not resolve in time or addresses that swallow connects
// must not hold a client longer than the one deadline of a reply, a transfer or a connect.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "net/smtp.h"
#include "net_test_support.h"

namespace vigilaro {
namespace {

using test::PeerSide;
using test::ScriptedServer;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 300;
// Well above kTimeoutMs and well below what the trickles below would take to end.
constexpr auto kLimit = std::chrono::milliseconds(1500);

// Sends text a piece every intervalMs until it is out or the client has gone.
void Trickle(PeerSide& p, const std::string& text, size_t piece, int intervalMs) {
    for (size_t at = 0; at < text.size(); at += piece) {
        if (!p.Connection().SendAll(text.data() + at, std::min(piece, text.size() - at))) {
            return;
        }
        usleep(static_cast<useconds_t>(intervalMs) * 1000);
    }
}

TEST(Deadlines, ATrickledReplyEndsAtTheReplyDeadline) {
    // One line a byte at a time, and a reply of many lines each on time: about 3 s each.
    std::string manyLines;
    for (int i = 0; i < 100; ++i) {
        manyLines += "220-still greeting\r\n";
    }
    const struct {
        const char* what;
        std::string text;
        size_t piece;
    } cases[] = {
        {"one slow line", "220 " + std::string(150, 'w') + "\r\n", 1},
        {"many lines", manyLines + "220 ready\r\n", 20},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](PeerSide& p) { Trickle(p, c.text, c.piece, 20); });
        CFtpClient ftp;
        ftp.SetTimeout(kTimeoutMs);
        const auto start = Clock::now();
        EXPECT_FALSE(ftp.LogOn("127.0.0.1", server.Port(), "u", "p", "", "", "", "", 0, 0))
            << c.what;
        EXPECT_LT(Clock::now() - start, kLimit) << c.what;
        EXPECT_EQ(ftp.Message(), "Network error") << c.what;
        ftp.LogOff();
    }
    // The SMTP greeting, a byte at a time.
    ScriptedServer server(
        [](PeerSide& p) { Trickle(p, "220 " + std::string(150, 'm') + "\r\n", 1, 20); });
    CSmtp smtp;
    smtp.port = server.Port();
    smtp.timeoutMs = kTimeoutMs;
    const auto start = Clock::now();
    EXPECT_FALSE(smtp.Connect("127.0.0.1"));
    EXPECT_LT(Clock::now() - start, kLimit);
    smtp.Close();
}

TEST(Deadlines, ATransferKeepsTheSlowestRateOrFails) {
    test::TempDir dir;
    {  // a download of 150 bytes a byte at a time: 3 s
        ScriptedServer server(test::PassiveTransfer(
            [](PeerSide&, PeerSide& d) { Trickle(d, std::string(150, 'd'), 1, 20); },
            "226 sent\r\n"));
        CFtpClient ftp;
        ftp.SetTimeout(kTimeoutMs);
        ASSERT_TRUE(ftp.LogOn("127.0.0.1", server.Port(), "u", "p", "", "", "", "", 0, 0));
        const auto start = Clock::now();
        EXPECT_FALSE(ftp.Transfer("cam.jpg", dir.File("cam.jpg"), true, true));
        EXPECT_LT(Clock::now() - start, kLimit);
        EXPECT_EQ(ftp.Message(), "Network error");
        ftp.LogOff();
    }
    {  // an upload that the server takes steadily, but far below the rate asked for
        test::WriteFile(dir.File("clip.avi"), std::string(64 << 20, 'c'));
        ScriptedServer server(test::PassiveTransfer(
            [](PeerSide&, PeerSide& d) {
                std::string block(64 << 10, '\0');
                while (d.Connection().Receive(block.data(), block.size()) > 0) {
                    usleep(10000);
                }
            },
            "226 stored\r\n"));
        CFtpClient ftp;
        ftp.SetTimeout(kTimeoutMs);
        ftp.SetSlowestTransferRate(64 << 20);
        ASSERT_TRUE(ftp.LogOn("127.0.0.1", server.Port(), "u", "p", "", "", "", "", 0, 0));
        const auto start = Clock::now();
        EXPECT_FALSE(ftp.Upload("clip.avi", dir.File("clip.avi"), true));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(ftp.Message(), "Network error");
        ftp.LogOff();
    }
}

// A port on 127.0.0.1 where connects hang: its accept queue is full, so new connection
// requests are dropped, as by a host that has gone.
class Blackhole {
public:
    Blackhole() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int& f : fillers_) {
            f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        usleep(50000);
    }
    ~Blackhole() {
        for (int f : fillers_) {
            close(f);
        }
        close(listener_);
    }
    uint16_t port = 0;

private:
    int listener_ = -1;
    int fillers_[2] = {-1, -1};
};

// The addresses the test resolver gives for any name: 127.0.0.1 at each of these ports.
std::vector<uint16_t> resolvedPorts;

int ManyAddresses(const char*, const char*, const addrinfo* hints, addrinfo** result) {
    addrinfo numeric = *hints;
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo** tail = result;
    for (const uint16_t port : resolvedPorts) {
        addrinfo* one = nullptr;
        if (getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &numeric, &one) != 0) {
            return EAI_FAIL;
        }
        *tail = one;
        tail = &one->ai_next;
    }
    return 0;
}

int SlowResolver(const char*, const char*, const addrinfo*, addrinfo**) {
    sleep(3);
    return EAI_AGAIN;
}

TEST(Deadlines, AConnectTriesEveryAddressOfANameWithinOneDeadline) {
    Blackhole first;
    Blackhole second;
    Blackhole third;
    ScriptedServer server([](PeerSide& p) { p.Send("220 hi\r\n"); });
    const struct {
        std::vector<uint16_t> ports;
        bool connects;
    } cases[] = {
        // Each address gets its share of the deadline, so the third is still reached.
        {{first.port, second.port, server.Port()}, true},
        {{first.port, second.port, third.port}, false},
    };
    SetResolverForTests(ManyAddresses);
    for (const auto& c : cases) {
        resolvedPorts = c.ports;
        TcpConnection::OpenFailure failure = TcpConnection::OpenFailure::None;
        const auto start = Clock::now();
        auto connection = TcpConnection::Open("camera.example", 21, 900, false, &failure);
        const auto took = Clock::now() - start;
        EXPECT_EQ(connection != nullptr, c.connects);
        EXPECT_EQ(failure, c.connects ? TcpConnection::OpenFailure::None
                                      : TcpConnection::OpenFailure::Connect);
        EXPECT_LT(took, kLimit);  // one full time-out per address would take 1.8 s and more
    }
    // A name service that answers too late: the lookup counts against the same deadline.
    SetResolverForTests(SlowResolver);
    TcpConnection::OpenFailure failure = TcpConnection::OpenFailure::None;
    const auto start = Clock::now();
    EXPECT_EQ(TcpConnection::Open("camera.example", 21, kTimeoutMs, false, &failure), nullptr);
    EXPECT_LT(Clock::now() - start, kLimit);
    EXPECT_EQ(failure, TcpConnection::OpenFailure::Resolve);
    SetResolverForTests(nullptr);
}

}  // namespace
}  // namespace vigilaro
