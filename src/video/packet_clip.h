#pragma once
// A stream camera's clips written from its packets as they came (H.264 or H.265 pictures, AAC or
// G.711 sound), never decoded and coded again. The reader's thread hands over every packet; the
// window thread starts and stops the clip. While KeepBefore is set, the last seconds of packets
// are kept (from a key frame, at most kPreEventMaxBytes), and a clip begins with them.
//
// Threads: Take runs on a stream reader's thread, everything else on the window thread. They
// meet only under the mutex, which nobody holds while a camera is waited for.

#include <cstdint>
#include <memory>
#include <string>

#include "base/thread_annotations.h"
#include "net/stream_reader.h"
#include "picture/mp4_writer.h"
#include "picture/pre_event_ring.h"

namespace vigilaro {

class PacketClip {
public:
    PacketClip() = default;
    // Closes a clip still open.
    ~PacketClip();
    PacketClip(const PacketClip&) = delete;
    PacketClip& operator=(const PacketClip&) = delete;

    // A stream reader's thread: one packet of the connection described by streams.
    void Take(const AVPacket& packet, bool audio, const StreamPackets& streams);

    // Keeps the last `seconds` of packets for the next clip; 0 forgets them and keeps none.
    void KeepBefore(double seconds);
    // The stream seen last can be written as it comes.
    bool CanWrite() const;
    // Creates path, writes the packets kept into it, and the coming ones follow. False with why.
    bool Start(const std::string& path, std::string& why);
    // A clip is open and nothing failed (a write, or a new connection, whose timestamps would
    // not continue the clip's).
    bool Running() const;
    std::string Error() const;
    // Closes the clip; frames: the pictures it holds. False when writing failed.
    bool Stop(int64_t& frames);
    // Bytes of the packets kept for the next clip.
    size_t KeptBytes() const;

private:
    mutable Mutex mutex_;
    double seconds_ GUARDED_BY(mutex_) = 0;
    std::unique_ptr<PacketRing> ring_ GUARDED_BY(mutex_);
    std::unique_ptr<Mp4Writer> writer_ GUARDED_BY(mutex_);
    // The connection's streams, copied (the reader's are valid only during a call); sound_ is
    // null when there is none that a clip can keep.
    AVCodecParameters* video_ GUARDED_BY(mutex_) = nullptr;
    AVCodecParameters* sound_ GUARDED_BY(mutex_) = nullptr;
    AVRational videoBase_ GUARDED_BY(mutex_){1, 90000};
    AVRational soundBase_ GUARDED_BY(mutex_){1, 8000};
    int session_ GUARDED_BY(mutex_) = 0;
    std::string error_ GUARDED_BY(mutex_);
};

}  // namespace vigilaro
