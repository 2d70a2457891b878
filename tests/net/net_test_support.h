#pragma once
// Helpers of the network tests: scripted peers on 127.0.0.1 and real servers started as child
// processes, each stopped when the test ends.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/connection.h"

#include "support/temp_dir.h"

namespace vigilaro::test {

// One accepted connection, seen from the server side.
class PeerSide {
public:
    explicit PeerSide(std::unique_ptr<TcpConnection> c);
    // A line without its end; empty at the end of the stream.
    std::string ReadLine();
    // Everything until the peer closes.
    std::string ReadAll();
    void Send(const std::string& text);
    void Close() { connection_.reset(); }
    bool Open() const { return connection_ != nullptr && !ended_; }
    TcpConnection& Connection() { return *connection_; }

private:
    std::unique_ptr<TcpConnection> connection_;
    std::string pending_;
    bool ended_ = false;
};

// A listening socket on 127.0.0.1 whose script runs on its own thread for one connection.
class ScriptedServer {
public:
    using Script = std::function<void(PeerSide&)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    uint16_t Port() const { return port_; }
    // Waits for the script to end.
    void Join();

private:
    TcpListener listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A listener the script can use for a data connection.
struct DataListener {
    TcpListener listener;
    uint16_t port = 0;
    bool Start();
};

// An FTP server script: logs on, answers TYPE I, PASV and STOR (or RETR) with a data port of
// its own, hands the accepted data connection to data, then sends finalReply (none when
// empty) and reads what follows.
ScriptedServer::Script PassiveTransfer(std::function<void(PeerSide& control, PeerSide& data)> data,
                                       std::string finalReply);

// A child process, killed (SIGTERM, then SIGKILL) when this object ends.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    // stdoutPath: where its output goes ("" keeps ours).
    bool Start(const std::vector<std::string>& argv, const std::string& stdoutPath = "");
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

uint16_t FreePort();
// Starts a server script that prints "PORT <n>" (its output going to portFile) and returns
// that port; 0 when it did not start.
uint16_t StartHelper(ChildProcess& child, const std::vector<std::string>& argv,
                     const std::string& portFile);
// Polls until a TCP connection to 127.0.0.1:port succeeds.
bool WaitForPort(uint16_t port, int timeoutMs);

// A fresh folder under the system's temporary folder, removed with its files at the end.
std::string RandomBytes(size_t n, unsigned seed);

// The fingerprint as the user gets it from the openssl tool, the form vigilaro.toml holds.
std::string ToolFingerprint(const std::string& pem);

// The certificates of all tests, made once: an authority (trusted through SSL_CERT_FILE, as
// OpenSSL honours it) and what it signed, and two self-signed ones.
class Certificates {
public:
    static const Certificates& Get() {
        static const Certificates certificates;
        return certificates;
    }
    std::string Pem(const std::string& name) const { return dir_.File(name + ".pem"); }
    std::string Key(const std::string& name) const { return dir_.File(name + ".key"); }

private:
    Certificates();
    TempDir dir_;
};

}  // namespace vigilaro::test
