#pragma once
// Cameras that only offer a Motion-JPEG stream answer one request with an endless
// multipart/x-mixed-replace body: each part is one JPEG picture. MjpegStream reads such a
// stream on a thread of its own, keeps the newest complete picture, and connects again after a
// drop, until it is stopped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/frame_slot.h"
#include "base/thread_annotations.h"
#include "net/web_grab.h"

namespace vigilaro {

// The boundary of a multipart/x-mixed-replace content type (quotes removed); empty for any
// other type.
std::string StreamBoundary(const std::string& contentType);

// Splits a multipart body, fed in pieces of any size, into its parts. A part longer than
// maxPartBytes is dropped and the parser looks for the next boundary, so a damaged stream never
// makes it hold more than about that much.
class MultipartParser {
public:
    using PartSink = std::function<void(const char* data, size_t size)>;
    MultipartParser(const std::string& boundary, size_t maxPartBytes);

    void Feed(const char* data, size_t size, const PartSink& onPart);
    // Bytes held while waiting for the rest of a part.
    size_t Held() const { return buffer_.size(); }
    // Parts dropped as too long or malformed.
    uint64_t Dropped() const { return dropped_; }

private:
    enum class State { Seek, Opening, Headers, Body };
    void Resync();

    std::string delimiter_;  // "--" and the boundary
    size_t maxPart_;
    std::string buffer_;
    State state_ = State::Seek;
    long long contentLength_ = -1;
    size_t scanFrom_ = 0;
    uint64_t dropped_ = 0;
};

class MjpegStream {
public:
    // timeoutMs bounds connecting, each stall of the stream and the wait for each picture.
    MjpegStream(std::string url, int timeoutMs, size_t maxPictureBytes);
    ~MjpegStream();
    MjpegStream(const MjpegStream&) = delete;
    MjpegStream& operator=(const MjpegStream&) = delete;

    // https addresses are trusted as trust says (default: the system's store and the host
    // name). Before Start.
    void SetTrust(WebTrust trust) { tls_ = std::make_unique<WebTlsCheck>(std::move(trust)); }
    void Start();
    // Ends the reader thread soon (it is joined by the destructor); waiters wake up.
    void Stop();

    // The one reader's thread (never the window thread). Waits up to waitMs for a picture
    // newer than *seen (0: none seen yet), moves it into out and updates *seen. False on
    // time-out, after Stop, or once the address answers with single pictures.
    bool WaitNewer(uint64_t* seen, std::string& out, int waitMs);

    // Pictures received and connections made so far.
    uint64_t Pictures() const;
    uint64_t Connections() const { return connections_.load(); }
    // The address answered with something else than a stream (a single picture): the reader
    // has ended, and the address is to be fetched picture by picture again.
    bool AnswersSnapshots() const { return snapshots_.load(); }

    // Pause before connecting again after a drop or a refused request.
    static constexpr int kReconnectPauseMs = 1000;

private:
    void Run();
    bool ReadOnce();  // one connection: true when it delivered at least one picture
    void PutPicture(const char* data, size_t size);
    // The pictures end: Stop, or the address answers with single pictures.
    void End();

    const std::string url_;
    const int timeoutMs_;
    const size_t maxPicture_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> connections_{0};
    std::atomic<bool> snapshots_{false};
    Mutex pauseMutex_;
    CondVar pauseWake_;  // ends the pause between connections at Stop
    FrameSlot<std::string> pictures_;
    std::string spare_;  // the reader thread's: the next picture is assembled in it
    std::unique_ptr<WebTlsCheck> tls_ = std::make_unique<WebTlsCheck>();  // the reader's
    // The reader's: the refusal logged last, so a certificate refused on every reconnection is
    // logged once until a picture comes.
    std::string lastRefusal_;
    std::thread thread_;
};

}  // namespace vigilaro
