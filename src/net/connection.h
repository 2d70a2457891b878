#pragma once
// A byte stream to a peer, under the line reader and writer of the FTP and SMTP clients. TCP is
// the one kind today; a TLS layer can later wrap a TcpConnection behind the same interface.
// Every blocking call waits at most the connection's time-out.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.h"

namespace vigilaro {

inline constexpr int kDefaultNetTimeoutMs = 30000;

class Connection {
public:
    virtual ~Connection() = default;
    // Sends at most size bytes; the count sent (at least 1), or -1 on error or time-out.
    virtual ssize_t Send(const void* data, size_t size) = 0;
    // Receives at most size bytes; 0 when the peer has ended the stream, -1 on error or time-out.
    virtual ssize_t Receive(void* data, size_t size) = 0;
    // True when input is waiting or the stream has ended, within waitMs.
    virtual bool WaitReadable(int waitMs) = 0;

    // Sends everything, going on after short sends; false on error or time-out.
    bool SendAll(const void* data, size_t size);
};

// An IPv4 address and port, for the FTP data connection.
struct Endpoint {
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;
    std::string Dotted() const;
};

class TcpConnection : public Connection {
public:
    TcpConnection(UniqueFd fd, int timeoutMs);

    enum class OpenFailure { None, Resolve, Socket, Connect };
    // Resolves host (a dotted address or a name) and connects within timeoutMs. ipv4Only keeps to
    // IPv4, which the FTP PORT and PASV commands need. Null on failure, with the step that
    // failed in failure when given.
    static std::unique_ptr<TcpConnection> Open(const std::string& host, uint16_t port,
                                               int timeoutMs, bool ipv4Only,
                                               OpenFailure* failure = nullptr);
    // Connects to an IPv4 endpoint within timeoutMs.
    static std::unique_ptr<TcpConnection> Open(const Endpoint& to, int timeoutMs);

    ssize_t Send(const void* data, size_t size) override;
    ssize_t Receive(void* data, size_t size) override;
    bool WaitReadable(int waitMs) override;

    // Sends at most count bytes of fileFd from its current position, advancing it by what was
    // sent: the count sent, 0 at the end of the file, -1 when the socket failed or timed out,
    // -2 when the file could not be read (errno says why; EINVAL: the kernel cannot send this
    // kind of file directly).
    ssize_t SendFromFile(int fileFd, size_t count);

    void SetTimeout(int timeoutMs);
    // While corked, sends are gathered into full segments; uncorking (or closing) sends the
    // rest. Small writes of a bulk transfer then cost no more than large ones.
    void SetCorked(bool corked);
    // Sends then wait in the kernel for room instead of polling after each refusal; the
    // time-out becomes the socket's send time-out.
    bool UseBlockingSends();
    int Fd() const { return fd_.Get(); }
    // IPv4 addresses of the two ends; false when the socket is not IPv4 or cannot say.
    bool LocalEndpoint(Endpoint& out) const;
    bool PeerEndpoint(Endpoint& out) const;
    void ShutdownBoth();

private:
    UniqueFd fd_;
    int timeoutMs_;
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
