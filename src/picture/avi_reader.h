#pragma once
// Reads the video of an AVI clip for the player: Motion-JPEG or uncompressed 24-bit DIB, the
// two codecs our writer makes, in AVI 1.0 files and OpenDML files of several RIFF segments.
//
// Open walks the chunks of every 'movi' list (the index is not needed, so a clip whose writer
// never got to write one still plays) and keeps the place of each video chunk. Every size is
// checked against the list that holds it and the file size: a file that claims more than it
// holds, or a header that does not fit, is refused with Error() saying why. Nothing is read
// beyond the file, and nothing is allocated from a header value that the file does not back.
//
// One reader is used from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "picture/avi_writer.h"

namespace vigilaro {

// The PCM sound of a clip.
struct AviSoundFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;  // 8 (unsigned) or 16 (signed)
    uint16_t blockAlign = 0;     // bytes of one sample of every channel

    uint32_t BytesPerSecond() const { return sampleRate * blockAlign; }
};

class AviReader {
public:
    // Largest frame side we accept; far above any camera's.
    static constexpr int32_t kMaxSide = 16384;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_.Valid(); }
    const std::string& Error() const { return error_; }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    AviCodec Codec() const { return codec_; }
    // Frame rate of the video stream as rate / scale (from its stream header, or from the
    // main header's frame time when the stream gives none).
    uint32_t Rate() const { return rate_; }
    uint32_t Scale() const { return scale_; }
    // Milliseconds one frame stays on screen.
    double FrameMilliseconds() const { return 1000.0 * scale_ / rate_; }

    // Frame positions of the clip: every video chunk, the empty ones too (an empty chunk holds
    // the previous picture on screen).
    size_t FrameCount() const { return frames_.size(); }
    // Positions that carry a picture of their own.
    size_t PictureCount() const;
    // The position whose picture is on screen at `position`: the last non-empty chunk at or
    // before it; -1 when no picture came yet.
    int64_t PictureFor(size_t position) const;

    // Decodes the picture shown at `position` into packed picture-order rows (top row first,
    // red, green, blue; Width() * 3 bytes a row). False with Error() set when the position is
    // out of range, no picture came yet, or the frame cannot be read or decoded.
    bool DecodeFrame(size_t position, std::vector<uint8_t>& rgb);

    // The clip's sound: the first audio stream when it is PCM of 8 or 16 bits in one or two
    // channels (other sound is left out; the video still plays).
    bool HasSound() const { return soundBytes_ > 0; }
    const AviSoundFormat& SoundFormat() const { return sound_; }
    // Bytes of sound in the clip, all chunks one after the other.
    uint64_t SoundBytes() const { return soundBytes_; }
    // Copies up to `size` bytes of sound from `offset` (counted over all sound chunks); the
    // number copied, 0 at the end or on a read error.
    size_t ReadSound(uint64_t offset, uint8_t* out, size_t size);

private:
    struct Chunk {
        uint64_t offset;  // of the data
        uint32_t size;
    };
    struct SoundChunk {
        uint64_t offset;  // of the data in the file
        uint32_t size;
        uint64_t start;  // of its bytes in the sound
    };

    bool Fail(const std::string& why);
    bool ReadAt(uint64_t offset, void* data, size_t size);
    bool ParseHeader(uint64_t offset, uint32_t size);
    bool WalkMovi(uint64_t begin, uint64_t end, int depth);

    UniqueFd fd_;
    std::string path_;
    std::string error_;
    uint64_t fileSize_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool bottomUp_ = true;
    AviCodec codec_ = AviCodec::Mjpeg;
    uint32_t rate_ = 0;
    uint32_t scale_ = 0;
    int videoStream_ = -1;
    int soundStream_ = -1;
    AviSoundFormat sound_;
    std::vector<Chunk> frames_;
    std::vector<SoundChunk> soundChunks_;
    uint64_t soundBytes_ = 0;
    std::vector<uint8_t> chunk_;  // reused per frame
};

}  // namespace vigilaro
