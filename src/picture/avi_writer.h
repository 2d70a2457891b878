#pragma once
// Our RIFF AVI writer: one video stream (Motion-JPEG or uncompressed 24-bit DIB) and optionally
// one PCM audio stream.
//
// Files follow OpenDML (AVI 2.0): every RIFF segment ends with standard index chunks ('ix00',
// 'ix01') listed in a super index ('indx') in the stream headers, segments after the first are
// RIFF 'AVIX', and 'dmlh' carries the total frame count, so clips of any size play to their
// end. The first segment also gets a legacy 'idx1' for players that know only AVI 1.0.
//
// A clip that is never closed (the program killed, the power gone) stays playable up to its last
// complete frame: after every frame the header's sizes and frame counts are rewritten in place
// (a few small pwrites), so a reader that walks the chunks finds them all. The index is what
// Close adds.
//
// Every failed write is reported: the call returns false, Error() says why, and the writer
// writes nothing more. The file is cut back to its last complete chunk, so it still plays.
//
// One writer is used from one thread at a time; it keeps no shared state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace vigilaro {

enum class AviCodec { Mjpeg, Dib };

struct AviAudioFormat {
    uint32_t sampleRate = 44100;
    uint16_t channels = 1;
    uint16_t bitsPerSample = 16;  // 8 or 16

    uint16_t BlockAlign() const { return static_cast<uint16_t>(channels * (bitsPerSample / 8)); }
};

struct AviClipFormat {
    int32_t width = 0;
    int32_t height = 0;
    // Frames per second = rate / scale.
    uint32_t rate = 15;
    uint32_t scale = 1;
    AviCodec codec = AviCodec::Mjpeg;
    int jpegQuality = 75;  // 1..100, Motion-JPEG only
    std::optional<AviAudioFormat> audio;
    // Size at which a RIFF segment is closed and the next one begun. 1 GiB keeps every segment
    // readable by AVI 1.0 players and far inside the 32-bit offsets of the standard index; tests
    // lower it to reach many segments with small files.
    uint64_t segmentLimit = uint64_t{1} << 30;
};

class AviWriter {
public:
    AviWriter();
    // Closes the clip (writes the index) when it is still open.
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates (or truncates) path and writes the header. False with Error() set on bad formats
    // and failed writes; a file created here is removed again then.
    bool Open(const std::string& path, const AviClipFormat& format);
    // The same on a descriptor opened for writing at offset 0 (tests use /dev/full).
    bool Open(UniqueFd fd, const AviClipFormat& format);

    // Writes one key frame at frame position `position` (the next free position or later; the
    // positions between are filled with empty chunks, so the previous picture stays on screen).
    // `pixels` are BMP order (bottom row first, blue-green-red), `rowBytes` apart.
    bool WriteFrame(int64_t position, const uint8_t* pixels, size_t rowBytes);
    // The same with a frame already coded for the clip's codec (a camera's own JPEG, or DIB rows
    // padded to the DIB stride).
    bool WriteCodedFrame(int64_t position, const uint8_t* data, size_t size);
    // Fills positions up to `length` with empty chunks: the clip then lasts `length` frames.
    bool Extend(int64_t length);
    // Appends PCM samples (whole sample blocks) to the audio stream, interleaved with the frames
    // as they are written.
    bool WriteAudio(const uint8_t* samples, size_t bytes);

    // Writes the last standard index, the legacy index and the final header fields, and closes
    // the file. True when the clip is complete; false when anything failed now or before.
    bool Close();

    bool IsOpen() const { return fd_.Valid(); }
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Frame positions written so far (pictures and empty chunks).
    int64_t FrameCount() const { return frames_; }
    // Bytes of PCM audio written so far.
    uint64_t AudioBytes() const { return audioBytes_; }
    // Bytes in the file so far.
    uint64_t FileSize() const { return pos_; }
    // RIFF segments so far (1 for a clip below the segment limit).
    int SegmentCount() const { return segmentCount_; }

private:
    struct IndexEntry {
        uint64_t offset;  // of the chunk's data, absolute
        uint32_t size;
        bool key;
    };
    struct Stream {
        std::array<char, 4> chunkId{};
        std::array<char, 4> indexId{};
        uint64_t superIndexAt = 0;  // file offset of the JUNK/indx chunk header
        uint32_t superEntries = 0;
        uint64_t lengthAt = 0;  // file offset of strh dwLength
        uint64_t bufferAt = 0;  // file offset of strh dwSuggestedBufferSize
        uint32_t maxChunk = 0;
        std::vector<IndexEntry> segment;  // entries of the open segment
        uint64_t segmentDuration = 0;
    };

    bool Start(UniqueFd fd, const AviClipFormat& format, const std::string& path);
    std::string Name() const;
    bool Fail(const std::string& what, int err);
    bool Reject(const std::string& what);
    bool WriteHeader();
    bool WriteAll(const void* a, size_t na, const void* b = nullptr, size_t nb = 0);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    bool WriteChunk(Stream& stream, const uint8_t* data, size_t size, bool key, uint64_t duration);
    bool MakeRoom(uint64_t chunkBytes);
    bool FinishSegment();
    bool StartSegment();
    bool RefreshHeader();
    bool FillTo(int64_t position);
    uint64_t PendingIndexBytes() const;
    bool EncodeFrame(const uint8_t* pixels, size_t rowBytes, const uint8_t*& data, size_t& size);

    AviClipFormat format_;
    UniqueFd fd_;
    std::string path_;  // empty when opened on a descriptor
    bool failed_ = false;
    std::string error_;

    uint64_t pos_ = 0;  // end of the written data
    Stream video_;
    std::optional<Stream> audio_;
    int64_t frames_ = 0;
    uint64_t audioBytes_ = 0;
    uint32_t frameBytes_ = 0;  // biSizeImage

    // Offsets inside the header, for the in-place refreshes.
    uint64_t avihFlagsAt_ = 0;
    uint64_t avihFramesAt_ = 0;
    uint64_t avihBufferAt_ = 0;
    uint64_t dmlhFramesAt_ = 0;

    // The open segment.
    int segmentCount_ = 0;
    uint64_t riffAt_ = 0;
    uint64_t moviAt_ = 0;              // offset of the movi LIST header
    int64_t firstSegmentFrames_ = -1;  // frames in the first RIFF, once it is closed

    // Legacy index of the first segment: 16 bytes per chunk.
    std::vector<uint8_t> idx1_;

    // Reused per frame, so a running clip does not allocate.
    std::vector<uint8_t> coded_;
    struct JpegState;
    std::unique_ptr<JpegState> jpeg_;
};

}  // namespace vigilaro
