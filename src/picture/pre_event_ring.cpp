/*
 * Two pre-event rings. PacketRing keeps cloned stream packets with their times converted to
 * microseconds, and trims from the front so it always opens on a video key frame, within the
 * wanted span and byte bound. FrameRing keeps whole coded pictures and trims by age and bytes
 * alone. Push fills each ring; PacketRing is emptied all at once through WriteTo and FrameRing
 * through Take.
 */
#include "picture/pre_event_ring.h"

#include <cmath>

#include "picture/mp4_writer.h"

namespace vigilaro {

namespace {

int64_t Microseconds(double seconds) {
    // Rounds to the nearest microsecond, so 2.5 becomes 2500000; zero or negative seconds give 0,
    // which turns either ring off.
    return seconds > 0 ? static_cast<int64_t>(std::llround(seconds * 1e6)) : 0;
}

}  // namespace

PacketRing::PacketRing(double seconds, AVRational videoTimeBase, AVRational soundTimeBase,
                       size_t maxBytes)
    : seconds_(Microseconds(seconds)),
      video_(videoTimeBase),
      sound_(soundTimeBase),
      maxBytes_(maxBytes) {}

PacketRing::~PacketRing() {
    Clear();
}

void PacketRing::Clear() {
    DropFront(entries_.size());
}

void PacketRing::DropFront(size_t count) {
    for (size_t i = 0; i < count && !entries_.empty(); ++i) {
        bytes_ -= static_cast<size_t>(entries_.front().packet->size);
        av_packet_free(&entries_.front().packet);
        entries_.pop_front();
    }
}

void PacketRing::StartAtKeyFrame() {
    size_t k = 0;
    // Leading audio packets and non-key video packets are dropped, so the ring stays empty until a
    // video key frame arrives.
    while (k < entries_.size() && (entries_[k].audio || !entries_[k].key)) {
        ++k;
    }
    DropFront(k);
}

int64_t PacketRing::SpanMicroseconds() const {
    return entries_.empty() ? 0 : newest_ - entries_.front().time;
}

void PacketRing::Push(const AVPacket& packet, bool audio) {
    // Decode time is preferred over presentation time; a packet with neither is not kept.
    const int64_t ts = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (seconds_ == 0 || ts == AV_NOPTS_VALUE) {
        return;
    }
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy) {
        return;
    }
    const bool key = !audio && (packet.flags & AV_PKT_FLAG_KEY);
    const int64_t time = av_rescale_q(ts, audio ? sound_ : video_, AVRational{1, 1000000});
    entries_.push_back({copy, audio, key, time});
    bytes_ += static_cast<size_t>(copy->size);
    // Only video moves the newest time, so the span and the cutoff follow the picture stream.
    if (!audio) {
        newest_ = time;
    }
    StartAtKeyFrame();
    // The newest key frame at or before the oldest moment wanted is where the ring starts.
    size_t start = 0;
    // The loop starts at 1 because entry 0 is already a key frame. Example: 2 seconds, key frames
    // at 0, 1 and 2 s, and newest video at 3.5 s give a cutoff of 1.5 s, so the ring starts at the
    // 1 s key frame and holds 2.5 s.
    for (size_t i = 1; i < entries_.size(); ++i) {
        if (entries_[i].key && entries_[i].time <= newest_ - seconds_) {
            start = i;
        }
    }
    DropFront(start);
    // Over the memory bound: whole groups of pictures go, the oldest first.
    while (bytes_ > maxBytes_ && !entries_.empty()) {
        DropFront(1);
        // Dropping the front key frame and then everything up to the next key frame removes one
        // whole group; this loop can empty the ring.
        StartAtKeyFrame();
    }
}

bool PacketRing::WriteTo(Mp4Writer& writer) {
    bool ok = true;
    for (const Entry& e : entries_) {
        // After the first failure no further packet is written, yet the ring is still emptied.
        ok = ok && writer.WritePacket(*e.packet, e.audio);
    }
    Clear();
    return ok;
}

FrameRing::FrameRing(double seconds, size_t maxBytes)
    : seconds_(Microseconds(seconds)), maxBytes_(maxBytes) {}

void FrameRing::Push(std::vector<uint8_t> data, int64_t microseconds) {
    if (seconds_ == 0) {
        return;
    }
    bytes_ += data.size();
    pictures_.push_back({std::move(data), microseconds});
    // A single picture larger than maxBytes is dropped as soon as it is pushed.
    while (!pictures_.empty() &&
           (pictures_.front().microseconds < microseconds - seconds_ || bytes_ > maxBytes_)) {
        bytes_ -= pictures_.front().data.size();
        pictures_.pop_front();
    }
}

std::vector<CodedPicture> FrameRing::Take() {
    std::vector<CodedPicture> out(std::make_move_iterator(pictures_.begin()),
                                  std::make_move_iterator(pictures_.end()));
    pictures_.clear();
    bytes_ = 0;
    return out;
}

}  // namespace vigilaro
