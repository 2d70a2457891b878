/*
 * TCP client and listener over POSIX sockets in which every wait is bounded. Sockets are created
 * non-blocking, and each wait is a poll with the time left, so a silent peer holds the caller only
 * until its deadline. Open resolves the host under one Deadline: a numeric address is converted
 * directly, and a name is looked up on a detached thread that the caller may stop waiting for.
 * ConnectAny then tries the addresses in turn, sharing out the time left. TcpConnection sends and
 * receives against its own deadline and can switch sends to kernel-blocking with a send time-out.
 */
#include "net/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace vigilaro {

Deadline Deadline::In(int64_t ms) {
    // Waits of 10^11 ms and more are taken as no deadline at all, so LeftMs returns its cap for
    // them.
    constexpr int64_t kFarMs = int64_t{100000} * 1000 * 1000;
    if (ms >= kFarMs) {
        return Never();
    }
    return Deadline(Clock::now() + std::chrono::milliseconds(ms));
}

int Deadline::LeftMs(int capMs) const {
    if (at_ == Clock::time_point::max()) {
        // No deadline: the caller's cap is the whole wait.
        return capMs;
    }
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so a wait never ends just before the deadline and leaves a 0 ms remainder.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // 1.2 ms left gives 2; anything above capMs gives capMs.
    return ms < capMs ? static_cast<int>(ms) : capMs;
}

bool PollFd(int fd, short events, int timeoutMs) {
    // One deadline for the whole call, so a poll interrupted by a signal retries with only the
    // time left, not the full time-out again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative time left becomes 0, a poll that only checks, since a negative poll time-out
        // would wait without end.
        const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r > 0) {
            // Any reported event counts as ready, errors and hang-ups included.
            return true;
        }
        if (r == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool Connection::SendAll(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = Send(p, size);
        // Send returns -1 on time-out or error, so a stalled peer ends the loop instead of keeping
        // it spinning.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Endpoint::Dotted() const {
    // address is in host order, most significant byte first: 0x7F000001 gives 127.0.0.1.
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

namespace {

// Sockets stay non-blocking; every wait is a poll with the time-out, so a dead peer cannot
// hold the caller longer than that.
UniqueFd NewSocket(int family) {
    // Non-blocking and close-on-exec are set in the same call that creates the socket; on failure
    // the fd is invalid, which callers check.
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    return fd;
}

bool FinishConnect(int fd, const sockaddr* addr, socklen_t len, int waitMs) {
    // A non-blocking connect normally returns EINPROGRESS. Completion shows as the socket turning
    // writable, and SO_ERROR then holds the outcome.
    if (::connect(fd, addr, len) == 0) {
        return true;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return false;
    }
    // With no time left, it fails without waiting.
    if (waitMs <= 0 || !PollFd(fd, POLLOUT, waitMs)) {
        return false;
    }
    int err = 0;
    socklen_t errLen = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
}

// Loaded atomically by each lookup, so a test can change it while another thread resolves.
std::atomic<ResolverFunction> resolverForTests{nullptr};

// One name resolution, shared by the caller and the thread that runs it: whichever lets go
// last frees it, so a caller that stops waiting leaves nothing behind.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Stays EAI_SYSTEM until the thread stores the real result.
    int result = EAI_SYSTEM;
    addrinfo* list = nullptr;
    ~Resolution() {
        if (list) {
            ::freeaddrinfo(list);
        }
    }
};

bool EndpointOf(const sockaddr_storage& ss, Endpoint& out) {
    // Only IPv4 addresses fit an Endpoint; any other family gives false.
    if (ss.ss_family != AF_INET) {
        return false;
    }
    sockaddr_in sin{};
    std::memcpy(&sin, &ss, sizeof sin);
    out.address = ntohl(sin.sin_addr.s_addr);
    out.port = ntohs(sin.sin_port);
    return true;
}

sockaddr_in SockaddrOf(uint32_t address, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(address);
    sin.sin_port = htons(port);
    return sin;
}

}  // namespace

bool ResolveHost(const std::string& host, uint16_t port, bool ipv4Only, Deadline deadline,
                 std::vector<SocketAddress>& out) {
    // Cleared first, so on every failure out is empty.
    out.clear();
    if (host.empty()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(port);
    const auto take = [&out](const addrinfo* list) {
        for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
            // Entries longer than the storage are skipped rather than cut short.
            if (ai->ai_addrlen <= sizeof(sockaddr_storage)) {
                SocketAddress a;
                std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
                a.length = ai->ai_addrlen;
                out.push_back(a);
            }
        }
        return !out.empty();
    };
    // A numeric address is converted at once, without asking any name service.
    addrinfo numeric = hints;
    numeric.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, &found) == 0) {
        const bool ok = take(found);
        ::freeaddrinfo(found);
        return ok;
    }
    ResolverFunction resolver = resolverForTests.load();
    if (!resolver) {
        resolver = ::getaddrinfo;
    }
    auto resolution = std::make_shared<Resolution>();
    try {
        // host, service and hints are captured by value because the thread may outlive this call.
        // The Resolution, with its address list, is freed by whichever side drops it last.
        std::thread([resolution, resolver, host, service, hints] {
            addrinfo* list = nullptr;
            const int result = resolver(host.c_str(), service.c_str(), &hints, &list);
            const std::lock_guard lock(resolution->mutex);
            resolution->result = result;
            resolution->list = list;
            resolution->finished = true;
            resolution->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread to be had: as good as a failed lookup
    }
    std::unique_lock lock(resolution->mutex);
    // Waits only until the deadline; on time-out the thread finishes later and its result goes
    // away with the last reference.
    if (!resolution->done.wait_until(lock, deadline.When(),
                                     [&resolution] { return resolution->finished; })) {
        return false;
    }
    // Read under the lock after finished was set, so result and list are both the thread's.
    return resolution->result == 0 && take(resolution->list);
}

void SetResolverForTests(ResolverFunction resolver) {
    resolverForTests.store(resolver);
}

TcpConnection::TcpConnection(UniqueFd fd, int timeoutMs) : fd_(std::move(fd)) {
    SetTimeout(timeoutMs);
    // Turns off Nagle's delay so short protocol lines leave at once; a failure here is ignored.
    const int one = 1;
    ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<TcpConnection> TcpConnection::Open(const std::string& host, uint16_t port,
                                                   int timeoutMs, bool ipv4Only,
                                                   OpenFailure* failure) {
    OpenFailure scratch = OpenFailure::None;
    // Callers that pass no failure pointer get a local to write to.
    OpenFailure& why = failure ? *failure : scratch;
    // Stays Resolve if the lookup fails; ConnectAny overwrites it otherwise.
    why = OpenFailure::Resolve;
    // One deadline for the lookup and every address.
    const Deadline deadline = Deadline::In(timeoutMs);
    std::vector<SocketAddress> addresses;
    if (!ResolveHost(host, port, ipv4Only, deadline, addresses)) {
        return nullptr;
    }
    return ConnectAny(addresses, deadline, timeoutMs, &why);
}

std::unique_ptr<TcpConnection> TcpConnection::ConnectAny(
    const std::vector<SocketAddress>& addresses, Deadline deadline, int timeoutMs,
    OpenFailure* failure) {
    OpenFailure scratch = OpenFailure::None;
    OpenFailure& why = failure ? *failure : scratch;
    why = OpenFailure::Connect;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const int left = deadline.LeftMs();
        if (left <= 0) {
            // Deadline passed: the reason stays what the last address attempt left.
            break;
        }
        const SocketAddress& a = addresses[i];
        UniqueFd fd = NewSocket(a.Family());
        if (!fd.Valid()) {
            why = OpenFailure::Socket;
            continue;
        }
        // An even share of the time left over the addresses not yet tried. 9000 ms and 3 addresses
        // give the first one 3000 ms, and time that a quick failure leaves unused passes on. With
        // fewer milliseconds left than addresses, the share is 0 and this address gets all the
        // rest.
        const int share = left / static_cast<int>(addresses.size() - i);
        if (FinishConnect(fd.Get(), reinterpret_cast<const sockaddr*>(&a.address), a.length,
                          share > 0 ? share : left)) {
            why = OpenFailure::None;
            return std::make_unique<TcpConnection>(std::move(fd), timeoutMs);
        }
        // A later connect failure replaces an earlier Socket failure, so the reason given is the
        // last address's.
        why = OpenFailure::Connect;
    }
    return nullptr;
}

std::unique_ptr<TcpConnection> TcpConnection::Open(const Endpoint& to, int timeoutMs) {
    SocketAddress a;
    const sockaddr_in sin = SockaddrOf(to.address, to.port);
    std::memcpy(&a.address, &sin, sizeof sin);
    a.length = sizeof sin;
    // IPv4 only; a single address, so it gets the whole time-out.
    return ConnectAny({a}, Deadline::In(timeoutMs), timeoutMs);
}

bool TcpConnection::PrepareBlockingWait() {
    const int waitMs = NextWaitMs();
    if (waitMs <= 0) {
        // No time left: fails as a timed-out send would, with errno set to match.
        errno = ETIMEDOUT;
        return false;
    }
    // Set only when the wait changed, which saves a system call on each send: 2500 ms becomes 2 s
    // and 500000 us.
    if (waitMs != sendTimeoutSetMs_) {
        timeval tv{};
        tv.tv_sec = waitMs / 1000;
        tv.tv_usec = (waitMs % 1000) * 1000;
        if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
            return false;
        }
        sendTimeoutSetMs_ = waitMs;
    }
    return true;
}

ssize_t TcpConnection::Send(const void* data, size_t size) {
    for (;;) {
        // Blocking sends wait in the kernel for at most the SO_SNDTIMEO set here; non-blocking
        // ones check the deadline and poll below.
        if (blockingSends_ ? !PrepareBlockingWait() : CurrentDeadline().Passed()) {
            return -1;
        }
        // MSG_NOSIGNAL: a closed peer gives EPIPE instead of a SIGPIPE, which by default ends the
        // process.
        const ssize_t n = ::send(fd_.Get(), data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            // Zero bytes sent from a non-empty buffer counts as failure, so SendAll cannot loop on
            // it; an empty send returns 0.
            return n > 0 || size == 0 ? n : -1;
        }
        if (errno == EINTR) {
            continue;
        }
        // A blocking send that gave up has used its wait already.
        if (blockingSends_ || (errno != EAGAIN && errno != EWOULDBLOCK) ||
            !PollFd(fd_.Get(), POLLOUT, NextWaitMs())) {
            return -1;
        }
    }
}

ssize_t TcpConnection::Receive(void* data, size_t size) {
    for (;;) {
        if (CurrentDeadline().Passed()) {
            return -1;
        }
        // Never blocks in the kernel, also when sends do: every wait is the poll below.
        const ssize_t n = ::recv(fd_.Get(), data, size, MSG_DONTWAIT);
        if (n >= 0) {
            // 0 means the peer closed its side, and it is returned as is.
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !PollFd(fd_.Get(), POLLIN, NextWaitMs())) {
            return -1;
        }
    }
}

bool TcpConnection::WaitReadable(int waitMs) {
    return PollFd(fd_.Get(), POLLIN, waitMs);
}

bool TcpConnection::UseBlockingSends() {
    const int flags = ::fcntl(fd_.Get(), F_GETFL);
    // If either fcntl fails, sends stay non-blocking and false is returned. Receive is unaffected,
    // since it passes MSG_DONTWAIT.
    blockingSends_ = flags >= 0 && ::fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
    return blockingSends_;
}

void TcpConnection::SetCorked(bool corked) {
    // While TCP_CORK is set the kernel holds partial segments, so pieces written one after another
    // leave as full segments once it is cleared.
    const int value = corked ? 1 : 0;
    ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool TcpConnection::LocalEndpoint(Endpoint& out) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    return ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
           EndpointOf(ss, out);
}

bool TcpConnection::PeerEndpoint(Endpoint& out) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    return ::getpeername(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
           EndpointOf(ss, out);
}

void TcpConnection::ShutdownBoth() {
    ::shutdown(fd_.Get(), SHUT_RDWR);
}

void TcpConnection::Abort() {
    // Linger on with zero time: closing discards unsent data and resets the connection instead of
    // closing it in order.
    const linger now{1, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    fd_.Reset();
}

bool TcpListener::Listen(uint32_t localAddress) {
    // Port 0 lets the system pick a free port, which LocalEndpoint reports; up to 5 pending
    // connections can queue.
    fd_ = NewSocket(AF_INET);
    const sockaddr_in sin = SockaddrOf(localAddress, 0);
    return fd_.Valid() &&
           ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0 &&
           ::listen(fd_.Get(), 5) == 0;
}

bool TcpListener::LocalEndpoint(Endpoint& out) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    return ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
           EndpointOf(ss, out);
}

std::unique_ptr<TcpConnection> TcpListener::Accept(int timeoutMs) {
    if (!fd_.Valid() || !PollFd(fd_.Get(), POLLIN, timeoutMs)) {
        return nullptr;
    }
    // The accepted socket is non-blocking like the rest, and the accept time-out also becomes the
    // connection's time-out.
    UniqueFd fd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid()) {
        return nullptr;
    }
    return std::make_unique<TcpConnection>(std::move(fd), timeoutMs);
}

}  // namespace vigilaro
