/*
 * Turns a stream's packets into MP4 clips without decoding them, keeping all state under mutex_
 * because packets arrive on a reader thread while clips are started and stopped elsewhere. Take
 * compares each packet's session with the last one seen; on a change it copies the stream
 * parameters, drops any sound codec MP4 cannot hold, and discards the kept packets. It then feeds
 * the packet to the ring of earlier seconds and to the open writer. Start opens an Mp4Writer,
 * replays the ring into it and only then installs it, so live packets follow the kept ones. Stop
 * closes the writer and reports its frame count.
 */
#include "video/packet_clip.h"

#include "base/log.h"

namespace vigilaro {

namespace {

// Copies from into *to (allocated on first use); null from frees *to.
void KeepParameters(AVCodecParameters*& to, const AVCodecParameters* from) {
    if (!from) {
        avcodec_parameters_free(&to);
        return;
    }
    if (!to) {
        // Allocation can fail and leave to null; the copy below is then skipped.
        to = avcodec_parameters_alloc();
    }
    // A failed copy frees and nulls to, so callers see no stream rather than half-copied
    // parameters.
    if (to && avcodec_parameters_copy(to, from) < 0) {
        avcodec_parameters_free(&to);
    }
}

}  // namespace

PacketClip::~PacketClip() {
    int64_t frames = 0;
    // Stop locks mutex_ itself, so the lock below is taken only after it returns; the frame count
    // is not needed here.
    Stop(frames);
    MutexLock lock(mutex_);
    avcodec_parameters_free(&video_);
    avcodec_parameters_free(&sound_);
}

void PacketClip::Take(const AVPacket& packet, bool audio, const StreamPackets& streams) {
    // Runs on a stream reader's thread.
    MutexLock lock(mutex_);
    // The first differing session number resets everything below; packets of the same session skip
    // straight to buffering.
    if (streams.session != session_) {
        // A new connection: its streams may differ, and its timestamps start anew.
        session_ = streams.session;
        KeepParameters(video_, streams.video.parameters);
        videoBase_ = streams.video.timeBase;
        const AVCodecParameters* sound = streams.sound.parameters;
        if (sound && !Mp4KeepsSound(sound->codec_id)) {
            LogInfo(LogCategory::Video, std::string("the camera's sound (") +
                                            avcodec_get_name(sound->codec_id) +
                                            ") cannot go into MP4 clips: they are silent");
            sound = nullptr;
        }
        KeepParameters(sound_, sound);
        soundBase_ = streams.sound.timeBase;
        ring_.reset();
        // Only the first error is kept; the writer stays so that Stop can still close the file,
        // and Running now reports false.
        if (writer_ && error_.empty()) {
            error_ = "the camera's stream was opened again";
        }
    }
    // Sound packets are dropped from both the ring and the clip when no sound stream can be kept.
    if (audio && !sound_) {
        return;
    }
    // The ring is built lazily, only while a length is set and video parameters exist, using the
    // time bases of the current session.
    if (seconds_ > 0 && video_) {
        if (!ring_) {
            ring_ = std::make_unique<PacketRing>(seconds_, videoBase_, soundBase_);
        }
        ring_->Push(packet, audio);
    }
    // Once error_ is set the writer gets no more packets until Stop.
    if (writer_ && error_.empty() && !writer_->WritePacket(packet, audio)) {
        error_ = writer_->Error();
    }
}

void PacketClip::KeepBefore(double seconds) {
    MutexLock lock(mutex_);
    // Negative lengths become 0; the ring is dropped so the next packet rebuilds it at the new
    // length.
    seconds_ = seconds > 0 ? seconds : 0;
    ring_.reset();
}

bool PacketClip::CanWrite() const {
    MutexLock lock(mutex_);
    return video_ && Mp4KeepsVideo(video_->codec_id);
}

bool PacketClip::Start(const std::string& path, std::string& why) {
    MutexLock lock(mutex_);
    if (writer_) {
        why = "a clip is being written";
        return false;
    }
    if (!video_ || !Mp4KeepsVideo(video_->codec_id)) {
        why = "the stream is not H.264 or H.265";
        return false;
    }
    auto writer = std::make_unique<Mp4Writer>();
    if (!writer->OpenForPackets(path, Mp4StreamInfo{video_, videoBase_},
                                Mp4StreamInfo{sound_, soundBase_})) {
        why = writer->Error();
        return false;
    }
    error_.clear();
    // The seconds before: the clip's time starts at their first key frame.
    if (ring_ && !ring_->WriteTo(*writer)) {
        error_ = writer->Error();
    }
    // Installed only after the replay, under the same lock, so Take cannot interleave live packets
    // with the kept ones.
    writer_ = std::move(writer);
    return true;
}

bool PacketClip::Running() const {
    MutexLock lock(mutex_);
    return writer_ && error_.empty();
}

std::string PacketClip::Error() const {
    MutexLock lock(mutex_);
    return error_;
}

bool PacketClip::Stop(int64_t& frames) {
    MutexLock lock(mutex_);
    frames = 0;
    if (!writer_) {
        return true;
    }
    // Close runs even after an earlier failure; the result is false if either failed.
    bool ok = writer_->Close() && error_.empty();
    if (!ok && error_.empty()) {
        // The writer's own message is used only when no earlier error was kept.
        error_ = writer_->Error();
    }
    // Read before the writer is destroyed; a clip closed after a failure still reports the frames
    // it holds.
    frames = writer_->FrameCount();
    writer_.reset();
    return ok;
}

size_t PacketClip::KeptBytes() const {
    MutexLock lock(mutex_);
    return ring_ ? ring_->Bytes() : 0;
}

}  // namespace vigilaro
