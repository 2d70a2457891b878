#pragma once
// A byte stream to a peer, under the line reader and writer of the FTP and SMTP clients. TCP is
// the one kind today; a TLS layer can later wrap a TcpConnection behind the same interface.
//
// Two limits bound every blocking call. The time-out bounds each wait for the peer: a peer that
// sends or takes nothing for that long has failed. The deadline bounds a whole exchange (a
// reply, a line, a connect, a transfer), so a peer that trickles a byte now and then cannot
// stretch it: per-wait limits alone let one byte a second hold a client for hours.
//
// No peer can end the process: every send goes with MSG_NOSIGNAL, so none raises SIGPIPE.

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"

struct addrinfo;

namespace vigilaro {

inline constexpr int kDefaultNetTimeoutMs = 30000;

// The point in time by which an exchange must be done.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    static Deadline Never() { return Deadline(Clock::time_point::max()); }
    // Further than about three years ahead counts as never.
    static Deadline In(int64_t ms);
    static Deadline At(Clock::time_point at) { return Deadline(at); }

    Deadline Earlier(Deadline other) const { return at_ < other.at_ ? *this : other; }
    bool Passed() const { return at_ != Clock::time_point::max() && Clock::now() >= at_; }
    // Milliseconds left, rounded up, 0 once passed, at most capMs.
    int LeftMs(int capMs = INT_MAX) const;
    Clock::time_point When() const { return at_; }

private:
    explicit Deadline(Clock::time_point at) : at_(at) {}
    Clock::time_point at_;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Sends at most size bytes; the count sent (at least 1), or -1 on error, time-out or a
    // passed deadline.
    virtual ssize_t Send(const void* data, size_t size) = 0;
    // Receives at most size bytes; 0 when the peer has ended the stream, -1 on error, time-out
    // or a passed deadline.
    virtual ssize_t Receive(void* data, size_t size) = 0;
    // True when input is waiting or the stream has ended, within waitMs.
    virtual bool WaitReadable(int waitMs) = 0;

    // Sends everything, going on after short sends; false on error, time-out or deadline.
    bool SendAll(const void* data, size_t size);

    // The longest one wait for the peer may last (a layer over another connection passes
    // these on to it).
    virtual void SetTimeout(int timeoutMs) { timeoutMs_ = timeoutMs > 0 ? timeoutMs : 1; }
    int Timeout() const { return timeoutMs_; }
    // Everything from now on fails once deadline has passed; Never() lifts it.
    virtual void SetDeadline(Deadline deadline) { deadline_ = deadline; }
    Deadline CurrentDeadline() const { return deadline_; }

protected:
    // How long the next wait may last: the time-out, cut short by the deadline; 0 once the
    // deadline has passed.
    int NextWaitMs() const { return deadline_.LeftMs(timeoutMs_); }

private:
    int timeoutMs_ = kDefaultNetTimeoutMs;
    Deadline deadline_ = Deadline::Never();
};

// An IPv4 address and port, for the FTP data connection.
struct Endpoint {
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;
    std::string Dotted() const;
};

// One address to connect to, as name resolution gives it.
struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int Family() const { return address.ss_family; }
};

// The addresses of host (a dotted address or a name) for port, by deadline. getaddrinfo has no
// time-out of its own, so a name is resolved on a thread of its own that is left to finish by
// itself when the deadline passes first; its result is then dropped. A numeric address needs
// no thread. ipv4Only keeps to IPv4.
bool ResolveHost(const std::string& host, uint16_t port, bool ipv4Only, Deadline deadline,
                 std::vector<SocketAddress>& out);
// Tests put a slow resolver in getaddrinfo's place; null puts getaddrinfo back.
using ResolverFunction = int (*)(const char* host, const char* service, const addrinfo* hints,
                                 addrinfo** result);
void SetResolverForTests(ResolverFunction resolver);

class TcpConnection : public Connection {
public:
    TcpConnection(UniqueFd fd, int timeoutMs);

    enum class OpenFailure { None, Resolve, Socket, Connect };
    // Resolves host (a dotted address or a name) and connects, trying each of its addresses,
    // all within the one deadline timeoutMs from now. ipv4Only keeps to IPv4, which the FTP
    // PORT and PASV commands need. Null on failure, with the step that failed in failure when
    // given.
    static std::unique_ptr<TcpConnection> Open(const std::string& host, uint16_t port,
                                               int timeoutMs, bool ipv4Only,
                                               OpenFailure* failure = nullptr);
    // Connects to an IPv4 endpoint within timeoutMs.
    static std::unique_ptr<TcpConnection> Open(const Endpoint& to, int timeoutMs);
    // Tries the addresses in turn until one connects, all by deadline. Each try gets an equal
    // share of what is left, so one address that swallows connects leaves time for the next.
    // The connection waits at most timeoutMs per wait afterwards.
    static std::unique_ptr<TcpConnection> ConnectAny(const std::vector<SocketAddress>& addresses,
                                                     Deadline deadline, int timeoutMs,
                                                     OpenFailure* failure = nullptr);

    ssize_t Send(const void* data, size_t size) override;
    ssize_t Receive(void* data, size_t size) override;
    bool WaitReadable(int waitMs) override;

    // While corked, sends are gathered into full segments; uncorking (or closing) sends the
    // rest. Small writes of a bulk transfer then cost no more than large ones.
    void SetCorked(bool corked);
    // Sends then wait in the kernel for room instead of polling after each refusal; each
    // such wait still ends at the time-out and the deadline.
    bool UseBlockingSends();
    int Fd() const { return fd_.Get(); }
    // IPv4 addresses of the two ends; false when the socket is not IPv4 or cannot say.
    bool LocalEndpoint(Endpoint& out) const;
    bool PeerEndpoint(Endpoint& out) const;
    void ShutdownBoth();
    // Closes with a reset instead of an orderly end, so the peer cannot take what it got for
    // the whole stream (an upload cut short must not look complete to the server).
    void Abort();

private:
    // Before a send that may block: the wait it may last set as the socket's send time-out;
    // false when the deadline has passed.
    bool PrepareBlockingWait();

    UniqueFd fd_;
    bool blockingSends_ = false;
    int sendTimeoutSetMs_ = -1;  // the socket's send time-out as last set
};

// A listening IPv4 socket for the FTP active mode.
class TcpListener {
public:
    // Listens on the given local address, any free port, with a backlog of 5.
    bool Listen(uint32_t localAddress);
    bool LocalEndpoint(Endpoint& out) const;
    // Waits at most timeoutMs for one peer.
    std::unique_ptr<TcpConnection> Accept(int timeoutMs);

private:
    UniqueFd fd_;
};

// Waits at most timeoutMs until fd is ready for the events; false on time-out or error.
bool PollFd(int fd, short events, int timeoutMs);

}  // namespace vigilaro
