#pragma once
// Reads the pictures of an MP4 clip (ours: H.264, or H.265 as a stream camera sent it) for the
// player, through FFmpeg's libraries. Open reads the time of every picture once, without decoding
// any, so the clip's frame positions are known at once. DecodeFrame decodes on from the picture
// shown last while the positions grow, as they do while the clip plays, and from the key frame
// before a position otherwise.
//
// The frame time is the shortest time between two pictures, so a picture held longer (a network
// camera's, or one the device was late with) stays on screen for its frames. The sound is left
// out; the video plays.
//
// One reader is used from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vigilaro {

class Mp4Reader {
public:
    Mp4Reader();
    ~Mp4Reader();
    Mp4Reader(const Mp4Reader&) = delete;
    Mp4Reader& operator=(const Mp4Reader&) = delete;

    // False with Error() set when the file is no clip with a picture we can decode.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return state_ != nullptr; }
    const std::string& Error() const { return error_; }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    double FrameMilliseconds() const { return frameMs_; }
    // Frame positions from the first picture to the end of the last.
    size_t FrameCount() const { return frames_; }
    // The picture shown at a position (its number in showing order); -1 past the end.
    int64_t PictureFor(size_t position) const;
    // Decodes the picture shown at `position` into packed rows, top row first, red, green, blue
    // (Width() * 3 bytes a row). False with Error() set when it cannot be decoded.
    bool DecodeFrame(size_t position, std::vector<uint8_t>& rgb);

private:
    struct State;
    bool Fail(const std::string& why);
    bool Seek(int64_t time);

    std::unique_ptr<State> state_;
    std::string error_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    double frameMs_ = 40;
    double ticksPerFrame_ = 1;  // the frame time in the stream's time base
    size_t frames_ = 0;
    std::vector<int64_t> times_;  // each picture's time in the stream's time base, in order
};

}  // namespace vigilaro
