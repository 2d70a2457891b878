#include "video/clip_recorder.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "base/log.h"

namespace vigilaro {

namespace {

using Clock = std::chrono::steady_clock;

// A device that delivers nothing for this long is gone: the clip is closed.
constexpr auto kNoFrameLimit = std::chrono::seconds(1);

// The stream rate: whole frames per second where the frame time is one (15 fps is 66666 us),
// else the frame time itself in microseconds.
void SetRate(AviClipFormat& format, uint32_t microSecPerFrame) {
    const uint32_t fps = (1000000 + microSecPerFrame / 2) / microSecPerFrame;
    if (fps > 0 && 1000000 / fps == microSecPerFrame) {
        format.rate = fps;
        format.scale = 1;
    } else {
        format.rate = 1000000;
        format.scale = microSecPerFrame;
    }
}

}  // namespace

ClipRecorder::~ClipRecorder() {
    Stop();
}

std::string ClipRecorder::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool ClipRecorder::Start(const std::string& path, const CaptureSetup& setup, FrameSource source,
                         std::unique_ptr<AudioInput> audio) {
    if (running_) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    CaptureFrame first;
    path_ = path;
    if (!source(first) || first.width == 0 || first.height == 0) {
        return Refuse("the camera delivers no picture");
    }
    AviClipFormat format;
    format.width = static_cast<int32_t>(first.width);
    format.height = static_cast<int32_t>(first.height);
    SetRate(format, std::max<uint32_t>(setup.microSecPerFrame, 1000));
    const AviCodecChoice codec = CodecFromOptions(setup.codec);
    format.codec = codec.codec;
    format.jpegQuality = codec.jpegQuality;
    audio_.reset();
    AudioInputFormat sound;
    if (audio && audio->Start(sound)) {
        format.audio = AviAudioFormat{sound.sampleRate, sound.channels, sound.bitsPerSample};
        audio_ = std::move(audio);
    } else if (audio) {
        LogWarning(LogCategory::Video, "no sound input: " + path + " is recorded silent");
    }
    // The clip exists when Start returns: a folder that cannot be written refuses the
    // recording at once.
    writer_ = std::make_unique<AviWriter>();
    if (!writer_->Open(path, format)) {
        const std::string why = writer_->Error();
        writer_.reset();
        if (audio_) {
            audio_->Stop();
            audio_.reset();
        }
        return Refuse(why);
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
        error_.clear();
    }
    source_ = std::move(source);
    running_ = true;
    thread_ = std::thread(&ClipRecorder::Run, this, format, setup, std::move(first));
    return true;
}

bool ClipRecorder::Refuse(const std::string& why) {
    std::lock_guard lock(mutex_);
    error_ = why;
    LogWarning(LogCategory::Video, "no recording to " + path_ + ": " + why);
    return false;
}

void ClipRecorder::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ClipRecorder::Run(AviClipFormat format, CaptureSetup setup, CaptureFrame frame) {
    // The first reason is the one to report; what fails after it follows from it.
    auto fail = [this](const std::string& why) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) {
            error_ = why;
        }
    };
    AviWriter& writer = *writer_;
    const auto frameTime =
        std::chrono::microseconds(std::max<uint32_t>(setup.microSecPerFrame, 1000));
    const Clock::time_point start = Clock::now();
    // A limited clip holds the frame times that start before the limit: 20 s at 66666 us per
    // frame are 300 frames, not 301.
    const int64_t limitFrames =
        setup.limitEnabled
            ? std::chrono::microseconds(std::chrono::seconds(setup.timeLimit)) / frameTime
            : INT64_MAX;
    const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
    Clock::time_point lastFrame = start;
    int64_t position = 0;
    bool ok = writer.WriteFrame(0, frame.data.data(), rowBytes);
    if (!ok) {
        fail(writer.Error());
    }
    int64_t length = 1;
    std::vector<uint8_t> sound;
    auto writeSound = [&] {
        if (audio_) {
            audio_->Take(sound);
            if (ok && !sound.empty() && !writer.WriteAudio(sound.data(), sound.size())) {
                fail(writer.Error());
                ok = false;
            }
        }
    };
    while (ok) {
        writeSound();
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, start + frameTime * (position + 1),
                                 [this] { return stop_; })) {
                break;
            }
        }
        position = (Clock::now() - start) / frameTime;
        if (position >= limitFrames) {
            length = limitFrames;
            break;
        }
        length = position + 1;
        if (!source_(frame)) {
            if (Clock::now() - lastFrame > kNoFrameLimit) {
                fail("the camera delivers no frames");
                break;
            }
            continue;
        }
        if (frame.width != static_cast<uint32_t>(format.width) ||
            frame.height != static_cast<uint32_t>(format.height)) {
            fail("the frame size changed");
            break;
        }
        lastFrame = Clock::now();
        if (!writer.WriteFrame(position, frame.data.data(), rowBytes)) {
            fail(writer.Error());
            ok = false;
        }
    }
    if (audio_) {
        audio_->Stop();
        writeSound();
    }
    // The last frame stays on screen until the recording ended.
    if (ok) {
        writer.Extend(std::max<int64_t>(length, writer.FrameCount()));
    }
    if (!writer.Close()) {
        fail(writer.Error());
    }
    // A clip without a single frame (the disk was full at once) is no clip: left behind, one
    // would pile up at every detection.
    const bool empty = writer.FrameCount() == 0;
    if (empty) {
        ::unlink(path_.c_str());
    }
    {
        std::lock_guard lock(mutex_);
        if (!error_.empty()) {
            LogWarning(LogCategory::Video, "recording " + path_ + " ended: " + error_ +
                                               (empty ? " (the clip held no frame: removed)" : ""));
        }
    }
    audio_.reset();
    writer_.reset();
    running_ = false;
}

}  // namespace vigilaro
