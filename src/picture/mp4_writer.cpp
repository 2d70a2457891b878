/*
 * Writes a fragmented MP4 clip in one of two modes. OpenForPackets copies coded H.264 or H.265
 * packets. It also copies AAC sound, or decodes and resamples G.711 sound and codes it again as
 * AAC. OpenForPictures codes bottom-up BGR pictures with libx264 through WritePicture. Video
 * packets from either mode pass through WriteVideo, which holds each one until the next gives its
 * duration, and then through Mux. Any Fail sets failed_, after which writes return false. Close
 * drains the encoders, writes the held packet and the trailer, and drops the State.
 */
#include "picture/mp4_writer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vigilaro {

namespace {

// The clock of State::origin and of the times given to WritePicture.
constexpr AVRational kMicroseconds{1, 1000000};
// 90 kHz, the time base the picture encoder is opened with.
constexpr AVRational kPictureTimeBase{1, 90000};

// FFmpeg's libraries report to stderr at their info level; ours go through Error().
void QuietLibraries() {
    // The log level is global to the process, so it is set only once, on the first Start.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The decoding time when known, since the muxer orders and checks packets by it; otherwise the
// presentation time.
int64_t PacketTime(const AVPacket& p) {
    return p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
}

}  // namespace

// Codecs whose packets go into the clip unchanged; OpenForPackets refuses any other video.
bool Mp4KeepsVideo(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

bool Mp4KeepsSound(AVCodecID codec) {
    return codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_PCM_MULAW ||
           codec == AV_CODEC_ID_PCM_ALAW;
}

// The destructor closes the file if it was opened and frees each library object, so a State left
// by a failed open is released in full.
struct Mp4Writer::State {
    AVFormatContext* out = nullptr;
    bool headerWritten = false;
    AVStream* video = nullptr;
    AVStream* sound = nullptr;
    AVRational videoIn{1, 90000};
    AVRational soundIn{1, 8000};
    // Time of the clip's first key frame, in microseconds of the input's clock.
    int64_t origin = AV_NOPTS_VALUE;
    // The newest video packet, held until the next one gives its duration.
    AVPacket* pending = nullptr;
    // The duration the last flushed packet got, reused for a packet that comes with none, such as
    // the final one.
    int64_t lastDuration = 0;
    // One packet reused for every copy, rebase and encoder output; each user unreferences it
    // before returning.
    AVPacket* scratch = nullptr;

    // Pictures.
    AVCodecContext* encoder = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    int width = 0;
    int height = 0;
    int64_t firstPicture = AV_NOPTS_VALUE;  // microseconds
    // The last presentation time handed to the encoder, kept strictly increasing.
    int64_t lastPts = AV_NOPTS_VALUE;

    // G.711 turned into AAC.
    AVCodecContext* soundDecoder = nullptr;
    AVCodecContext* soundEncoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* soundFrame = nullptr;
    // The next sound sample's time in encoder ticks (one per sample). It is fixed by the first
    // sound packet after the origin and then advanced by the samples sent.
    int64_t nextSample = AV_NOPTS_VALUE;

    ~State() {
        if (out) {
            if (out->pb) {
                avio_closep(&out->pb);
            }
            avformat_free_context(out);
        }
        av_packet_free(&pending);
        av_packet_free(&scratch);
        avcodec_free_context(&encoder);
        sws_freeContext(scaler);
        av_frame_free(&picture);
        avcodec_free_context(&soundDecoder);
        avcodec_free_context(&soundEncoder);
        swr_free(&resampler);
        if (fifo) {
            av_audio_fifo_free(fifo);
        }
        av_frame_free(&decoded);
        av_frame_free(&soundFrame);
    }
};

Mp4Writer::Mp4Writer() = default;

// Closing on destruction still writes the held packet and the trailer for a writer that simply
// goes out of scope.
Mp4Writer::~Mp4Writer() {
    if (IsOpen()) {
        Close();
    }
}

bool Mp4Writer::IsOpen() const {
    return s_ && s_->out;
}

// Every failure passes through here, and failed_ makes WritePacket and WritePicture refuse data
// until the next open. err is added to the message only when it is non-zero.
bool Mp4Writer::Fail(const std::string& what, int err) {
    failed_ = true;
    error_ = what;
    if (err != 0) {
        error_ += ": " + AvError(err);
    }
    // The caller reports Error() with what it was doing; a warning here would say it twice.
    LogDebug(LogCategory::Picture, "MP4 clip: " + error_);
    return false;
}

// The first step of both opens. On failure the State is dropped, so IsOpen() is false.
bool Mp4Writer::Start(const std::string& path) {
    QuietLibraries();
    path_ = path;
    failed_ = false;
    error_.clear();
    frames_ = 0;
    s_ = std::make_unique<State>();
    s_->pending = av_packet_alloc();
    s_->scratch = av_packet_alloc();
    // The format is named, so the clip is MP4 whatever extension the path has.
    const int err = avformat_alloc_output_context2(&s_->out, nullptr, "mp4", path.c_str());
    if (err < 0 || !s_->out || !s_->pending || !s_->scratch) {
        s_.reset();
        return Fail("MP4 clips cannot be written here (libavformat has no MP4 muxer)", err);
    }
    return true;
}

namespace {

// Fragments at every key frame and at least every second, written through at once: a killed
// program loses at most the last second.
bool WriteHeader(AVFormatContext* out, const std::string& path, std::string& why, int& err) {
    err = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
        why = "could not create " + path;
        return false;
    }
    // Each packet goes out to the file at once instead of waiting in the I/O buffer.
    out->flush_packets = 1;
    AVDictionary* options = nullptr;
    // empty_moov writes a header with no samples, frag_keyframe starts a fragment at each key
    // frame, and default_base_moof makes each fragment's offsets relative to itself.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    // In microseconds: a fragment is closed after one second even without a key frame.
    av_dict_set(&options, "frag_duration", "1000000", 0);
    err = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (err >= 0) {
        // Write errors land in pb->error, so the header is flushed and that field is checked.
        avio_flush(out->pb);
        err = out->pb->error;
    }
    if (err < 0) {
        why = "could not write " + path;
        return false;
    }
    return true;
}

}  // namespace

// The header is written last, since the muxer takes no new stream after it. Any failure after
// Start leaves an open but failed writer, which Close releases without writing.
bool Mp4Writer::OpenForPackets(const std::string& path, const Mp4StreamInfo& video,
                               const Mp4StreamInfo& audio) {
    if (IsOpen()) {
        Close();
    }
    if (!video.parameters || !Mp4KeepsVideo(video.parameters->codec_id)) {
        const char* name = video.parameters ? avcodec_get_name(video.parameters->codec_id) : "none";
        failed_ = true;
        return Fail(std::string("video coded as ") + name +
                        " cannot be written into an MP4 clip without coding it again",
                    0);
    }
    if (!Start(path)) {
        return false;
    }
    State& s = *s_;
    s.video = avformat_new_stream(s.out, nullptr);
    if (!s.video || avcodec_parameters_copy(s.video->codecpar, video.parameters) < 0) {
        return Fail("out of memory", 0);
    }
    // A tag from the source container may not fit MP4; 0 lets the muxer choose one.
    s.video->codecpar->codec_tag = 0;
    s.video->time_base = video.timeBase;
    s.videoIn = video.timeBase;
    if (audio.parameters) {
        const AVCodecParameters& p = *audio.parameters;
        s.soundIn = audio.timeBase;
        s.sound = avformat_new_stream(s.out, nullptr);
        if (!s.sound) {
            return Fail("out of memory", 0);
        }
        if (p.codec_id == AV_CODEC_ID_AAC) {
            avcodec_parameters_copy(s.sound->codecpar, &p);
            s.sound->codecpar->codec_tag = 0;
            s.sound->time_base = audio.timeBase;
        } else if (p.codec_id == AV_CODEC_ID_PCM_MULAW || p.codec_id == AV_CODEC_ID_PCM_ALAW) {
            const AVCodec* decoder = avcodec_find_decoder(p.codec_id);
            const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (!decoder || !encoder) {
                return Fail("the AAC encoder of libavcodec is missing: the sound cannot be kept",
                            0);
            }
            s.soundDecoder = avcodec_alloc_context3(decoder);
            s.soundEncoder = avcodec_alloc_context3(encoder);
            int err = avcodec_parameters_to_context(s.soundDecoder, &p);
            if (err >= 0) {
                s.soundDecoder->pkt_timebase = audio.timeBase;
                err = avcodec_open2(s.soundDecoder, decoder, nullptr);
            }
            if (err < 0) {
                return Fail("could not read the camera's G.711 sound", err);
            }
            AVCodecContext& e = *s.soundEncoder;
            e.sample_rate = s.soundDecoder->sample_rate;
            av_channel_layout_default(&e.ch_layout, s.soundDecoder->ch_layout.nb_channels);
            e.sample_fmt = AV_SAMPLE_FMT_FLTP;
            // Speech from a camera microphone: 32 kbit/s per channel is plenty.
            e.bit_rate = 32000 * e.ch_layout.nb_channels;
            // One tick per sample, so frame times count samples.
            e.time_base = AVRational{1, e.sample_rate};
            // MP4 keeps the codec setup in the stream header, not in each packet.
            e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            err = avcodec_open2(&e, encoder, nullptr);
            if (err < 0) {
                return Fail("could not start the AAC encoder", err);
            }
            err = swr_alloc_set_opts2(&s.resampler, &e.ch_layout, e.sample_fmt, e.sample_rate,
                                      &s.soundDecoder->ch_layout, s.soundDecoder->sample_fmt,
                                      s.soundDecoder->sample_rate, 0, nullptr);
            if (err >= 0) {
                err = swr_init(s.resampler);
            }
            // Holds resampled sound until a whole encoder frame is there.
            s.fifo = av_audio_fifo_alloc(e.sample_fmt, e.ch_layout.nb_channels, e.frame_size);
            s.decoded = av_frame_alloc();
            s.soundFrame = av_frame_alloc();
            if (err < 0 || !s.fifo || !s.decoded || !s.soundFrame) {
                return Fail("could not convert the sound", err);
            }
            // Copied after the encoder is opened, so the stream gets the encoder's setup data.
            avcodec_parameters_from_context(s.sound->codecpar, &e);
            s.sound->time_base = e.time_base;
        } else {
            return Fail(std::string("sound coded as ") + avcodec_get_name(p.codec_id) +
                            " cannot be kept in an MP4 clip (AAC and G.711 can)",
                        0);
        }
    }
    std::string why;
    int err = 0;
    if (!WriteHeader(s.out, path, why, err)) {
        return Fail(why, err);
    }
    s.headerWritten = true;
    return true;
}

bool Mp4Writer::OpenForPictures(const std::string& path, int width, int height, double fps) {
    if (IsOpen()) {
        Close();
    }
    // 4:2:0 needs even sizes: an odd last row or column is left out.
    const int w = width & ~1;
    const int h = height & ~1;
    if (w <= 0 || h <= 0 || !(fps > 0)) {
        failed_ = true;
        return Fail("the frame size and the frame rate must be positive", 0);
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        failed_ = true;
        return Fail("the H.264 encoder (libx264 in libavcodec) is not installed", 0);
    }
    if (!Start(path)) {
        return false;
    }
    State& s = *s_;
    s.width = width;
    // The full height is kept, and WritePicture starts from it, so an odd height leaves out the
    // bottom picture row, which is first in memory; an odd width leaves out the last column.
    s.height = height;
    s.encoder = avcodec_alloc_context3(codec);
    s.picture = av_frame_alloc();
    if (!s.encoder || !s.picture) {
        return Fail("out of memory", 0);
    }
    AVCodecContext& e = *s.encoder;
    e.width = w;
    e.height = h;
    e.pix_fmt = AV_PIX_FMT_YUV420P;
    e.time_base = kPictureTimeBase;
    e.framerate = av_d2q(fps, 1001000);
    // Key frames at most two seconds apart: 25 fps gives 50.
    e.gop_size = std::max(1, static_cast<int>(std::lround(2 * fps)));
    // No reordering: every packet leaves the encoder in picture order, so a fragment holds the
    // newest pictures and a killed clip loses the least.
    e.max_b_frames = 0;
    e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(e.priv_data, "preset", "veryfast", 0);
    av_opt_set(e.priv_data, "crf", "23", 0);
    int err = avcodec_open2(&e, codec, nullptr);
    if (err < 0) {
        return Fail("could not start the H.264 encoder", err);
    }
    s.picture->format = e.pix_fmt;
    s.picture->width = w;
    s.picture->height = h;
    err = av_frame_get_buffer(s.picture, 0);
    // Turns the caller's BGR rows into the encoder's 4:2:0 planes at the same size.
    s.scaler = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                              nullptr, nullptr, nullptr);
    if (err < 0 || !s.scaler) {
        return Fail("out of memory", err);
    }
    s.video = avformat_new_stream(s.out, nullptr);
    if (!s.video || avcodec_parameters_from_context(s.video->codecpar, &e) < 0) {
        return Fail("out of memory", 0);
    }
    s.video->time_base = e.time_base;
    s.videoIn = e.time_base;
    // Picture times already start at 0, so no key frame is waited for.
    s.origin = 0;
    std::string why;
    if (!WriteHeader(s.out, path, why, err)) {
        return Fail(why, err);
    }
    s.headerWritten = true;
    return true;
}

// pb->error is checked as well, since writing through to the file can fail while the muxer call
// succeeds.
bool Mp4Writer::Mux(AVPacket* packet) {
    const int err = av_interleaved_write_frame(s_->out, packet);
    if (err < 0) {
        return Fail("could not write " + path_, err);
    }
    if (s_->out->pb->error < 0) {
        return Fail("could not write " + path_, s_->out->pb->error);
    }
    return true;
}

// A positive duration is stored and remembered. Otherwise the packet keeps its own duration, or
// takes the last one when it has none. Example: a held dts of 3000 and a next dts of 6000 give
// 3000.
bool Mp4Writer::FlushPending(int64_t duration) {
    State& s = *s_;
    if (!s.pending->data) {
        return true;
    }
    if (duration > 0) {
        s.pending->duration = duration;
        s.lastDuration = duration;
    } else if (s.pending->duration <= 0) {
        s.pending->duration = s.lastDuration;
    }
    s.pending->stream_index = s.video->index;
    const bool ok = Mux(s.pending);
    av_packet_unref(s.pending);
    return ok;
}

// packet: in the video stream's time base, from 0.
bool Mp4Writer::WriteVideo(AVPacket* packet) {
    State& s = *s_;
    if (s.pending->data && !FlushPending(PacketTime(*packet) - PacketTime(*s.pending))) {
        return false;
    }
    // The packet is moved, leaving the caller's packet blank; frames_ counts video packets here.
    av_packet_move_ref(s.pending, packet);
    ++frames_;
    return true;
}

// Packets come in the source's time bases and are rebased to the origin, the first key frame's
// showing time; sound is dropped until that key frame has arrived.
bool Mp4Writer::WritePacket(const AVPacket& packet, bool audio) {
    if (!IsOpen() || failed_) {
        return false;
    }
    State& s = *s_;
    if (audio) {
        if (!s.sound || s.origin == AV_NOPTS_VALUE || packet.pts == AV_NOPTS_VALUE) {
            return true;
        }
        if (s.soundEncoder) {
            return WriteSound(packet);
        }
        // Example: an origin of 2,000,000 µs at 1/8000 is 16000, so a packet at pts 16400 is
        // written at 400, then rescaled to the stream's time base.
        const int64_t origin = av_rescale_q(s.origin, kMicroseconds, s.soundIn);
        if (packet.pts < origin) {
            return true;
        }
        if (av_packet_ref(s.scratch, &packet) < 0) {
            return Fail("out of memory", 0);
        }
        s.scratch->pts -= origin;
        if (s.scratch->dts != AV_NOPTS_VALUE) {
            s.scratch->dts -= origin;
        }
        av_packet_rescale_ts(s.scratch, s.soundIn, s.sound->time_base);
        s.scratch->stream_index = s.sound->index;
        const bool ok = Mux(s.scratch);
        av_packet_unref(s.scratch);
        return ok;
    }
    if (PacketTime(packet) == AV_NOPTS_VALUE) {
        return true;
    }
    // Video before the first key frame cannot be decoded and is dropped.
    if (s.origin == AV_NOPTS_VALUE) {
        if (!(packet.flags & AV_PKT_FLAG_KEY)) {
            return true;
        }
        // The key frame is shown at 0; with reordered pictures its decoding time is earlier.
        const int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : PacketTime(packet);
        // The origin is kept in microseconds so that the sound's time base can use it too.
        s.origin = av_rescale_q(shown, s.videoIn, kMicroseconds);
    }
    const int64_t origin = av_rescale_q(s.origin, kMicroseconds, s.videoIn);
    if ((packet.pts != AV_NOPTS_VALUE ? packet.pts : PacketTime(packet)) < origin) {
        return true;
    }
    if (av_packet_ref(s.scratch, &packet) < 0) {
        return Fail("out of memory", 0);
    }
    if (s.scratch->pts != AV_NOPTS_VALUE) {
        s.scratch->pts -= origin;
    }
    if (s.scratch->dts != AV_NOPTS_VALUE) {
        // With reordered pictures, the rebased dts can fall below 0.
        s.scratch->dts -= origin;
    }
    av_packet_rescale_ts(s.scratch, s.videoIn, s.video->time_base);
    // Equal decoding times count as out of order as well.
    if (s.pending->data && PacketTime(*s.scratch) <= PacketTime(*s.pending)) {
        av_packet_unref(s.scratch);
        return true;  // out of order: the muxer would refuse it
    }
    return WriteVideo(s.scratch);
}

// Only the first packet's time is read. After it, samples follow one another from nextSample on,
// whatever later packets' times say.
bool Mp4Writer::WriteSound(const AVPacket& packet) {
    State& s = *s_;
    AVCodecContext& e = *s.soundEncoder;
    if (s.nextSample == AV_NOPTS_VALUE) {
        // Example: at 8000 Hz, a first packet 0.5 s after the origin gives nextSample 4000. A
        // packet before the origin is dropped, and the next packet tries again.
        const int64_t at = av_rescale_q(packet.pts, s.soundIn, e.time_base) -
                           av_rescale_q(s.origin, kMicroseconds, e.time_base);
        if (at < 0) {
            return true;
        }
        s.nextSample = at;
    }
    int err = avcodec_send_packet(s.soundDecoder, &packet);
    if (err < 0) {
        return true;  // a damaged packet: its moment stays silent
    }
    while (avcodec_receive_frame(s.soundDecoder, s.decoded) >= 0) {
        // The most samples the resampler can give for this input plus what it still holds.
        const int room = swr_get_out_samples(s.resampler, s.decoded->nb_samples);
        uint8_t** planes = nullptr;
        err = av_samples_alloc_array_and_samples(&planes, nullptr, e.ch_layout.nb_channels, room,
                                                 e.sample_fmt, 0);
        if (err < 0) {
            av_frame_unref(s.decoded);
            return Fail("out of memory", err);
        }
        const int got =
            swr_convert(s.resampler, planes, room, const_cast<const uint8_t**>(s.decoded->data),
                        s.decoded->nb_samples);
        if (got > 0) {
            av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(planes), got);
        }
        av_freep(&planes[0]);
        av_freep(&planes);
        av_frame_unref(s.decoded);
    }
    return DrainSound(false);
}

// Sends whole frames of frame_size samples; with flush, the rest goes as a shorter last frame and
// the encoder is emptied. Example: frame_size 1024 and 2500 samples send two frames and keep 452
// until the flush.
bool Mp4Writer::DrainSound(bool flush) {
    State& s = *s_;
    AVCodecContext& e = *s.soundEncoder;
    const int frameSize = e.frame_size;
    while (av_audio_fifo_size(s.fifo) >= frameSize || (flush && av_audio_fifo_size(s.fifo) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(s.fifo));
        av_frame_unref(s.soundFrame);
        s.soundFrame->nb_samples = n;
        s.soundFrame->format = e.sample_fmt;
        s.soundFrame->sample_rate = e.sample_rate;
        av_channel_layout_copy(&s.soundFrame->ch_layout, &e.ch_layout);
        if (av_frame_get_buffer(s.soundFrame, 0) < 0) {
            return Fail("out of memory", 0);
        }
        av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.soundFrame->data), n);
        s.soundFrame->pts = s.nextSample;
        s.nextSample += n;
        // A refused frame ends the loop, and its samples are already out of the FIFO.
        if (avcodec_send_frame(&e, s.soundFrame) < 0) {
            break;
        }
        while (avcodec_receive_packet(&e, s.scratch) >= 0) {
            av_packet_rescale_ts(s.scratch, e.time_base, s.sound->time_base);
            s.scratch->stream_index = s.sound->index;
            const bool ok = Mux(s.scratch);
            av_packet_unref(s.scratch);
            if (!ok) {
                return false;
            }
        }
    }
    if (flush) {
        avcodec_send_frame(&e, nullptr);
        while (avcodec_receive_packet(&e, s.scratch) >= 0) {
            av_packet_rescale_ts(s.scratch, e.time_base, s.sound->time_base);
            s.scratch->stream_index = s.sound->index;
            const bool ok = Mux(s.scratch);
            av_packet_unref(s.scratch);
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

bool Mp4Writer::WritePicture(const uint8_t* pixels, size_t rowBytes, int64_t microseconds) {
    if (!IsOpen() || failed_ || !s_->encoder) {
        return false;
    }
    State& s = *s_;
    if (s.firstPicture == AV_NOPTS_VALUE) {
        s.firstPicture = microseconds;
    }
    // 40,000 µs after the first picture is 3600 ticks at 90 kHz.
    int64_t pts = av_rescale_q(microseconds - s.firstPicture, kMicroseconds, kPictureTimeBase);
    // The encoder needs rising times, so a picture at the same or an earlier time gets the last
    // time plus one tick.
    if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts) {
        pts = s.lastPts + 1;
    }
    s.lastPts = pts;
    // The encoder may still hold the previous picture's buffer; this gives the frame its own
    // buffer before it is overwritten.
    int err = av_frame_make_writable(s.picture);
    if (err < 0) {
        return Fail("out of memory", err);
    }
    // Bottom row first: the top row is the last one, read upwards.
    const uint8_t* top = pixels + (static_cast<size_t>(s.height) - 1) * rowBytes;
    const int stride = -static_cast<int>(rowBytes);
    sws_scale(s.scaler, &top, &stride, 0, s.encoder->height, s.picture->data, s.picture->linesize);
    s.picture->pts = pts;
    err = avcodec_send_frame(s.encoder, s.picture);
    if (err < 0) {
        return Fail("the H.264 encoder refused a picture", err);
    }
    ++frames_;
    return DrainEncoder(false);
}

// With flush, the encoder is first told that no pictures follow, so every remaining packet comes
// out.
bool Mp4Writer::DrainEncoder(bool flush) {
    State& s = *s_;
    if (flush) {
        avcodec_send_frame(s.encoder, nullptr);
    }
    const int64_t counted = frames_;
    while (avcodec_receive_packet(s.encoder, s.scratch) >= 0) {
        av_packet_rescale_ts(s.scratch, s.encoder->time_base, s.video->time_base);
        if (!WriteVideo(s.scratch)) {
            return false;
        }
    }
    frames_ = counted;  // WriteVideo counts packets; pictures were counted when sent
    return true;
}

// Returns !failed_ whether or not a clip was open. Drains and the trailer are skipped after a
// failure, but the State is always dropped.
bool Mp4Writer::Close(int64_t endMicroseconds) {
    if (!IsOpen()) {
        return !failed_;
    }
    State& s = *s_;
    if (!failed_ && s.headerWritten) {
        if (s.encoder) {
            DrainEncoder(true);
        }
        if (!failed_ && s.soundEncoder && s.nextSample != AV_NOPTS_VALUE) {
            DrainSound(true);
        }
        if (!failed_ && s.pending->data) {
            int64_t duration = 0;
            // endMicroseconds sets the last picture's duration: at 1/90000, an end of 2,000,000 µs
            // with the first picture at 0 is 180000 ticks, and minus a held pts of 176400 that
            // leaves 3600.
            if (s.encoder && endMicroseconds >= 0 && s.firstPicture != AV_NOPTS_VALUE) {
                duration = av_rescale_q(endMicroseconds - s.firstPicture, kMicroseconds,
                                        s.video->time_base) -
                           s.pending->pts;
            }
            // Without an end or any earlier duration, one frame at the encoder's rate is used: 25
            // fps is 3600 ticks at 1/90000.
            if (duration <= 0 && s.lastDuration <= 0 && s.encoder) {
                duration = av_rescale_q(1, av_inv_q(s.encoder->framerate), s.video->time_base);
            }
            FlushPending(duration);
        }
        if (!failed_) {
            const int err = av_write_trailer(s.out);
            if (err < 0 || s.out->pb->error < 0) {
                Fail("could not write " + path_, err < 0 ? err : s.out->pb->error);
            }
        }
    }
    s_.reset();
    return !failed_;
}

}  // namespace vigilaro
