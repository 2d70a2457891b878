/*
 * Records a clip on a worker thread, and separately runs a keeper thread that fills a ring of JPEG
 * pictures taken before an event. Start takes the first frame, opens an AVI or MP4 writer and
 * hands the ring's pictures to Run. Run writes those pictures at the positions of their moments,
 * then writes one live frame per frame time until Stop, the time limit or a failure. Both threads
 * share mutex_ and wake_: stop_, keepStop_, error_ and ring_ are read and written under the lock,
 * and Stop and StopKeeping wake the waiting thread before joining it. The keeper takes no frames
 * while running_ is set.
 */
#include "video/clip_recorder.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "base/log.h"
#include "picture/avi_file.h"
#include "picture/jpeg_codec.h"

namespace vigilaro {

namespace {

using Clock = std::chrono::steady_clock;

// A device that delivers nothing for this long is gone: the clip is closed.
constexpr auto kNoFrameLimit = std::chrono::seconds(1);

// Quality of the pictures kept before an event: near the source, since an MP4 clip codes them
// once more.
constexpr int kPreEventQuality = 90;

int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// The stream rate: whole frames per second where the frame time is one (15 fps is 66666 us),
// else the frame time itself in microseconds.
void SetRate(AviClipFormat& format, uint32_t microSecPerFrame) {
    // Whole frames per second are kept only when they give the frame time back exactly. 66666 us
    // rounds to 15, and 1000000/15 = 66666, so the rate is 15 and the scale 1. 66667 also rounds
    // to 15, but 1000000/15 differs, so the rate is 1000000 and the scale 66667.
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

// Both threads read members of this object, so both are joined before any member is destroyed.
ClipRecorder::~ClipRecorder() {
    StopKeeping();
    Stop();
}

void ClipRecorder::KeepPreEvent(double seconds, uint32_t microSecPerFrame, FrameSource source) {
    StopKeeping();
    // A length that is zero, negative or NaN, or no source, leaves keeping off; the StopKeeping
    // above has already dropped the old ring.
    if (!(seconds > 0) || !source) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ring_ = std::make_unique<FrameRing>(seconds);
        keepStop_ = false;
    }
    keepSource_ = std::move(source);
    // Frame times under 1000 us are raised to 1000, so the keeper wakes at most a thousand times a
    // second.
    keeper_ = std::thread(&ClipRecorder::Keep, this, std::max<uint32_t>(microSecPerFrame, 1000));
}

void ClipRecorder::StopKeeping() {
    {
        std::lock_guard lock(mutex_);
        keepStop_ = true;
        // The ring is dropped under the lock before the join, so the pictures are forgotten even
        // while Keep is still encoding one.
        ring_.reset();
    }
    wake_.notify_all();
    if (keeper_.joinable()) {
        keeper_.join();
    }
    // Cleared only after the join, because Keep calls keepSource_ without holding the lock.
    keepSource_ = nullptr;
}

size_t ClipRecorder::PreEventPictures() const {
    std::lock_guard lock(mutex_);
    return ring_ ? ring_->Count() : 0;
}

void ClipRecorder::Keep(uint32_t microSecPerFrame) {
    const auto frameTime = std::chrono::microseconds(microSecPerFrame);
    Clock::time_point next = Clock::now();
    CaptureFrame frame;
    for (;;) {
        // The deadline advances one frame time from the last deadline, not from now, so a slow
        // encode does not shift later takes.
        next += frameTime;
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, next, [this] { return keepStop_; })) {
                return;
            }
        }
        // A running clip takes the frames itself; the ring fills again after it.
        if (running_ || !keepSource_(frame) || frame.width == 0 || frame.height == 0) {
            continue;
        }
        const int64_t at = NowMicroseconds();
        // Encoded outside the lock, with rows of width*3 bytes: the packed 24-bit layout a
        // FrameSource gives.
        std::vector<uint8_t> jpeg = JpegEncodeDibToMemory(
            frame.data.data(), static_cast<int32_t>(frame.width),
            static_cast<int32_t>(frame.height), size_t{frame.width} * 3, kPreEventQuality);
        std::lock_guard lock(mutex_);
        // Checked again under the lock. StopKeeping may have dropped the ring during the encode,
        // or a clip may have started; either way the picture is discarded.
        if (ring_ && !jpeg.empty() && !running_) {
            ring_->Push(std::move(jpeg), at);
        }
    }
}

std::string ClipRecorder::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool ClipRecorder::Start(const std::string& path, const CaptureSetup& setup, FrameSource source,
                         std::unique_ptr<AudioInput> audio) {
    // A second Start while recording is refused without setting error_.
    if (running_) {
        return false;
    }
    // A clip that ended by itself leaves its thread unjoined; that thread is joined here before a
    // new one starts.
    if (thread_.joinable()) {
        thread_.join();
    }
    CaptureFrame first;
    path_ = path;
    // The first frame is taken on the calling thread, and its size fixes the size of the whole
    // clip.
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
    const bool mp4 = IsMp4ClipName(path);
    if (mp4 && audio) {
        LogInfo(LogCategory::Video,
                path + " is recorded silent: MP4 clips of this camera have no sound");
        audio.reset();
    }
    AudioInputFormat sound;
    // An audio input whose Start fails is logged and dropped; format.audio then stays unset and
    // the clip is silent.
    if (audio && audio->Start(sound)) {
        format.audio = AviAudioFormat{sound.sampleRate, sound.channels, sound.bitsPerSample};
        audio_ = std::move(audio);
    } else if (audio) {
        LogWarning(LogCategory::Video, "no sound input: " + path + " is recorded silent");
    }
    // The clip exists when Start returns: a folder that cannot be written refuses the
    // recording at once.
    bool opened = false;
    std::string why;
    if (mp4) {
        mp4_ = std::make_unique<Mp4Writer>();
        opened = mp4_->OpenForPictures(path, format.width, format.height,
                                       static_cast<double>(format.rate) / format.scale);
        why = mp4_->Error();
    } else {
        writer_ = std::make_unique<AviWriter>();
        opened = writer_->Open(path, format);
        why = writer_->Error();
    }
    if (!opened) {
        writer_.reset();
        mp4_.reset();
        // The sound input is stopped again when the clip cannot be opened, so a refused Start
        // leaves no input running.
        if (audio_) {
            audio_->Stop();
            audio_.reset();
        }
        return Refuse(why);
    }
    std::vector<CodedPicture> before;
    {
        // The kept pictures are taken under the lock, because the keeper pushes into the ring from
        // its own thread.
        std::lock_guard lock(mutex_);
        stop_ = false;
        error_.clear();
        if (ring_) {
            before = ring_->Take();
        }
    }
    source_ = std::move(source);
    // Set before the thread starts, so Running is true when Start returns and the keeper stops
    // taking frames.
    running_ = true;
    thread_ = std::thread(&ClipRecorder::Run, this, format, setup, std::move(first),
                          std::move(before), NowMicroseconds());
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

void ClipRecorder::Run(AviClipFormat format, CaptureSetup setup, CaptureFrame frame,
                       std::vector<CodedPicture> before, int64_t startedAt) {
    // The first reason is the one to report; what fails after it follows from it.
    auto fail = [this](const std::string& why) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) {
            error_ = why;
        }
    };
    AviWriter* avi = writer_.get();
    Mp4Writer* mp4 = mp4_.get();
    auto writerError = [&] { return avi ? avi->Error() : mp4->Error(); };
    const auto frameTime =
        std::chrono::microseconds(std::max<uint32_t>(setup.microSecPerFrame, 1000));
    // Pictures kept from before the start: the clip's time begins with the oldest of them.
    const int64_t firstAt = before.empty() ? startedAt : before.front().microseconds;
    // start is the steady-clock moment of the oldest kept picture: now, minus the microseconds
    // elapsed since that picture.
    const Clock::time_point start =
        Clock::now() - std::chrono::microseconds(NowMicroseconds() - firstAt);
    // Frame times already covered by the kept pictures. For example, pictures kept from 2000000 us
    // before the start, at 66666 us per frame, give 30.
    const int64_t earlierFrames = (startedAt - firstAt) / frameTime.count();
    // A limited clip holds the frame times that start before the limit: 20 s at 66666 us per
    // frame are 300 frames, not 301. The limit counts from the start, after the kept pictures.
    const int64_t limitFrames =
        setup.limitEnabled
            ? earlierFrames +
                  std::chrono::microseconds(std::chrono::seconds(setup.timeLimit)) / frameTime
            : INT64_MAX;
    const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
    // AVI frames are placed by position; MP4 pictures are placed by their time in microseconds,
    // position times frame time.
    auto writeFrame = [&](int64_t position, const uint8_t* pixels, size_t stride) {
        return avi ? avi->WriteFrame(position, pixels, stride)
                   : mp4->WritePicture(pixels, stride, position * frameTime.count());
    };
    auto writeKept = [&](int64_t position, const CodedPicture& picture) {
        // An MJPEG AVI takes the kept JPEG bytes as a coded frame, with no decode and encode.
        if (avi && format.codec == AviCodec::Mjpeg) {
            return avi->WriteCodedFrame(position, picture.data.data(), picture.data.size());
        }
        int32_t width = 0, height = 0, stride = 0;
        const PixelBuffer pixels =
            JpegDecodeMemoryToDib(picture.data.data(), picture.data.size(), width, height, stride);
        if (!pixels || width != format.width || height != format.height) {
            return true;  // a picture of another size (the format changed): left out
        }
        // The writers take packed rows for pictures of the clip's size.
        std::vector<uint8_t> packed(rowBytes * static_cast<size_t>(height));
        for (int32_t r = 0; r < height; ++r) {
            std::copy_n(pixels.get() + static_cast<size_t>(r) * static_cast<size_t>(stride),
                        rowBytes, packed.data() + static_cast<size_t>(r) * rowBytes);
        }
        return writeFrame(position, packed.data(), rowBytes);
    };
    bool ok = true;
    int64_t position = -1;
    for (const CodedPicture& picture : before) {
        const int64_t at = (picture.microseconds - firstAt) / frameTime.count();
        // Skipped: a picture that falls on a position already written (two in one frame time), and
        // any picture at or after the live first frame's position.
        if (at <= position || at >= earlierFrames) {
            continue;
        }
        if (!writeKept(at, picture)) {
            fail(writerError());
            ok = false;
            break;
        }
        position = at;
    }
    Clock::time_point lastFrame = Clock::now();
    // The live first frame follows the last kept picture, at position earlierFrames at the
    // earliest (30 in the example above).
    position = std::max(position + 1, earlierFrames);
    if (ok && !writeFrame(position, frame.data.data(), rowBytes)) {
        fail(writerError());
        ok = false;
    }
    int64_t length = position + 1;
    std::vector<uint8_t> sound;
    if (ok && avi && audio_ && position > 0) {
        // Silence for the kept pictures, so the sound stays with its pictures.
        const AviAudioFormat& a = *format.audio;
        // Silence filling the kept positions. For example, 30 positions at 66666 us with 44100 Hz
        // give 1999980 us and 88199 samples. Unsigned 8-bit silence is 0x80; wider samples use 0.
        const int64_t samples = position * frameTime.count() * a.sampleRate / 1000000;
        sound.assign(static_cast<size_t>(samples) * a.BlockAlign(),
                     a.bitsPerSample == 8 ? 0x80 : 0);
        if (!avi->WriteAudio(sound.data(), sound.size())) {
            fail(writerError());
            ok = false;
        }
    }
    // Sound is drained from the input even after a failure, but it is then no longer written.
    auto writeSound = [&] {
        if (audio_) {
            audio_->Take(sound);
            if (ok && avi && !sound.empty() && !avi->WriteAudio(sound.data(), sound.size())) {
                fail(writerError());
                ok = false;
            }
        }
    };
    while (ok) {
        writeSound();
        {
            std::unique_lock lock(mutex_);
            // Waits until the next frame time begins; stop_ ends the loop at once.
            if (wake_.wait_until(lock, start + frameTime * (position + 1),
                                 [this] { return stop_; })) {
                break;
            }
        }
        // The position comes from the clock, so a late wake skips positions, and the previous
        // frame covers them.
        position = (Clock::now() - start) / frameTime;
        // With the example's 20 s limit, 30 + 300 = 330: position 330 ends the clip with exactly
        // that length.
        if (position >= limitFrames) {
            length = limitFrames;
            break;
        }
        length = position + 1;
        // A missing frame is retried at the next frame time. Only after more than kNoFrameLimit
        // without a good frame does the clip end with an error.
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
        if (!writeFrame(position, frame.data.data(), rowBytes)) {
            fail(writerError());
            ok = false;
        }
    }
    if (audio_) {
        // Stopped first, then drained once more, so sound gathered up to the stop still reaches
        // the clip.
        audio_->Stop();
        writeSound();
    }
    // The last frame stays on screen until the recording ended.
    int64_t frames = 0;
    if (avi) {
        if (ok) {
            // The clip is lengthened to the recording's length, and never asked for fewer frames
            // than already written.
            avi->Extend(std::max<int64_t>(length, avi->FrameCount()));
        }
        if (!avi->Close()) {
            fail(avi->Error());
        }
        frames = avi->FrameCount();
    } else {
        frames = mp4->FrameCount();
        // The MP4 gets its length in microseconds only when no write failed.
        if (!mp4->Close(ok ? length * frameTime.count() : -1)) {
            fail(mp4->Error());
        }
    }
    // A clip without a single frame (the disk was full at once) is no clip: left behind, one
    // would pile up at every detection.
    const bool empty = frames == 0;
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
    mp4_.reset();
    // Cleared last, after the writers and audio are released, so a Start that sees it false does
    // not find them still in use.
    running_ = false;
}

}  // namespace vigilaro
