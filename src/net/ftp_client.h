#pragma once
// The program's FTP client: one control connection, logon directly or through one of eight
// firewall and proxy schemes, single commands, and one file at a time over a passive or active
// data connection in image mode. Operations return false on failure and leave the reason in
// Message(), which never holds a user name or password.

#include <functional>
#include <memory>
#include <string>

#include "net/connection.h"
#include "net/line_stream.h"
#include "net/secret_mask.h"

namespace vigilaro {

class CFtpClient {
public:
    static constexpr size_t kBufferSize = 4096;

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

    const std::string& Message() const { return message_; }
    int ReplyClass() const { return replyClass_; }
    bool Connected() const { return control_ != nullptr; }

    // A layer put over each data connection (a TLS session later; tests use it to make the
    // peer take less than offered). None by default.
    using ConnectionLayer =
        std::function<std::unique_ptr<Connection>(std::unique_ptr<TcpConnection>)>;
    void SetDataLayer(ConnectionLayer layer) { dataLayer_ = std::move(layer); }

    // Bytes moved per step of a data transfer: the one data buffer's size. 4096 unless changed
    // (the benchmark measures what larger steps would gain); kept between 512 and 1 MiB.
    void SetTransferBlockSize(size_t bytes);
    size_t TransferBlockSize() const { return blockSize_; }

    // Bounds every connect, reply and send; 30 s unless changed.
    void SetTimeout(int timeoutMs);
    int Timeout() const { return timeoutMs_; }

private:
    bool OpenControlConnection(const std::string& host, int port);
    void CloseControlConnection();
    bool ReadLine();
    bool ReadReply();
    bool WriteLine(const std::string& text);
    bool OpenPassiveData(Endpoint& server);
    bool MoveData(Connection& data, int file, bool download);
    // The upload loop when the data connection is plain TCP; false with handled set to false
    // when the file cannot be sent this way.
    bool SendFileDirect(TcpConnection& data, int file, bool& handled);

    std::string message_;
    std::string line_;  // the last line as received; message_ shows it masked
    int replyClass_ = 0;
    int timeoutMs_ = kDefaultNetTimeoutMs;
    size_t blockSize_ = kBufferSize;
    SecretMask mask_;
    ConnectionLayer dataLayer_;
    std::unique_ptr<TcpConnection> control_;
    std::unique_ptr<LineReader> reader_;
    std::unique_ptr<LineWriter> writer_;
};

// The host name as the FTP settings may hold it: an "ftp://" prefix and a trailing "/" are
// removed.
std::string FtpHostName(const std::string& setting);

}  // namespace vigilaro
