#pragma once
// The program's FTP client: one control connection, logon directly or through one of eight
// firewall and proxy schemes, single commands, and one file at a time over a passive or active
// data connection in image mode. Operations return false on failure and leave the reason in
// Message(), which never holds a password (a server that echoes one gets it masked).
//
// FTPS: with explicit security the control connection turns to TLS (AUTH TLS) before the
// logon, and PROT P puts every data connection in TLS as well, each resuming the control
// connection's session; implicit security speaks TLS from the first byte (port 990). A server
// that refuses TLS ends the logon: nothing goes in the clear once TLS was chosen.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/line_stream.h"
#include "net/secret_mask.h"
#include "net/tls_connection.h"

namespace vigilaro {

enum class FtpSecurity {
    None,
    Explicit,  // AUTH TLS on the usual port
    Implicit,  // TLS from the first byte; port 21 in the settings then means 990
};
// "none", "explicit" or "implicit" (as vigilaro.toml holds them); false for anything else.
bool ParseFtpSecurity(const std::string& text, FtpSecurity& out);

class CFtpClient {
public:
    // The reader and writer of the control connection.
    static constexpr size_t kBufferSize = 4096;
    // One step of a data transfer: 4096-byte steps cost a quarter of the upload speed.
    static constexpr size_t kTransferBlockSize = 64 * 1024;
    // The slowest average a transfer may keep (see SetSlowestTransferRate): below what a
    // dial-up link gives, far above a peer that trickles a byte now and then.
    static constexpr size_t kSlowestTransferRate = 1024;

    CFtpClient();
    ~CFtpClient();
    CFtpClient(const CFtpClient&) = delete;
    CFtpClient& operator=(const CFtpClient&) = delete;

    // logonType 0 is the direct logon; 1 to 8 go through the firewall host and port.
    bool LogOn(const std::string& hostName, int hostPort, const std::string& user,
               const std::string& password, const std::string& account,
               const std::string& firewallHost, const std::string& firewallUser,
               const std::string& firewallPassword, int firewallPort, int logonType);
    // Sends text (unless empty) and reads the reply; true for 2xx.
    bool Command(const std::string& text);
    bool Transfer(const std::string& remoteFile, const std::string& localFile, bool passive,
                  bool download);
    bool Upload(const std::string& remoteFile, const std::string& localFile, bool passive) {
        return Transfer(remoteFile, localFile, passive, false);
    }
    void LogOff();
    // Any thread: ends the operation under way at once (its sockets are shut down) and makes
    // every later one fail, so a program that quits need not wait for a long upload.
    void Abandon();

    // For the logons that follow; trustedFingerprints as for mail (the [ftp] table's).
    void SetSecurity(FtpSecurity security, std::vector<std::string> trustedFingerprints);
    // The TLS of the control connection: "TLSv1.3 TLS_AES_256_GCM_SHA384"; empty without TLS.
    std::string TlsDescription() const;
    // The control connection's TLS while there is one.
    const TlsConnection* Tls() const { return controlTls_.get(); }
    // Why the last TLS handshake or certificate check failed, with the certificate when the
    // handshake got that far.
    const TlsOutcome& LastTlsOutcome() const { return tlsOutcome_; }

    const std::string& Message() const { return message_; }
    int ReplyClass() const { return replyClass_; }
    bool Connected() const { return control_ != nullptr; }

    // A layer put over each data connection (a TLS session later; tests use it to make the
    // peer take less than offered). None by default. The layer keeps the TcpConnection it is
    // given while it lives, and passes time-outs and deadlines on to it.
    using ConnectionLayer =
        std::function<std::unique_ptr<Connection>(std::unique_ptr<TcpConnection>)>;
    void SetDataLayer(ConnectionLayer layer) { dataLayer_ = std::move(layer); }

    // Bytes moved per step of a data transfer: the one data buffer's size. 64 KiB unless
    // changed (the benchmark measures smaller steps); kept between 512 and 1 MiB.
    void SetTransferBlockSize(size_t bytes);
    size_t TransferBlockSize() const { return blockSize_; }

    // The one deadline of each connect (name lookup and all addresses), command line and
    // reply; also the longest a transfer may go without moving a byte. 30 s unless changed.
    void SetTimeout(int timeoutMs);
    int Timeout() const { return timeoutMs_; }
    // A transfer's deadline is the time-out after its start, plus the time its bytes so far
    // take at this rate: a transfer is bounded by time-out + size / rate however the peer
    // spreads its bytes. 1 KiB/s unless changed.
    void SetSlowestTransferRate(size_t bytesPerSecond);

private:
    bool OpenControlConnection(const std::string& host, int port);
    // Puts the control connection in TLS; false (with message_ set) when that failed.
    bool StartControlTls();
    // AUTH TLS and the handshake.
    bool NegotiateTls();
    // The TLS layer of a data connection, resuming the control connection's session; null
    // (with message_ set) when the handshake or the certificate failed.
    std::unique_ptr<TlsConnection> StartDataTls(std::unique_ptr<TcpConnection> data);
    void CloseControlConnection();
    bool ReadLine();
    bool ReadReply();
    bool WriteLine(const std::string& text);
    bool OpenPassiveData(Endpoint& server);
    // The outcome of moving the file over the data connection.
    enum class Moved { All, NetworkFailed, FileFailed };
    Moved MoveData(Connection& data, int file, bool download, uint64_t& moved);
    // The deadline of a transfer that started at start and has moved moved bytes.
    Deadline TransferDeadline(Deadline::Clock::time_point start, uint64_t moved) const;
    // After a transfer that did not complete: reads the server's reply to it, so that the
    // next command gets its own, and leaves in Message() why the transfer failed.
    bool FailTransfer(Moved why);
    // After the last byte of an upload went to the kernel: ends the data connection, waits for
    // the server's final reply while the bytes still in flight drain, and checks that the server
    // took them all. True when the server provably holds sent bytes.
    bool FinishUpload(TcpConnection& socket, TlsConnection* tls, const std::string& remoteFile,
                      Deadline::Clock::time_point start, uint64_t sent);
    // The size of remoteFile as SIZE reports it; -1 when the server cannot say.
    int64_t RemoteSize(const std::string& remoteFile);
    // The sockets Abandon shuts down, set while they are open.
    void SetControlFd(int fd);
    void SetDataFd(int fd);
    bool Abandoned();

    std::string message_;
    std::string line_;  // the last line as received; message_ shows it masked
    int replyClass_ = 0;
    int timeoutMs_ = kDefaultNetTimeoutMs;
    size_t blockSize_ = kTransferBlockSize;
    size_t slowestRate_ = kSlowestTransferRate;
    SecretMask mask_;
    ConnectionLayer dataLayer_;
    FtpSecurity security_ = FtpSecurity::None;
    std::vector<std::string> trustedFingerprints_;
    TlsOutcome tlsOutcome_;
    std::string tlsHost_;  // the name the control connection's certificate must carry
    // The control connection: controlPlain_ before TLS, controlTls_ (which then owns the TCP
    // connection) after; control_ is the one in use, controlTcp_ the TCP connection under it.
    std::unique_ptr<TcpConnection> controlPlain_;
    std::unique_ptr<TlsConnection> controlTls_;
    Connection* control_ = nullptr;
    TcpConnection* controlTcp_ = nullptr;
    std::unique_ptr<LineReader> reader_;
    std::unique_ptr<LineWriter> writer_;
    bool sizeUnsupported_ = false;  // the server answered SIZE with "not implemented"
    std::mutex socketsLock_;        // guards the three below, which Abandon reads
    int controlFd_ = -1;
    int dataFd_ = -1;
    bool abandoned_ = false;
};

// The host name as the FTP settings may hold it: an "ftp://" prefix and a trailing "/" are
// removed.
std::string FtpHostName(const std::string& setting);

}  // namespace vigilaro
