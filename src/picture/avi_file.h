#pragma once
// Clips assembled from single pictures (the network cameras' recordings): each picture becomes
// one key frame, placed `duplicate` frame positions after the previous one, so the clip plays at
// a normal frame rate while each picture stays on screen for that many frames.
//
// The codec is chosen once for the whole program and kept in the settings as a 44-byte
// compression-options block (eleven little-endian 32-bit values: fccType, fccHandler,
// dwKeyFrameEvery, dwQuality, dwBytesPerSecond, dwFlags, lpFormat, cbFormat, lpParms, cbParms,
// dwInterleaveEvery). fccHandler 'MJPG' is Motion-JPEG at dwQuality / 100; 'DIB ' or 0 is
// uncompressed 24-bit DIB. A handler we cannot write (a codec chosen on another system) is
// recorded as Motion-JPEG, and the stored block is left as it is.
//
// A CAVIFile reads and writes the codec choice in the Settings it is given, never in the
// program-wide record, so a worker thread can own one with its own copy of the settings.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "picture/avi_writer.h"
#include "picture/mp4_writer.h"

namespace vigilaro {

class myjepg;
struct Settings;

using AviOptionsBlock = std::array<uint8_t, 44>;

struct AviCompressOptions {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwKeyFrameEvery = 0;
    uint32_t dwQuality = 0;
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwFlags = 0;
    uint32_t lpFormat = 0;
    uint32_t cbFormat = 0;
    uint32_t lpParms = 0;
    uint32_t cbParms = 0;
    uint32_t dwInterleaveEvery = 0;
};

AviCompressOptions DecodeCompressOptions(const AviOptionsBlock& block);
AviOptionsBlock EncodeCompressOptions(const AviCompressOptions& options);

// The blocks our codec choice produces: every frame a key frame, flags "valid, key frames".
AviOptionsBlock MotionJpegOptions(int quality);  // quality 1..100
AviOptionsBlock UncompressedOptions();
// H.264 in MP4 clips (handler 'H264'); an AVI clip asked for meanwhile is Motion-JPEG.
AviOptionsBlock H264Options();

struct AviCodecChoice {
    AviCodec codec = AviCodec::Mjpeg;
    int jpegQuality = 75;
    bool known = true;  // false: the handler was not ours, Motion-JPEG stands in
    bool h264 = false;  // H.264 in MP4 clips
};
// The codec a stored block asks for. dwQuality 0 or above 10000 means the default, 75.
AviCodecChoice CodecFromOptions(const AviOptionsBlock& block);

// Clips are MP4 (H.264) when vigilaro.toml's [clips] format is "mp4" or the codec chosen is
// H.264; else AVI. The extension the clip names get, and so the writer they meet.
const char* ClipExtension(const AviOptionsBlock& codec, const std::string& format);
// The same from the settings (the codec not chosen yet counts as Motion-JPEG).
const char* ClipExtension(const Settings& settings, const std::string& format);
// What a clip file dialog lists: both kinds a clip is written as.
inline constexpr const char* kClipFileFilter = "(*.avi *.mp4)";
bool IsMp4ClipName(const std::string& path);
// name with its extension (if any) replaced by extension (".mp4").
std::string WithClipExtension(const std::string& name, const char* extension);

// The codec dialog, implemented by the desktop program. Choose fills the block and returns true
// when the user confirmed a codec; false when the user cancelled.
class CodecChooser {
public:
    virtual ~CodecChooser() = default;
    virtual bool Choose(AviOptionsBlock& options) = 0;
};

// Used where no dialog is given (scripts, tests, a program without windows): Motion-JPEG at
// quality 75, without asking.
class DefaultCodecChooser : public CodecChooser {
public:
    bool Choose(AviOptionsBlock& options) override;
};

// The 140-byte stream header of the video stream, filled as for the first picture.
struct AviStreamInfo {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint32_t dwCaps = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    int32_t rcFrame[4] = {0, 0, 0, 0};  // left, top, right, bottom
    uint32_t dwEditCount = 0;
    uint32_t dwFormatChangeCount = 0;
    char szName[64] = {};
};
static_assert(sizeof(AviStreamInfo) == 140);

class CAVIFile {
public:
    // chooser may be null: the DefaultCodecChooser is used then. Both references must outlive
    // the object.
    explicit CAVIFile(Settings& settings, CodecChooser* chooser = nullptr);
    virtual ~CAVIFile();
    CAVIFile(const CAVIFile&) = delete;
    CAVIFile& operator=(const CAVIFile&) = delete;

    // Writes the picture (BMP order; packed rows, or rows `stride` apart when set) as one key
    // frame at position count x duplicate and counts it; the clip then lasts count x duplicate
    // frames, the last picture held like the others.
    // The first picture creates the file, asking for the codec when none is chosen yet. False
    // when ok is clear, the picture is empty, or anything fails (which clears ok).
    virtual bool AppendPicture(const myjepg& picture);

    // Starts a new clip description; a clip still open is closed first (so it keeps its index).
    void PrepareClip(const std::string& clipFileName, int32_t clipFps, int32_t clipDuplicate);
    // Finishes the open clip, if any; a second call does nothing. False when the clip could not
    // be finished (its last frames are then still playable, up to the failure).
    bool CloseClip();
    // Asks for the codec and stores the choice in the settings. False (and ok cleared) when the
    // user cancels.
    bool ChooseCodec();

    // Why the last failure happened, for the log or a status line.
    const std::string& Error() const { return error_; }
    // Frame positions of the open clip (0 when none is open).
    int64_t FrameCount() const {
        return file ? file->FrameCount() : mp4 ? static_cast<int64_t>(streamInfo.dwLength) : 0;
    }

    std::string fileName;
    int32_t fps = 15;
    int32_t duplicate = 10;
    int32_t timeLimit = 0;  // seconds after which the owning camera ends the clip, 0: none
    AviStreamInfo streamInfo;
    std::unique_ptr<AviWriter> file;
    // Instead of file when the clip's name ends in ".mp4".
    std::unique_ptr<Mp4Writer> mp4;
    AviCompressOptions options;
    uint8_t ok = 1;
    int32_t count = 0;

private:
    bool Stop(const std::string& why);
    int64_t PositionMicroseconds(int64_t position) const;

    Settings& settings_;
    CodecChooser* chooser_;
    std::string error_;
};

}  // namespace vigilaro
