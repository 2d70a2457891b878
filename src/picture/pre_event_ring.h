#pragma once
// The seconds before a detection: each camera keeps its newest coded frames in a ring, so a
// detection clip can begin with the moments before the motion was seen. A ring holds at most
// `seconds` and at most maxBytes (64 MiB unless told); the oldest frames go first. Used from one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vigilaro {

class Mp4Writer;

inline constexpr size_t kPreEventMaxBytes = size_t{64} << 20;

// A stream camera's packets as they came (video, and sound when it has some). The ring always
// starts at a video key frame, so a clip written from it starts with a whole picture.
class PacketRing {
public:
    PacketRing(double seconds, AVRational videoTimeBase, AVRational soundTimeBase = {1, 8000},
               size_t maxBytes = kPreEventMaxBytes);
    ~PacketRing();
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    // Keeps a reference to the packet (its timestamps in that stream's time base).
    void Push(const AVPacket& packet, bool audio = false);
    // Writes everything held through the writer (opened for packets of the same streams) and
    // empties the ring. False when the writer failed.
    bool WriteTo(Mp4Writer& writer);
    void Clear();

    size_t Bytes() const { return bytes_; }
    size_t Count() const { return entries_.size(); }
    // From the first video packet held to the newest, in microseconds.
    int64_t SpanMicroseconds() const;

private:
    struct Entry {
        AVPacket* packet;
        bool audio;
        bool key;
        int64_t time;  // microseconds
    };
    void DropFront(size_t count);
    void StartAtKeyFrame();

    int64_t seconds_;  // as microseconds
    AVRational video_;
    AVRational sound_;
    size_t maxBytes_;
    std::deque<Entry> entries_;
    size_t bytes_ = 0;
    int64_t newest_ = 0;
};

// A camera's own pictures, each coded on its own (a JPEG), with the moment it was taken.
struct CodedPicture {
    std::vector<uint8_t> data;
    int64_t microseconds = 0;
};

class FrameRing {
public:
    explicit FrameRing(double seconds, size_t maxBytes = kPreEventMaxBytes);

    void Push(std::vector<uint8_t> data, int64_t microseconds);
    // Everything held, oldest first; the ring is empty afterwards.
    std::vector<CodedPicture> Take();

    bool Enabled() const { return seconds_ > 0; }
    size_t Bytes() const { return bytes_; }
    size_t Count() const { return pictures_.size(); }

private:
    int64_t seconds_;
    size_t maxBytes_;
    std::deque<CodedPicture> pictures_;
    size_t bytes_ = 0;
};

}  // namespace vigilaro
