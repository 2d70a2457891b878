/*
 * Opens an MP4 clip with libavformat, picks its best video stream and reads every packet's time
 * once, so that frame positions map to pictures before anything is decoded. The shortest gap
 * between pictures sets the frame time, and FrameCount covers the span from the first picture to
 * the clip's end in steps of that time. DecodeFrame maps a position to a picture through
 * PictureFor. It then decodes forward from the last picture, or seeks back to the key frame before
 * the wanted one, and converts that picture to packed RGB with swscale. All library objects live
 * in State, which Close releases.
 */
#include "picture/mp4_reader.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace vigilaro {

namespace {

// Larger pictures are refused before anything is allocated for them (8K UHD fits).
constexpr int32_t kMaxSide = 8192;

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

}  // namespace

// Owns the library objects of an open clip. The destructor frees them in reverse order of setup
// and tolerates null pointers, so a half-built State from a failed Open is released too.
struct Mp4Reader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    AVRational timeBase{1, 90000};
    // Reset to AV_NOPTS_VALUE by a seek, so the next DecodeFrame reads forward without seeking
    // again.
    int64_t lastTime = AV_NOPTS_VALUE;  // of the picture decoded last
    bool drained = false;               // the decoder was told the clip ended

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

Mp4Reader::Mp4Reader() = default;
Mp4Reader::~Mp4Reader() = default;

bool Mp4Reader::Fail(const std::string& why) {
    error_ = why;
    return false;
}

void Mp4Reader::Close() {
    state_.reset();
    width_ = 0;
    height_ = 0;
    frames_ = 0;
    frameMs_ = 40;
    ticksPerFrame_ = 1;
    times_.clear();
}

// Every failure leaves the reader closed: the new State stays in the local s and is dropped on
// return, and state_ is set only once the timing is known.
bool Mp4Reader::Open(const std::string& path) {
    Close();
    error_.clear();
    // The libraries' notes go no further than errors (a stricter level set elsewhere stays).
    if (av_log_get_level() > AV_LOG_ERROR) {
        av_log_set_level(AV_LOG_ERROR);
    }
    auto s = std::make_unique<State>();
    int err = avformat_open_input(&s->format, path.c_str(), nullptr, nullptr);
    if (err < 0) {
        return Fail("cannot open " + path + ": " + AvError(err));
    }
    err = avformat_find_stream_info(s->format, nullptr);
    if (err < 0) {
        return Fail("cannot read " + path + ": " + AvError(err));
    }
    const AVCodec* codec = nullptr;
    s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (s->stream < 0 || codec == nullptr) {
        return Fail(path + " holds no video that can be decoded");
    }
    const AVStream* stream = s->format->streams[s->stream];
    s->timeBase = stream->time_base;
    width_ = stream->codecpar->width;
    height_ = stream->codecpar->height;
    // Sizes are reset before failing, so Width() and Height() read 0 for a refused clip.
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) {
        const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
        width_ = height_ = 0;
        return Fail("the picture size " + size + " of " + path + " is not usable");
    }
    s->decoder = avcodec_alloc_context3(codec);
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->decoder == nullptr || s->packet == nullptr || s->frame == nullptr) {
        return Fail("out of memory");
    }
    if ((err = avcodec_parameters_to_context(s->decoder, stream->codecpar)) < 0 ||
        (err = avcodec_open2(s->decoder, codec, nullptr)) < 0) {
        return Fail(std::string("cannot decode ") + codec->name + ": " + AvError(err));
    }

    // Every picture's time, read once without decoding. A clip whose writer was killed ends in
    // a cut fragment: it plays up to there.
    int64_t end = INT64_MIN;
    // Packets of other streams and packets without a time are skipped; end grows to the latest pts
    // plus duration, which marks the clip's end.
    while (av_read_frame(s->format, s->packet) >= 0) {
        const AVPacket& p = *s->packet;
        if (p.stream_index == s->stream && p.pts != AV_NOPTS_VALUE) {
            times_.push_back(p.pts);
            end = std::max(end, p.pts + std::max<int64_t>(p.duration, 0));
        }
        av_packet_unref(s->packet);
    }
    if (times_.empty()) {
        return Fail(path + " holds no picture");
    }
    // Packets arrive in decoding order, so the times are sorted into showing order and duplicates
    // are dropped.
    std::sort(times_.begin(), times_.end());
    times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
    int64_t step = 0;
    // step is the smallest gap: times 0, 3000, 6000 and 12000 at 1/90000 give 3000 ticks, or 33.3
    // ms.
    for (size_t i = 1; i < times_.size(); ++i) {
        const int64_t gap = times_[i] - times_[i - 1];
        if (step == 0 || gap < step) {
            step = gap;
        }
    }
    const double tick = av_q2d(s->timeBase);
    double seconds = step > 0 ? static_cast<double>(step) * tick : 0;
    // A single picture gives no gap; the stream's average or base frame rate is used instead, or
    // 40 ms when it has neither.
    if (!(seconds > 0)) {
        const AVRational rate =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        seconds = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
    }
    frameMs_ = std::clamp(seconds * 1000.0, 1.0, 1000.0);
    // 33.333 ms at 1/90000 s a tick is 3000 ticks.
    ticksPerFrame_ = frameMs_ / 1000.0 / tick;
    // The last picture lasts until the clip's end, and at least one frame.
    const double last =
        std::max(static_cast<double>(end), static_cast<double>(times_.back()) + ticksPerFrame_);
    // Continuing the example with end = 15000: (15000 - 0) / 3000 = 5 positions, with the picture
    // at 6000 filling two of them.
    frames_ = static_cast<size_t>(
        std::max(1.0, std::round((last - static_cast<double>(times_.front())) / ticksPerFrame_)));
    state_ = std::move(s);
    // Seeking to the first picture readies the reader for position 0. If the seek fails, Close
    // drops the new state and error_ keeps the seek's message.
    if (!Seek(times_.front())) {
        const std::string why = error_;
        Close();
        return Fail(why);
    }
    return true;
}

// Position p is looked up half a frame past its start. With the times above, p = 3 gives 0 +
// round(3.5 * 3000) = 10500, and the last time not after it, 6000, is picture 2. at is never
// before the first time, so the result is at least 0.
int64_t Mp4Reader::PictureFor(size_t position) const {
    if (!state_ || position >= frames_) {
        return -1;
    }
    // Half a frame of leeway: a picture a tick late is still the one of its position.
    const int64_t at =
        times_.front() + std::llround((static_cast<double>(position) + 0.5) * ticksPerFrame_);
    const auto after = std::upper_bound(times_.begin(), times_.end(), at);
    return static_cast<int64_t>(after - times_.begin()) - 1;
}

// AVSEEK_FLAG_BACKWARD lands on the key frame at or before time. The decoder is flushed so that no
// picture from before the seek comes out after it.
bool Mp4Reader::Seek(int64_t time) {
    State& s = *state_;
    const int err = av_seek_frame(s.format, s.stream, time, AVSEEK_FLAG_BACKWARD);
    if (err < 0) {
        return Fail("cannot go to a picture: " + AvError(err));
    }
    avcodec_flush_buffers(s.decoder);
    s.lastTime = AV_NOPTS_VALUE;
    s.drained = false;
    return true;
}

// PictureFor returns -1 when no clip is open, so the State below is touched only on an open
// reader.
bool Mp4Reader::DecodeFrame(size_t position, std::vector<uint8_t>& rgb) {
    const int64_t picture = PictureFor(position);
    if (picture < 0) {
        return Fail("no picture at frame " + std::to_string(position));
    }
    State& s = *state_;
    const int64_t want = times_[static_cast<size_t>(picture)];
    // Forward from the picture decoded last; back from the key frame before the one wanted.
    if (s.lastTime != AV_NOPTS_VALUE && want <= s.lastTime && !Seek(want)) {
        return false;
    }
    for (;;) {
        // Pictures the decoder already holds are taken before more packets are read.
        int err = avcodec_receive_frame(s.decoder, s.frame);
        if (err == 0) {
            AVFrame& f = *s.frame;
            const int64_t at =
                f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
            s.lastTime = at;
            // Pictures before the wanted one are decoded and thrown away; a picture with no time
            // at all is taken as the wanted one.
            if (at != AV_NOPTS_VALUE && at < want) {
                av_frame_unref(s.frame);
                continue;
            }
            // A picture of another size (the stream changed) is fitted to the clip's.
            s.scaler = sws_getCachedContext(
                s.scaler, f.width, f.height, static_cast<AVPixelFormat>(f.format), width_, height_,
                AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (s.scaler == nullptr) {
                av_frame_unref(s.frame);
                return Fail("cannot convert the picture at frame " + std::to_string(position));
            }
            rgb.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
            uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {width_ * 3, 0, 0, 0};
            sws_scale(s.scaler, f.data, f.linesize, 0, f.height, planes, strides);
            av_frame_unref(s.frame);
            return true;
        }
        // Once drained, the end of the stream means the wanted picture never came.
        if (err == AVERROR_EOF) {
            return Fail("the clip ends before its picture at frame " + std::to_string(position));
        }
        if (err != AVERROR(EAGAIN)) {
            return Fail("cannot decode the picture at frame " + std::to_string(position) + ": " +
                        AvError(err));
        }
        if (s.drained) {
            return Fail("the clip ends before its picture at frame " + std::to_string(position));
        }
        // At the end of the input, a null packet tells the decoder to give out the pictures it
        // still holds.
        if (av_read_frame(s.format, s.packet) < 0) {
            avcodec_send_packet(s.decoder, nullptr);
            s.drained = true;
            continue;
        }
        if (s.packet->stream_index == s.stream) {
            // A damaged packet is left out; the pictures after the next key frame decode.
            avcodec_send_packet(s.decoder, s.packet);
        }
        av_packet_unref(s.packet);
    }
}

}  // namespace vigilaro
