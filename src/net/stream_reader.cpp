/*
 * Opens a camera stream or local file through FFmpeg on a reader thread, decodes its video and
 * scales each frame into a bottom-up BGR24 picture for the picture slot, while raw packets go to
 * an optional sink. Start launches Run, which calls Session again and again with a doubling
 * back-off. Session opens and probes the input, picks the video and sound streams, then loops on
 * av_read_frame until an error, the end or Stop. Every blocking FFmpeg call is armed with
 * deadlineNs_, which the Interrupted callback compares with the clock and stop_. Stop sets stop_
 * under pauseMutex_, wakes Pause, closes the slot and joins. ScalePicture is a separate helper for
 * pictures already in BMP order.
 */
#include "net/stream_reader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/log.h"
#include "net/secret_mask.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace vigilaro {

namespace {

// Largest picture side decoded, as for the snapshot cameras (8K and a little more).
constexpr int kMaxStreamSide = 8192;

// The steady clock in nanoseconds, the unit deadlineNs_ is kept in, so that a change of wall-clock
// time neither fires nor postpones a deadline.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// FFmpeg's text for a negative error code, used in log lines such as "cannot open: ...".
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Case-insensitive suffix test in which only text is lowered, so tail must be given in lower case.
// Example: "cam.MP4" against ".mp4" lowers the last four bytes and matches.
bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    if (text.size() < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) {
            return false;
        }
    }
    return true;
}

// unique_ptr deleters, each handing the library its own free function; the ones that take a
// pointer-to-pointer get a copy of the pointer, so only that copy is nulled.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct DictFreer {
    void operator()(AVDictionary* dict) const { av_dict_free(&dict); }
};

// FFmpeg writes its own complaints (a damaged packet, a missing reference) to standard error;
// they are kept quiet unless the program's debug output is asked for.
void QuietLibraries() {
    // call_once sets the log level and initialises networking a single time, however many readers
    // start, even concurrently.
    static std::once_flag once;
    std::call_once(once, [] {
        // Only the variable's presence counts: any value, even an empty one, turns on FFmpeg's
        // info output.
        av_log_set_level(std::getenv("VIGILARO_DEBUG") ? AV_LOG_INFO : AV_LOG_FATAL);
        avformat_network_init();
    });
}

}  // namespace

// Any text but exactly "udp" gives "tcp", so "UDP" in upper case becomes "tcp".
std::string StreamTransport(const std::string& text) {
    return text == "udp" ? "udp" : "tcp";
}

bool IsStreamAddress(const std::string& url) {
    std::string address = url.substr(0, url.find('?'));
    for (const char* scheme : {"rtsp://", "rtsps://", "rtmp://", "rtmps://", "srt://"}) {
        // rfind at position 0 is a prefix test; the scheme check is case-sensitive, unlike the
        // suffix checks.
        if (address.rfind(scheme, 0) == 0) {
            return true;
        }
    }
    // Playlists and FLV count only when the address has some scheme, not as bare paths.
    if (address.find("://") != std::string::npos &&
        (EndsWith(address, ".m3u8") || EndsWith(address, ".flv"))) {
        return true;
    }
    if (address.find("://") == std::string::npos || address.rfind("file://", 0) == 0) {
        for (const char* tail :
             {".h264", ".h265", ".264", ".265", ".hevc", ".mkv", ".mp4", ".ts"}) {
            if (EndsWith(address, tail)) {
                return true;
            }
        }
    }
    return false;
}

bool ScalePicture(const uint8_t* pixels, int32_t width, int32_t height, size_t rowBytes,
                  int maxWidth, StreamPicture& out) {
    // A picture wider or taller than kMaxStreamSide is refused, as in the stream path.
    if (!pixels || width <= 0 || height <= 0 || maxWidth <= 0 || width > kMaxStreamSide ||
        height > kMaxStreamSide) {
        return false;
    }
    // Never enlarges. Height keeps the aspect, rounded to nearest: 1920x1080 at maxWidth 640 gives
    // (1080*640+960)/1920 = 360; a very flat picture still gets at least one row.
    const int outW = std::min(width, maxWidth);
    const int outH =
        std::max(1, static_cast<int>((static_cast<int64_t>(height) * outW + width / 2) / width));
    // Both pictures are bottom-up, so the rows are scaled in the order they lie in memory.
    // The scaler is kept for the next picture of the same size (one per thread): setting one
    // up costs more than a reduction.
    thread_local std::unique_ptr<SwsContext, ScalerFreer> scaler;
    // sws_getCachedContext reuses the released context when sizes and formats match and frees it
    // otherwise; reset takes back whatever it returns, null on failure included.
    scaler.reset(sws_getCachedContext(scaler.release(), width, height, AV_PIX_FMT_BGR24, outW, outH,
                                      AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr,
                                      nullptr));
    if (!scaler) {
        return false;
    }
    // Rows of out are DibStride(outW) bytes apart; the buffer is replaced and zeroed only when the
    // size changes, so a same-size picture reuses it.
    const size_t stride = DibStride(outW);
    if (!out.pixels || out.width != outW || out.height != outH) {
        out.pixels = AllocatePixels(stride * static_cast<size_t>(outH));
        if (!out.pixels) {
            return false;
        }
        std::memset(out.pixels.get(), 0, stride * static_cast<size_t>(outH));
    }
    // Packed BGR24 has a single plane, so the other pointers and strides stay zero; strides are
    // int because sws_scale takes int.
    const uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    uint8_t* dst[4] = {out.pixels.get(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
    // All height source rows are scaled in memory order for both sides, so a bottom-up source
    // stays bottom-up.
    sws_scale(scaler.get(), src, srcStride, 0, height, dst, dstStride);
    out.width = outW;
    out.height = outH;
    out.stride = static_cast<int32_t>(stride);
    return true;
}

// shownUrl_ is built from options_.url, not from options, which has already been moved from;
// options_ is declared first, so it is initialised first.
StreamReader::StreamReader(StreamOptions options)
    : options_(std::move(options)), shownUrl_(UrlForDisplay(options_.url)) {}

StreamReader::~StreamReader() {
    Stop();
}

void StreamReader::Start() {
    // A second Start while the thread runs does nothing; after Stop has joined, thread_ is no
    // longer joinable, so Start may run again with stop_ reset.
    if (thread_.joinable()) {
        return;
    }
    stop_ = false;
    QuietLibraries();
    // If the thread cannot be created, the reader stays idle and only a warning is logged; Start
    // returns nothing.
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        LogWarning(LogCategory::Video, "cannot start reading " + shownUrl_ + ": " + e.what());
    }
}

void StreamReader::Stop() {
    {
        // stop_ is set under pauseMutex_ so that a Pause between its check of stop_ and its wait
        // cannot miss the notification.
        MutexLock lock(pauseMutex_);
        stop_ = true;
    }
    pauseWake_.NotifyAll();
    // Closing the slot releases a thread blocked in WaitNewer; the reader's own blocking FFmpeg
    // calls end through Interrupted seeing stop_.
    pictures_.Close();
    if (thread_.joinable()) {
        thread_.join();
    }
}

int StreamReader::Interrupted(void* opaque) {
    // Runs on the reader's thread, inside FFmpeg's blocking calls.
    const auto* reader = static_cast<const StreamReader*>(opaque);
    // A non-zero return makes FFmpeg abort the call with AVERROR_EXIT. The deadline is re-armed
    // before each open and read, so it bounds each call, not the whole session.
    return reader->stop_.load() || NowNs() > reader->deadlineNs_.load() ? 1 : 0;
}

bool StreamReader::Pause(int ms) {
    // The loop waits again after a wakeup that came before the time and without a stop; WaitUntil
    // returning false ends the wait. The result is false only when stopped, so a full wait is the
    // normal true result.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MutexLock lock(pauseMutex_);
    while (!stop_) {
        if (!pauseWake_.WaitUntil(pauseMutex_, until)) {
            break;
        }
    }
    return !stop_;
}

void StreamReader::Run() {
    // Runs on the reader's thread: connections one after the other until Stop.
    int retryMs = options_.retryFirstMs;
    while (!stop_) {
        if (Session()) {
            retryMs = options_.retryFirstMs;  // it worked a while: the next drop starts over
        }
        if (stop_ || !Pause(retryMs)) {
            break;
        }
        // Doubled only after the pause, so the first wait after a drop is the current value.
        retryMs = std::min(retryMs * 2, options_.retryMaxMs);
    }
}

bool StreamReader::Session() {
    // Runs on the reader's thread.
    const auto failed = [this](const std::string& what) {
        if (stop_) {
            return false;
        }
        // A camera that stays away is logged once, not at every try.
        if (what != lastError_) {
            lastError_ = what;
            LogWarning(LogCategory::Video, shownUrl_ + ": " + what);
        }
        return false;
    };
    const auto arm = [this] {
        // Now plus timeoutMs (at least 1 ms) in nanoseconds; the 64-bit product keeps 5000 ms =
        // 5,000,000,000 ns from overflowing int.
        deadlineNs_ = NowNs() + static_cast<int64_t>(std::max(options_.timeoutMs, 1)) * 1000000;
    };

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        return failed("out of memory");
    }
    // The callback is set before avformat_open_input so that the open itself can be interrupted.
    raw->interrupt_callback.callback = &StreamReader::Interrupted;
    raw->interrupt_callback.opaque = this;
    AVDictionary* dictRaw = nullptr;
    if (options_.url.rfind("rtsp", 0) == 0) {
        av_dict_set(&dictRaw, "rtsp_transport", StreamTransport(options_.transport).c_str(), 0);
    }
    std::unique_ptr<AVDictionary, DictFreer> dict(dictRaw);
    arm();
    int rc = avformat_open_input(&raw, options_.url.c_str(), nullptr, &dictRaw);
    // avformat_open_input has destroyed the dictionary it was given and left the unused options in
    // dictRaw; release drops the stale pointer without freeing it, and reset takes the new one.
    dict.release();
    dict.reset(dictRaw);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        return failed("cannot open: " + AvError(rc));
    }
    // From here the context is closed on every return from the session.
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    arm();
    rc = avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) {
        return failed("no stream information: " + AvError(rc));
    }
    // The best video stream, negative when there is none. The sound search below passes index as
    // the related stream, so FFmpeg prefers audio tied to that video; a negative soundIndex means
    // no sound.
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return failed("no video stream");
    }
    const AVStream* stream = format->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    // The camera's microphone, if it sends one, goes to the sink beside the pictures.
    const int soundIndex =
        av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, index, nullptr, 0);

    std::unique_ptr<AVCodecContext, CodecFreer> decoder;
    // With decode off no decoder exists: packets still reach the sink, and drain is never called.
    if (options_.decode) {
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec) {
            return failed(std::string("no decoder for ") + avcodec_get_name(parameters->codec_id));
        }
        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0 ||
            avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            return failed(std::string("cannot open the decoder for ") + codec->name);
        }
    }
    // Counted once stream and decoder are open, before any packet; Openings reads it from other
    // threads.
    ++openings_;
    StreamPackets streams;
    // When there is no sound stream, streams.sound stays as default-constructed.
    streams.video = Mp4StreamInfo{parameters, stream->time_base};
    if (soundIndex >= 0) {
        streams.sound = Mp4StreamInfo{format->streams[soundIndex]->codecpar,
                                      format->streams[soundIndex]->time_base};
    }
    // Numbered across all readers: a camera's new reader is a new connection too.
    static std::atomic<int> sessions{0};
    // Shared by every reader in the process; being atomic, concurrent readers get distinct numbers
    // starting at 1.
    streams.session = ++sessions;
    // Logs only the first opening or an opening after a recorded failure, so reconnects after a
    // clean run are not all logged.
    if (!lastError_.empty() || openings_ == 1) {
        LogInfo(LogCategory::Video,
                "reading " + shownUrl_ + " (" + avcodec_get_name(parameters->codec_id) + ")");
    }
    // Cleared so that the next failure is logged even when it repeats the previous one.
    lastError_.clear();

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) {
        return failed("out of memory");
    }
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    bool delivered = false;
    const bool local =
        options_.url.find("://") == std::string::npos || options_.url.rfind("file://", 0) == 0;
    const auto frameStart = std::chrono::steady_clock::now();
    int64_t firstPts = AV_NOPTS_VALUE;
    const double timeBase = av_q2d(stream->time_base);

    // Converts the current frame, whatever pixel format the decoder gave, to BGR24 in spare_ and
    // puts it in the slot; false for an out-of-range size or a scaler or allocation failure, when
    // no picture goes out.
    const auto deliver = [&]() -> bool {
        const int w = frame->width;
        const int h = frame->height;
        if (w <= 0 || h <= 0 || w > kMaxStreamSide || h > kMaxStreamSide) {
            return false;
        }
        int outW = w;
        int outH = h;
        if (options_.maxWidth > 0 && w > options_.maxWidth) {
            outW = options_.maxWidth;
            // Same rounding as ScalePicture: 3840x2160 at maxWidth 1280 gives 720 rows.
            outH = std::max(1, static_cast<int>((static_cast<int64_t>(h) * outW + w / 2) / w));
        }
        scaler.reset(sws_getCachedContext(
            scaler.release(), w, h, static_cast<AVPixelFormat>(frame->format), outW, outH,
            AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) {
            return false;
        }
        const size_t stride = DibStride(outW);
        // The buffer is replaced only when the picture size changes.
        if (!spare_.pixels || spare_.width != outW || spare_.height != outH) {
            spare_.pixels = AllocatePixels(stride * static_cast<size_t>(outH));
            if (!spare_.pixels) {
                return false;
            }
            // The padding bytes at each row's end stay zero.
            std::memset(spare_.pixels.get(), 0, stride * static_cast<size_t>(outH));
        }
        // Bottom-up rows: the scaler writes from the last row with a negative stride.
        uint8_t* planes[4] = {spare_.pixels.get() + stride * static_cast<size_t>(outH - 1), nullptr,
                              nullptr, nullptr};
        // Starting at the last row with a negative stride turns the decoder's top-down rows
        // bottom-up: source row 0 lands in the buffer's last row.
        const int strides[4] = {-static_cast<int>(stride), 0, 0, 0};
        sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, planes, strides);
        spare_.width = outW;
        spare_.height = outH;
        spare_.stride = static_cast<int32_t>(stride);
        pictures_.Put(spare_);
        return true;
    };

    const auto drain = [&]() {
        // Takes every frame the decoder has ready; each is unreferenced after use so that frame
        // can be filled again.
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            if (local && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                // A file is played at its own pace, as a camera would send it.
                if (firstPts == AV_NOPTS_VALUE) {
                    // The first timestamp is the zero point. Example: at a 90 kHz time base a
                    // frame 180000 ticks later is due 2 s after frameStart, when the session began
                    // reading.
                    firstPts = frame->best_effort_timestamp;
                }
                const double at =
                    static_cast<double>(frame->best_effort_timestamp - firstPts) * timeBase;
                const auto due = frameStart + std::chrono::microseconds(
                                                  static_cast<int64_t>(std::max(at, 0.0) * 1e6));
                const auto wait = due - std::chrono::steady_clock::now();
                // A Pause ended by Stop ends the drain, and the frame is dropped without being
                // shown.
                if (wait > std::chrono::milliseconds(0) &&
                    !Pause(static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()))) {
                    av_frame_unref(frame.get());
                    return;
                }
            }
            // deliver is called first, so it runs even when delivered is already true; delivered
            // stays true once any picture went out.
            delivered = deliver() || delivered;
            av_frame_unref(frame.get());
        }
    };

    while (!stop_) {
        // Each read gets a fresh deadline of its own.
        arm();
        rc = av_read_frame(format.get(), packet.get());
        if (rc < 0) {
            if (rc == AVERROR_EOF) {
                if (decoder) {
                    // At the end a null packet flushes the decoder so the frames it still holds
                    // come out.
                    avcodec_send_packet(decoder.get(), nullptr);
                    drain();
                }
                // Some demuxers end the stream when the deadline interrupts them.
                failed(NowNs() > deadlineNs_.load()
                           ? "no data within " + std::to_string(options_.timeoutMs) + " ms"
                           : std::string("the stream ended"));
            } else {
                // AVERROR_EXIT is what Interrupted causes, so it is reported as a time-out; when
                // stopping, failed logs nothing.
                failed(rc == AVERROR_EXIT
                           ? "no data within " + std::to_string(options_.timeoutMs) + " ms"
                           : "read failed: " + AvError(rc));
            }
            break;
        }
        // Packets of streams other than the chosen video and sound are dropped.
        if (packet->stream_index == index) {
            if (sink_) {
                sink_(*packet, false, streams);
                delivered = true;
            }
            if (decoder) {
                // A packet the decoder refuses is skipped rather than ending the session.
                if (avcodec_send_packet(decoder.get(), packet.get()) == 0) {
                    drain();
                }
            }
        } else if (packet->stream_index == soundIndex && sink_) {
            sink_(*packet, true, streams);
        }
        av_packet_unref(packet.get());
    }
    // True when any packet reached the sink or any picture went out, which makes Run restart its
    // back-off from the first wait.
    return delivered;
}

}  // namespace vigilaro
