#pragma once
// Our MP4 clip writer, through FFmpeg's libavformat. Two kinds of input:
//  - packets a stream camera already coded (H.264 or H.265 video, AAC or G.711 sound): the video
//    is written as it came, never decoded; AAC likewise; G.711 is turned into AAC, since MP4
//    players rarely play G.711;
//  - pictures of our own cameras, coded as H.264 by libx264 (preset "veryfast", CRF 23, a key
//    frame every two seconds: little CPU on a small box, and a detail level close to
//    Motion-JPEG at quality 75 in a fraction of the size).
// Times start at 0 with the clip's first key frame; video packets before it are dropped.
//
// The file is fragmented MP4: an empty 'moov' first, then a fragment ('moof' + 'mdat') at every
// key frame and at least every second, each written through to the file at once. A clip whose
// writer never closed (the program killed, the power gone) plays up to its last fragment.
//
// Every failure is reported: the call returns false, Error() says why, and the writer writes
// nothing more; what reached the file before stays playable. One writer is used from one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vigilaro {

// A stream as a stream camera hands it over: its codec parameters and the time base of its
// packets' timestamps.
struct Mp4StreamInfo {
    const AVCodecParameters* parameters = nullptr;
    AVRational timeBase{1, 90000};
};

// Codecs that OpenForPackets takes: the video as it came (H.264, H.265), the sound as it came
// (AAC) or turned into AAC (G.711).
bool Mp4KeepsVideo(AVCodecID codec);
bool Mp4KeepsSound(AVCodecID codec);

class Mp4Writer {
public:
    Mp4Writer();
    // Closes the clip when it is still open.
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Creates (or truncates) path for coded packets: H.264 or H.265 video, and optionally AAC,
    // G.711 mu-law or A-law sound (audio.parameters null: a silent clip). False with Error() set
    // when a codec cannot go into an MP4 clip or the file cannot be written.
    bool OpenForPackets(const std::string& path, const Mp4StreamInfo& video,
                        const Mp4StreamInfo& audio = {});
    // Writes one packet of the video (audio false) or the sound stream, its timestamps in that
    // stream's time base. Packets before the first video key frame are skipped (true).
    bool WritePacket(const AVPacket& packet, bool audio = false);

    // Creates (or truncates) path for pictures of width x height, coded as H.264 at about fps
    // frames per second (the rate control's guide; each picture keeps its own time).
    bool OpenForPictures(const std::string& path, int width, int height, double fps);
    // Codes one picture: BMP order (bottom row first, blue-green-red), rows rowBytes apart, shown
    // at `microseconds` after the clip's start (a time not after the last one is moved just
    // past it).
    bool WritePicture(const uint8_t* pixels, size_t rowBytes, int64_t microseconds);

    // Ends the clip: the last picture (or packet) lasts until endMicroseconds when that is later
    // than its own time (-1: one frame time). True when everything was written.
    bool Close(int64_t endMicroseconds = -1);

    bool IsOpen() const;
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Video frames written so far (sent to the encoder, for pictures).
    int64_t FrameCount() const { return frames_; }

private:
    struct State;
    bool Fail(const std::string& what, int err);
    bool Start(const std::string& path);
    bool WriteVideo(AVPacket* packet);
    bool FlushPending(int64_t duration);
    bool Mux(AVPacket* packet);
    bool DrainEncoder(bool flush);
    bool WriteSound(const AVPacket& packet);
    bool DrainSound(bool flush);

    std::unique_ptr<State> s_;
    std::string path_;
    bool failed_ = false;
    std::string error_;
    int64_t frames_ = 0;
};

}  // namespace vigilaro
