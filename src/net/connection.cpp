#include "net/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vigilaro {

bool PollFd(int fd, short events, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r > 0) {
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
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Endpoint::Dotted() const {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

namespace {

// Sockets stay non-blocking; every wait is a poll with the time-out, so a dead peer cannot
// hold the caller longer than that.
UniqueFd NewSocket(int family) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    return fd;
}

bool FinishConnect(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
    if (::connect(fd, addr, len) == 0) {
        return true;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return false;
    }
    if (!PollFd(fd, POLLOUT, timeoutMs)) {
        return false;
    }
    int err = 0;
    socklen_t errLen = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
}

bool EndpointOf(const sockaddr_storage& ss, Endpoint& out) {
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

TcpConnection::TcpConnection(UniqueFd fd, int timeoutMs)
    : fd_(std::move(fd)), timeoutMs_(timeoutMs) {
    const int one = 1;
    ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<TcpConnection> TcpConnection::Open(const std::string& host, uint16_t port,
                                                   int timeoutMs, bool ipv4Only,
                                                   OpenFailure* failure) {
    OpenFailure scratch = OpenFailure::None;
    OpenFailure& why = failure ? *failure : scratch;
    why = OpenFailure::Resolve;
    addrinfo hints{};
    hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        return nullptr;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        UniqueFd fd = NewSocket(ai->ai_family);
        if (!fd.Valid()) {
            why = OpenFailure::Socket;
            continue;
        }
        if (FinishConnect(fd.Get(), ai->ai_addr, ai->ai_addrlen, timeoutMs)) {
            why = OpenFailure::None;
            return std::make_unique<TcpConnection>(std::move(fd), timeoutMs);
        }
        why = OpenFailure::Connect;
    }
    return nullptr;
}

std::unique_ptr<TcpConnection> TcpConnection::Open(const Endpoint& to, int timeoutMs) {
    UniqueFd fd = NewSocket(AF_INET);
    const sockaddr_in sin = SockaddrOf(to.address, to.port);
    if (!fd.Valid() ||
        !FinishConnect(fd.Get(), reinterpret_cast<const sockaddr*>(&sin), sizeof sin, timeoutMs)) {
        return nullptr;
    }
    return std::make_unique<TcpConnection>(std::move(fd), timeoutMs);
}

ssize_t TcpConnection::Send(const void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd_.Get(), data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            return n > 0 || size == 0 ? n : -1;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !PollFd(fd_.Get(), POLLOUT, timeoutMs_)) {
            return -1;
        }
    }
}

ssize_t TcpConnection::Receive(void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd_.Get(), data, size, 0);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !PollFd(fd_.Get(), POLLIN, timeoutMs_)) {
            return -1;
        }
    }
}

ssize_t TcpConnection::SendFromFile(int fileFd, size_t count) {
    for (;;) {
        const ssize_t n = ::sendfile(fd_.Get(), fileFd, nullptr, count);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!PollFd(fd_.Get(), POLLOUT, timeoutMs_)) {
                return -1;
            }
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ETIMEDOUT) {
            return -1;
        }
        return -2;
    }
}

bool TcpConnection::WaitReadable(int waitMs) {
    return PollFd(fd_.Get(), POLLIN, waitMs);
}

void TcpConnection::SetTimeout(int timeoutMs) {
    timeoutMs_ = timeoutMs;
}

bool TcpConnection::UseBlockingSends() {
    const int flags = ::fcntl(fd_.Get(), F_GETFL);
    timeval tv{};
    tv.tv_sec = timeoutMs_ / 1000;
    tv.tv_usec = (timeoutMs_ % 1000) * 1000;
    return flags >= 0 && ::fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0 &&
           ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

void TcpConnection::SetCorked(bool corked) {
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

bool TcpListener::Listen(uint32_t localAddress) {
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
    UniqueFd fd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid()) {
        return nullptr;
    }
    return std::make_unique<TcpConnection>(std::move(fd), timeoutMs);
}

}  // namespace vigilaro
