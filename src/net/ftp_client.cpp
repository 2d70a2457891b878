#include "net/ftp_client.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/log.h"

namespace vigilaro {

namespace {

constexpr int kMaxReplyLines = 1000;

constexpr int L = -1;  // logged on
constexpr int E = -2;  // error

// Triples (command number, next position after 2xx, next position after 3xx) per logon type.
constexpr std::array<std::array<int, 18>, 9> kLogonTable = {{
    {0, L, 3, 1, L, 6, 2, L, E},
    {3, 6, 3, 4, 6, E, 5, E, 9, 0, L, 12, 1, L, 15, 2, L, E},
    {3, 6, 3, 4, 6, E, 6, L, 9, 1, L, 12, 2, L, E},
    {7, 3, 3, 0, L, 6, 1, L, 9, 2, L, E},
    {3, 6, 3, 4, 6, E, 0, L, 9, 1, L, 12, 2, L, E},
    {6, L, 3, 1, L, 6, 2, L, E},
    {8, 6, 3, 4, 6, E, 0, L, 9, 1, L, 12, 2, L, E},
    {9, E, 3, 1, L, 6, 2, L, E},
    {10, L, 3, 11, L, 6, 2, L, E},
}};

// The decimal value of the leading digits after leading white space; 0 when there are none.
long LeadingNumber(const std::string& text, size_t from = 0) {
    size_t i = from;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value < 100000000) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return value;
}

}  // namespace

bool ParseFtpSecurity(const std::string& text, FtpSecurity& out) {
    if (text == "none") {
        out = FtpSecurity::None;
    } else if (text == "explicit") {
        out = FtpSecurity::Explicit;
    } else if (text == "implicit") {
        out = FtpSecurity::Implicit;
    } else {
        return false;
    }
    return true;
}

std::string FtpHostName(const std::string& setting) {
    std::string host = setting;
    if (host.size() >= 6) {
        std::string head = host.substr(0, 6);
        for (char& c : head) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (head == "ftp://") {
            host.erase(0, 6);
        }
    }
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    return host;
}

CFtpClient::CFtpClient() = default;

CFtpClient::~CFtpClient() {
    CloseControlConnection();
}

void CFtpClient::SetSecurity(FtpSecurity security, std::vector<std::string> trustedFingerprints) {
    security_ = security;
    trustedFingerprints_ = std::move(trustedFingerprints);
}

std::string CFtpClient::TlsDescription() const {
    return controlTls_ ? controlTls_->Version() + " " + controlTls_->Cipher() : std::string();
}

void CFtpClient::SetTransferBlockSize(size_t bytes) {
    blockSize_ = std::clamp<size_t>(bytes, 512, 1024 * 1024);
}

void CFtpClient::SetSlowestTransferRate(size_t bytesPerSecond) {
    slowestRate_ = std::max<size_t>(bytesPerSecond, 1);
}

void CFtpClient::SetTimeout(int timeoutMs) {
    timeoutMs_ = timeoutMs > 0 ? timeoutMs : kDefaultNetTimeoutMs;
    if (control_) {
        control_->SetTimeout(timeoutMs_);
    }
}

void CFtpClient::Abandon() {
    const std::lock_guard<std::mutex> g(socketsLock_);
    abandoned_ = true;
    // A shut-down socket wakes every wait on it, also a send blocked in the kernel.
    for (const int fd : {controlFd_, dataFd_}) {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

bool CFtpClient::Abandoned() {
    const std::lock_guard<std::mutex> g(socketsLock_);
    return abandoned_;
}

void CFtpClient::SetControlFd(int fd) {
    const std::lock_guard<std::mutex> g(socketsLock_);
    controlFd_ = fd;
    if (abandoned_ && fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void CFtpClient::SetDataFd(int fd) {
    const std::lock_guard<std::mutex> g(socketsLock_);
    dataFd_ = fd;
    if (abandoned_ && fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

bool CFtpClient::OpenControlConnection(const std::string& host, int port) {
    CloseControlConnection();
    message_ = "Unable to connect to server";
    if (port < 1 || port > 65535 || Abandoned()) {
        return false;
    }
    TcpConnection::OpenFailure failure = TcpConnection::OpenFailure::None;
    controlPlain_ =
        TcpConnection::Open(host, static_cast<uint16_t>(port), timeoutMs_, true, &failure);
    if (!controlPlain_) {
        if (failure == TcpConnection::OpenFailure::Socket) {
            message_ = "Unable to create socket";
        }
        LogDebug(LogCategory::Net, "ftp: no connection to " + host + ":" + std::to_string(port));
        return false;
    }
    control_ = controlTcp_ = controlPlain_.get();
    tlsHost_ = host;
    SetControlFd(controlTcp_->Fd());
    reader_ = std::make_unique<LineReader>(*control_, kBufferSize);
    writer_ = std::make_unique<LineWriter>(*control_, kBufferSize);
    sizeUnsupported_ = false;
    return true;
}

bool CFtpClient::StartControlTls() {
    writer_.reset();
    reader_.reset();
    TlsOptions options;
    options.hostName = tlsHost_;
    options.trustedFingerprints = trustedFingerprints_;
    options.settingsSection = "ftp";
    controlTls_ = TlsConnection::Start(std::move(controlPlain_), options, tlsOutcome_);
    const TlsOutcome& outcome = tlsOutcome_;
    if (!controlTls_) {
        // The TCP connection went with the failed handshake.
        SetControlFd(-1);
        control_ = nullptr;
        controlTcp_ = nullptr;
        message_ = outcome.message;
        return false;
    }
    control_ = controlTls_.get();
    LogDebug(LogCategory::Net, "ftp: " + TlsDescription() + " with " + tlsHost_);
    reader_ = std::make_unique<LineReader>(*control_, kBufferSize);
    writer_ = std::make_unique<LineWriter>(*control_, kBufferSize);
    return true;
}

bool CFtpClient::NegotiateTls() {
    if (!WriteLine("AUTH TLS") || !ReadReply()) {
        return false;
    }
    if (replyClass_ != 2) {
        message_ = "The server " + tlsHost_ + " refused TLS (" + message_ +
                   "), so nothing is sent unencrypted (security = \"none\" in the [ftp] section "
                   "of vigilaro.toml allows it)";
        LogWarning(LogCategory::Net, "ftp: " + message_);
        return false;
    }
    // Anything after the answer was sent before TLS and could be a forger's: it is not read as
    // a reply in TLS.
    if (reader_->HasBuffered() || control_->WaitReadable(0)) {
        message_ =
            "The server sent more than its answer to AUTH TLS; the connection is not trusted";
        LogWarning(LogCategory::Net, "ftp: " + message_);
        return false;
    }
    return StartControlTls();
}

std::unique_ptr<TlsConnection> CFtpClient::StartDataTls(std::unique_ptr<TcpConnection> data) {
    TlsOptions options;
    options.hostName = tlsHost_;
    options.trustedFingerprints = trustedFingerprints_;
    options.settingsSection = "ftp";
    options.resumeFrom = controlTls_.get();
    std::unique_ptr<TlsConnection> tls =
        TlsConnection::Start(std::move(data), options, tlsOutcome_);
    if (!tls) {
        message_ = tlsOutcome_.message;
    }
    return tls;
}

void CFtpClient::CloseControlConnection() {
    SetControlFd(-1);
    writer_.reset();
    reader_.reset();
    if (controlTls_) {
        controlTls_->Shutdown();
    }
    control_ = nullptr;
    controlTcp_ = nullptr;
    controlTls_.reset();
    controlPlain_.reset();
}

bool CFtpClient::ReadLine() {
    if (!reader_ || !reader_->ReadLine(line_)) {
        message_ = "Network error";
        return false;
    }
    message_ = mask_.Apply(line_);
    if (!line_.empty()) {
        const int digit = static_cast<unsigned char>(line_[0]) - '0';
        replyClass_ = digit;
    }
    return true;
}

bool CFtpClient::ReadReply() {
    // The whole reply, every line of it, by one deadline.
    if (control_) {
        control_->SetDeadline(Deadline::In(timeoutMs_));
    }
    if (!ReadLine()) {
        return false;
    }
    if (line_.size() < 4 || line_[3] != '-') {
        return true;
    }
    const long number = LeadingNumber(line_);
    // A reply that never ends is a broken server, not a reply.
    for (int lines = 0;; ++lines) {
        if (lines > kMaxReplyLines) {
            message_ = "Network error";
            return false;
        }
        if (!ReadLine()) {
            return false;
        }
        if (line_.size() >= 4 && line_[3] == ' ' && LeadingNumber(line_) == number) {
            return true;
        }
    }
}

bool CFtpClient::WriteLine(const std::string& text) {
    // A line break inside a value (a user name, a file name) would smuggle in a command of its
    // own, so such a text is never sent.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        message_ = "Invalid character in command";
        return false;
    }
    message_ = "Network error";
    if (!writer_) {
        return false;
    }
    control_->SetDeadline(Deadline::In(timeoutMs_));
    // A reply that came after we stopped waiting for it would be taken for the answer to this
    // command: what has come unasked is dropped (up to a limit, against a flood).
    reader_->DiscardBuffered();
    char late[512];
    for (int i = 0; i < 128 && control_->WaitReadable(0); ++i) {
        if (control_->Receive(late, sizeof late) <= 0) {
            break;
        }
    }
    return writer_->Write(text) && writer_->Write("\r\n") && writer_->Flush();
}

bool CFtpClient::Command(const std::string& text) {
    if (!text.empty() && !WriteLine(text)) {
        return false;
    }
    return ReadReply() && replyClass_ == 2;
}

bool CFtpClient::LogOn(const std::string& hostName, int hostPort, const std::string& user,
                       const std::string& password, const std::string& account,
                       const std::string& firewallHost, const std::string& firewallUser,
                       const std::string& firewallPassword, int firewallPort, int logonType) {
    tlsOutcome_ = TlsOutcome();
    if (logonType < 0 || logonType > 8) {
        message_ = "Logon failed";
        return false;
    }
    // A server may echo a password in a reply; user and account names are no secrets.
    mask_.Clear();
    mask_.Add(password);
    mask_.Add(firewallPassword);
    std::string host = FtpHostName(hostName);
    const std::string connectHost = logonType == 0 ? host : FtpHostName(firewallHost);
    const int connectPort = logonType == 0 ? hostPort : firewallPort;
    if (hostPort != 21) {
        host += ":" + std::to_string(hostPort);
    }
    const int port = security_ == FtpSecurity::Implicit && connectPort == 21 ? 990 : connectPort;
    if (!OpenControlConnection(connectHost, port)) {
        return false;
    }
    if (security_ == FtpSecurity::Implicit && !StartControlTls()) {
        return false;
    }
    if (!Command("")) {
        return false;
    }
    if (security_ == FtpSecurity::Explicit && !NegotiateTls()) {
        return false;
    }
    // The data connections are protected as well: without it the files would go in the clear.
    if (security_ != FtpSecurity::None && (!Command("PBSZ 0") || !Command("PROT P"))) {
        return false;
    }
    const std::array<std::string, 12> commands = {
        "USER " + user,
        "PASS " + password,
        "ACCT " + account,
        "USER " + firewallUser,
        "PASS " + firewallPassword,
        "SITE " + host,
        "USER " + user + "@" + host,
        "OPEN " + host,
        "USER " + firewallUser + "@" + host,
        "USER " + user + "@" + host + " " + firewallUser,
        "USER " + user + "@" + firewallUser + "@" + host,
        "PASS " + password + "@" + firewallPassword,
    };
    const auto& row = kLogonTable[static_cast<size_t>(logonType)];
    int position = 0;
    for (;;) {
        const int command = row[static_cast<size_t>(position)];
        if (!WriteLine(commands[static_cast<size_t>(command)]) || !ReadReply()) {
            return false;
        }
        if (replyClass_ != 2 && replyClass_ != 3) {
            return false;
        }
        const int next = row[static_cast<size_t>(position + (replyClass_ == 2 ? 1 : 2))];
        if (next == L) {
            return true;
        }
        if (next == E) {
            message_ = "Logon failed";
            return false;
        }
        position = next;
    }
}

bool CFtpClient::OpenPassiveData(Endpoint& server) {
    if (!Command("PASV")) {
        return false;
    }
    const size_t open = line_.find('(');
    const size_t close = line_.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    const std::string inner = line_.substr(open + 1, close - open - 1);
    const size_t last = inner.rfind(',');
    if (last == std::string::npos || last == 0) {
        return false;
    }
    const size_t before = inner.rfind(',', last - 1);
    if (before == std::string::npos) {
        return false;
    }
    const long high = LeadingNumber(inner, before + 1);
    const long low = LeadingNumber(inner, last + 1);
    // The data connection goes to the server we are talking to; the address in the reply is
    // not trusted, so a server cannot send our data to a third host.
    message_ = "Network error";
    if (!controlTcp_->PeerEndpoint(server)) {
        return false;
    }
    server.port = static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
    return true;
}

Deadline CFtpClient::TransferDeadline(Deadline::Clock::time_point start, uint64_t moved) const {
    const uint64_t ms = static_cast<uint64_t>(timeoutMs_) + moved / slowestRate_ * 1000 +
                        moved % slowestRate_ * 1000 / slowestRate_;
    // Beyond about three years the deadline is no limit.
    if (ms > uint64_t{100000} * 1000 * 1000) {
        return Deadline::Never();
    }
    return Deadline::At(start + std::chrono::milliseconds(ms));
}

CFtpClient::Moved CFtpClient::MoveData(Connection& data, int file, bool download, uint64_t& moved) {
    std::vector<char> buffer(blockSize_);
    const auto start = Deadline::Clock::now();
    moved = 0;
    for (;;) {
        data.SetDeadline(TransferDeadline(start, moved));
        if (download) {
            const ssize_t got = data.Receive(buffer.data(), buffer.size());
            if (got == 0) {
                return Moved::All;
            }
            if (got < 0) {
                return Moved::NetworkFailed;
            }
            size_t done = 0;
            while (done < static_cast<size_t>(got)) {
                const ssize_t w =
                    ::write(file, buffer.data() + done, static_cast<size_t>(got) - done);
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w <= 0) {
                    return Moved::FileFailed;
                }
                done += static_cast<size_t>(w);
            }
            moved += static_cast<uint64_t>(got);
        } else {
            const ssize_t got = ::read(file, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return Moved::FileFailed;
            }
            if (got == 0) {
                return Moved::All;
            }
            const ssize_t sent = data.Send(buffer.data(), static_cast<size_t>(got));
            if (sent < 0) {
                return Moved::NetworkFailed;
            }
            moved += static_cast<uint64_t>(sent);
            // The socket took less than offered: read the rest again in the next pass.
            if (sent < got && ::lseek(file, sent - got, SEEK_CUR) < 0) {
                return Moved::FileFailed;
            }
        }
    }
}

bool CFtpClient::FailTransfer(Moved why) {
    // The server answers the end of the data connection too (426, 552, or even 226 when it
    // took the cut as the end of the file); that answer is read here so the next command gets
    // its own. A refusal of the server says more than our "Network error".
    const bool answered = ReadReply();
    if (why == Moved::FileFailed) {
        message_ = "File error";
    } else if (!answered || replyClass_ == 2) {
        message_ = "Network error";
    }
    return false;
}

bool CFtpClient::Transfer(const std::string& remoteFile, const std::string& localFile, bool passive,
                          bool download) {
    // A downloaded file gets the usual permissions: 0666 less the umask.
    UniqueFd file(download
                      ? ::open(localFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                      : ::open(localFile.c_str(), O_RDONLY | O_CLOEXEC));
    // Only a regular file goes up: a folder or a device would leave an empty or endless file
    // on the server.
    struct stat st {};
    if (!file.Valid() || (!download && (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)))) {
        message_ = "Unable to open file on local machine";
        return false;
    }
    if (!Command("TYPE I")) {
        return false;
    }
    std::unique_ptr<TcpConnection> data;
    TcpListener listener;
    Endpoint server;
    if (passive) {
        if (!OpenPassiveData(server)) {
            return false;
        }
    } else {
        message_ = "Network error";
        Endpoint local;
        if (!control_ || !controlTcp_->LocalEndpoint(local) || !listener.Listen(local.address)) {
            return false;
        }
        Endpoint listening;
        if (!listener.LocalEndpoint(listening)) {
            return false;
        }
        std::string address = local.Dotted();
        for (char& c : address) {
            c = c == '.' ? ',' : c;
        }
        if (!Command("PORT " + address + "," + std::to_string(listening.port / 256) + "," +
                     std::to_string(listening.port % 256))) {
            return false;
        }
    }
    if (!WriteLine((download ? "RETR " : "STOR ") + remoteFile)) {
        return false;
    }
    if (passive) {
        data = TcpConnection::Open(server, timeoutMs_);
        if (!data) {
            message_ = "Network error";
            return false;
        }
    }
    if (!ReadReply() || replyClass_ != 1) {
        return false;
    }
    if (!passive) {
        data = listener.Accept(timeoutMs_);
        Endpoint peer;
        Endpoint controlPeer;
        // Only the server may connect to the port we announced.
        if (!data || !data->PeerEndpoint(peer) || !controlTcp_->PeerEndpoint(controlPeer) ||
            peer.address != controlPeer.address) {
            message_ = "Network error";
            return false;
        }
    }
    data->SetTimeout(timeoutMs_);
    // Kept to cut the connection short after a failure, also when a layer owns it.
    TcpConnection* socket = data.get();
    SetDataFd(socket->Fd());
    // Uploads read the file and send it in 64 KiB steps, as curl does. sendfile moved the same
    // bytes with a third of the CPU time, but at 0.75-0.85 of curl's throughput against
    // 1.0-1.1 for read and send (200 MiB to vsftpd on 127.0.0.1, in 4 KiB or 64 KiB steps).
    Moved moved = Moved::NetworkFailed;
    uint64_t count = 0;
    auto start = Deadline::Clock::now();
    std::unique_ptr<Connection> stream;
    TlsConnection* tls = nullptr;
    std::string tlsFailure;
    if (download || data->UseBlockingSends()) {
        if (controlTls_) {
            std::unique_ptr<TlsConnection> layer = StartDataTls(std::move(data));
            tls = layer.get();
            tlsFailure = layer ? std::string() : message_;
            stream = std::move(layer);
        } else if (dataLayer_) {
            stream = dataLayer_(std::move(data));
        } else {
            stream = std::move(data);
        }
        if (stream) {
            // Corked only after the TLS handshake: a cork holds each of its small flights back
            // for up to 200 ms.
            socket->SetCorked(!download);
            start = Deadline::Clock::now();
            moved = MoveData(*stream, file.Get(), download, count);
        } else {
            SetDataFd(-1);
            socket = nullptr;
        }
    }
    if (moved != Moved::All) {
        SetDataFd(-1);
        // A reset, not an orderly end: the server must not take what it got for the file.
        if (socket) {
            socket->Abort();
        }
        stream.reset();
        data.reset();
        FailTransfer(moved);
        // Why TLS failed says more than the server's answer to the cut.
        if (!tlsFailure.empty()) {
            message_ = tlsFailure;
        }
        return false;
    }
    file.Reset();
    if (!download) {
        const bool ok = FinishUpload(*socket, tls, remoteFile, start, count);
        stream.reset();
        data.reset();
        return ok;
    }
    SetDataFd(-1);
    stream.reset();
    data.reset();
    return Command("");
}

namespace {

// Bytes the kernel holds for the peer that it has not acknowledged yet.
uint64_t UnacknowledgedBytes(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<uint64_t>(queued) : 0;
}

}  // namespace

bool CFtpClient::FinishUpload(TcpConnection& socket, TlsConnection* tls,
                              const std::string& remoteFile, Deadline::Clock::time_point start,
                              uint64_t sent) {
    const int fd = socket.Fd();
    const auto fail = [&] {
        SetDataFd(-1);
        socket.Abort();
        return FailTransfer(Moved::NetworkFailed);
    };
    // A server that ended the data connection before we ended it cannot hold the whole file,
    // whatever it answers: a camera picture sits whole in the socket buffers, so every send
    // succeeded.
    pollfd ended{fd, POLLRDHUP, 0};
    if (::poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        return fail();
    }
    // In TLS the end of the file is the close_notify alert: a bare end of the TCP stream could be
    // a forger's cut, and a server that checks takes it for a truncated upload.
    if (tls && !tls->Shutdown()) {
        return fail();
    }
    socket.SetCorked(false);
    // Our end of the stream, keeping the socket: the server sees the end of the file while we
    // watch the bytes still in flight drain.
    ::shutdown(fd, SHUT_WR);
    // The final reply may come only once the server has read what is still in flight, in our
    // buffers and in its own, which we cannot see (a few MiB at most): at the slowest rate we
    // agree to, that takes its share on top of the time-out, never beyond the transfer's
    // deadline (or less than one time-out). A server that stops taking our bytes still fails
    // one time-out after its last progress.
    constexpr uint64_t kUnseenBytes = 4 << 20;
    uint64_t left = UnacknowledgedBytes(fd);
    const uint64_t inFlight = std::min<uint64_t>(left + kUnseenBytes, sent + 1);
    const Deadline forInFlight =
        Deadline::In(timeoutMs_ + static_cast<int64_t>(inFlight * 1000 / slowestRate_));
    const Deadline whole = TransferDeadline(start, sent);
    const Deadline deadline = whole.Earlier(forInFlight).When() < Deadline::In(timeoutMs_).When()
                                  ? Deadline::In(timeoutMs_)
                                  : whole.Earlier(forInFlight);
    auto lastProgress = Deadline::Clock::now();
    while (!reader_->HasBuffered() && !control_->WaitReadable(deadline.LeftMs(200))) {
        const uint64_t now = UnacknowledgedBytes(fd);
        if (now < left) {
            left = now;
            lastProgress = Deadline::Clock::now();
        }
        const bool stalled = now > 0 && Deadline::Clock::now() - lastProgress >=
                                            std::chrono::milliseconds(timeoutMs_);
        if (deadline.Passed() || stalled) {
            SetDataFd(-1);
            socket.Abort();
            message_ = "Network error";
            return false;
        }
    }
    if (!ReadReply() || replyClass_ != 2) {
        SetDataFd(-1);
        socket.Abort();
        return false;
    }
    // A server that says it has the file has acknowledged every byte; one that reset the data
    // connection before reading them all has not, whatever it says.
    const Deadline drained = Deadline::In(timeoutMs_);
    while (UnacknowledgedBytes(fd) > 0 && !drained.Passed()) {
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLERR) != 0) {
            break;  // reset: what is left will never be acknowledged
        }
    }
    int error = 0;
    socklen_t length = sizeof error;
    const bool reset = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0 ||
                       UnacknowledgedBytes(fd) > 0;
    SetDataFd(-1);
    if (reset) {
        socket.Abort();
        message_ = "Network error";
        return false;
    }
    // Where the server can tell, the size it holds is what we sent.
    const std::string reply = message_;
    const int64_t size = RemoteSize(remoteFile);
    if (size >= 0 && static_cast<uint64_t>(size) != sent) {
        message_ =
            "Server holds " + std::to_string(size) + " of " + std::to_string(sent) + " bytes sent";
        return false;
    }
    message_ = reply;
    replyClass_ = 2;
    return true;
}

int64_t CFtpClient::RemoteSize(const std::string& remoteFile) {
    if (sizeUnsupported_) {
        return -1;
    }
    if (!Command("SIZE " + remoteFile)) {
        const long code = LeadingNumber(line_);
        if (replyClass_ == 5 && (code == 500 || code == 502 || code == 504)) {
            sizeUnsupported_ = true;  // not asked again in this session
        }
        return -1;
    }
    if (line_.size() < 5 || line_.compare(0, 4, "213 ") != 0) {
        return -1;
    }
    uint64_t value = 0;
    size_t i = 4;
    for (; i < line_.size() && std::isdigit(static_cast<unsigned char>(line_[i])); ++i) {
        if (value > (uint64_t{1} << 56)) {
            return -1;
        }
        value = value * 10 + static_cast<uint64_t>(line_[i] - '0');
    }
    return i > 4 ? static_cast<int64_t>(value) : -1;
}

void CFtpClient::LogOff() {
    WriteLine("QUIT");
    // Also when QUIT could not be written: the connection is of no further use.
    CloseControlConnection();
}

}  // namespace vigilaro
