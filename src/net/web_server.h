#pragma once
// The built-in web view: a libmicrohttpd server (a thread per connection, a limit on
// connections, a time-out for silent clients, a body limit) with login, sessions, the live
// Motion-JPEG streams, the events and a small JSON API. It never touches the program model:
// the controller hands it copies through a WebHub and drains the commands it queues there.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/events.h"
#include "net/web_cert.h"
#include "picture/pixel_buffer.h"

namespace vigilaro {

enum class WebCommand { Arm, Disarm, Picture, RecordStart, RecordStop };

// The newest encoded picture of one camera, shared by all its viewers.
struct WebPicture {
    std::shared_ptr<const std::string> jpeg;
    uint64_t sequence = 0;
};

// What the program and the server exchange. The window thread writes status, cameras and
// pictures and takes the commands; the bus thread adds events; the server threads read copies.
class WebHub {
public:
    explicit WebHub(std::string workFolder, size_t eventCapacity = 100);
    ~WebHub();
    WebHub(const WebHub&) = delete;
    WebHub& operator=(const WebHub&) = delete;

    // Window thread.
    void SetStatus(std::string json);
    void SetCameras(std::vector<std::string> names);
    void PutPicture(size_t camera, std::string jpeg);
    // A camera's frame in BMP order (bottom-up, blue-green-red, rows rowBytes apart) for the
    // hub's encoder thread, which makes the JPEG all viewers share in memory; a frame still
    // waiting for it is replaced by the newer one.
    void PutFrame(size_t camera, PixelBuffer dib, int32_t width, int32_t height, size_t rowBytes);
    // True while a stream or a snapshot has asked for pictures in the last few seconds.
    bool WantsPictures() const;
    std::vector<WebCommand> TakeCommands();

    // The bus subscriber's thread: the event joins the list, and its files may be served.
    void AddEvent(const Event& event);

    // Server threads.
    std::string Status() const;
    std::vector<std::string> Cameras() const;
    std::string EventsJson() const;
    void Queue(WebCommand command);
    // The full path of a file an event named, by its base name.
    std::optional<std::string> EventFile(const std::string& name) const;
    // Waits up to waitMs for a picture newer than seen; false on time-out or once stopped.
    bool WaitPicture(size_t camera, uint64_t seen, int waitMs, WebPicture& out);
    void AskForPictures();
    void Stop();
    bool Stopped() const;

private:
    const std::string workFolder_;
    const size_t eventCapacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string status_ = "{}";
    std::vector<std::string> cameras_;
    std::vector<WebPicture> pictures_;
    std::deque<std::string> events_;  // JSON objects, newest last
    uint64_t eventNumber_ = 0;
    std::map<std::string, std::string> files_;  // base name -> path
    std::deque<std::string> fileOrder_;
    std::vector<WebCommand> commands_;
    std::deque<std::string> transfers_;  // the last few, as lines
    const int64_t startedMs_;
    std::atomic<int64_t> wantedAtMs_{-1000000};
    bool stopped_ = false;
    struct Frame {
        PixelBuffer dib;
        int32_t width = 0;
        int32_t height = 0;
        size_t rowBytes = 0;
    };
    std::map<size_t, Frame> frames_;  // waiting for the encoder
    std::condition_variable framesWaiting_;
    bool ending_ = false;
    std::thread encoder_;  // last: it starts when everything else exists
    void EncodeFrames();
};

struct WebLimits {
    unsigned connections = 64;           // in total
    unsigned connectionsPerClient = 32;  // per address
    unsigned requestsPerUser = 16;       // at the same time
    unsigned streams = 32;
    unsigned streamsPerUser = 6;
    unsigned timeoutSeconds = 10;  // a silent connection is closed
    // A request's headers must be whole this long after the connection (or its last answer):
    // a client that trickles a byte now and then is never silent long enough for the time-out.
    unsigned headerSeconds = 10;
    size_t bodyBytes = 64 * 1024;  // a larger request body is refused with 413
};

struct WebConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 8443;
    bool tls = true;
    WebCertificate certificate;  // with tls
    std::string usersPath;
    WebLimits limits;
    int64_t idleSeconds = 30 * 60;
    int64_t absoluteSeconds = 12 * 3600;
    // After the n-th wrong password in a row of a user or an address the next try waits
    // firstDelayMs * 2^(n-1); at lockAfter failures it is locked for lockSeconds.
    int64_t firstDelayMs = 250;
    int lockAfter = 5;
    int64_t lockSeconds = 15 * 60;
};

// "host:port", "[::1]:port"; nullopt when it does not parse.
std::optional<std::pair<std::string, uint16_t>> ParseListen(const std::string& listen);

// One byte range of a Range header ("bytes=0-99", "bytes=100-", "bytes=-50") against a file of
// size bytes; last is inclusive. Nothing for no header, another unit, a malformed one or a list
// of ranges: those get the whole file.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool satisfiable = false;  // false: 416, the range starts past the end
};
std::optional<ByteRange> ParseByteRange(const std::string& header, uint64_t size);
// The address is 127.0.0.1 or ::1: plain HTTP may serve there.
bool IsLoopbackAddress(const std::string& address);

class WebServer {
public:
    WebServer(WebConfig config, WebHub& hub);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // False with why when it cannot listen (address in use, TLS not available).
    bool Start(std::string& why);
    void Stop();
    uint16_t Port() const { return port_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

}  // namespace vigilaro
