#pragma once
// A camera stream that FFmpeg's libraries open (rtsp://, rtsps://, HTTP-FLV, HLS, a local H.264
// or H.265 file): read on a thread of its own, decoded and scaled into the program's picture
// form (BMP order, rows at the DIB stride), the newest picture kept for a reader. Every open and
// every read has a deadline, so a silent camera never holds the thread or a quitting program;
// after a drop the stream is opened again after a back-off that grows up to a bound. A user and
// password in the address are handed to FFmpeg, which answers Basic or Digest itself; the
// address is logged only with its password masked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/frame_slot.h"
#include "base/thread_annotations.h"
#include "picture/mp4_writer.h"
#include "picture/pixel_buffer.h"

namespace vigilaro {

struct StreamOptions {
    std::string url;
    // "tcp" (default) or "udp": how RTSP carries the media; other addresses ignore it.
    std::string transport = "tcp";
    // Deadline of the open and of each read.
    int timeoutMs = 5000;
    // Pictures wider than this are scaled down to it, keeping the aspect (0: as decoded).
    int maxWidth = 0;
    // False: packets go to the sink only, nothing is decoded (a main stream kept for clips).
    bool decode = true;
    // Wait before opening again after a drop: from the first, doubled up to the last.
    int retryFirstMs = 500;
    int retryMaxMs = 8000;
};

// A decoded picture: 24-bit BMP order, rows at the DIB stride.
struct StreamPicture {
    PixelBuffer pixels;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

// The streams of the connection a packet came from.
struct StreamPackets {
    Mp4StreamInfo video;
    Mp4StreamInfo sound;  // parameters null: the stream has no sound
    // Counts the connections: each one starts its timestamps anew.
    int session = 0;
};

// Receives each encoded packet of the video stream, and of the sound stream (audio true), as it
// comes, with the connection's streams. Called on the reader's thread; the packet is the reader's
// and valid only for the call (av_packet_ref it to keep it), the parameters likewise.
using StreamPacketSink =
    std::function<void(const AVPacket& packet, bool audio, const StreamPackets& streams)>;

// "tcp" or "udp" from a stored text; anything else is "tcp".
std::string StreamTransport(const std::string& text);
// An address the stream reader opens rather than the snapshot grabber: rtsp, rtsps, rtmp, a
// playlist (.m3u8), a .flv address or a local file of a stream (.h264, .h265, .264, .265,
// .hevc, .mkv, .mp4, .ts).
bool IsStreamAddress(const std::string& url);

// Scales a picture in BMP order (rows of rowBytes) down to at most maxWidth wide, keeping the
// aspect, into out (whose buffer is reused when its size fits). False when it cannot.
bool ScalePicture(const uint8_t* pixels, int32_t width, int32_t height, size_t rowBytes,
                  int maxWidth, StreamPicture& out);

class StreamReader {
public:
    explicit StreamReader(StreamOptions options);
    // Stops and joins the thread.
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Before Start.
    void SetPacketSink(StreamPacketSink sink) { sink_ = std::move(sink); }
    void Start();
    // Any thread: ends an open or read under way at once and joins the thread.
    void Stop();

    // The reader's thread (never the window thread): waits up to waitMs for a picture newer
    // than *seen; false on time-out or once stopped.
    bool WaitNewer(uint64_t* seen, StreamPicture& out, int waitMs) {
        return pictures_.WaitNewer(seen, out, waitMs);
    }
    bool TakeNewer(uint64_t* seen, StreamPicture& out) { return pictures_.TakeNewer(seen, out); }
    // Any thread: pictures decoded so far, and how many times the stream was opened.
    uint64_t Pictures() const { return pictures_.Sequence(); }
    int Openings() const { return openings_.load(); }
    // The address as it may be shown.
    const std::string& DisplayName() const { return shownUrl_; }

private:
    void Run();
    // One connection, from open to drop; true when it delivered a picture or a packet.
    bool Session();
    // Waits before the next open; false when stopped meanwhile.
    bool Pause(int ms);

    const StreamOptions options_;
    const std::string shownUrl_;
    StreamPacketSink sink_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> deadlineNs_{0};
    std::atomic<int> openings_{0};
    Mutex pauseMutex_;
    CondVar pauseWake_;
    FrameSlot<StreamPicture> pictures_;
    StreamPicture spare_;    // the thread's: the picture it fills next
    std::string lastError_;  // the thread's: the failure logged last, so a dead camera logs once

    // FFmpeg's interrupt callback: a stop or a passed deadline ends the blocking call.
    static int Interrupted(void* opaque);
};

}  // namespace vigilaro
