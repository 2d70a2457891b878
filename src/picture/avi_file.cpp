/*
 * Builds video clips one picture at a time and handles the 44-byte codec block kept in the
 * settings. The block is read as eleven little-endian words, CodecFromOptions derives codec and
 * quality from it, and the clip's name decides whether an Mp4Writer or an AviWriter gets the
 * pictures. A CAVIFile is driven by PrepareClip, AppendPicture for each picture, then CloseClip;
 * the first picture fixes the size, asks for a codec if none is stored and opens the writer.
 * Failures go through Stop, which clears ok until the next PrepareClip.
 */
#include "picture/avi_file.h"

#include <algorithm>

#include "base/fourcc.h"
#include "base/log.h"
#include "picture/myjepg.h"
#include "picture/pixel_buffer.h"
#include "settings/settings_record.h"

namespace vigilaro {

namespace {

constexpr uint32_t kVids = FourCc('v', 'i', 'd', 's');
constexpr uint32_t kMjpg = FourCc('M', 'J', 'P', 'G');
constexpr uint32_t kDib = FourCc('D', 'I', 'B', ' ');
constexpr uint32_t kH264 = FourCc('H', '2', '6', '4');
constexpr uint32_t kCompressKeyFrames = 0x4;
constexpr uint32_t kCompressValid = 0x8;
constexpr int kDefaultQuality = 75;

// Uppercases the letters of each packed character, lowest byte first, so a stored handler 'mjpg'
// or 'h264' compares equal to kMjpg or kH264.
uint32_t Upper(uint32_t fourcc) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>(fourcc >> (8 * i));
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        out |= static_cast<uint32_t>(static_cast<uint8_t>(c)) << (8 * i);
    }
    return out;
}

}  // namespace

// Word i comes from bytes 4i to 4i+3, lowest byte first: bytes 01 02 00 00 give 0x201, that is
// 513.
AviCompressOptions DecodeCompressOptions(const AviOptionsBlock& block) {
    uint32_t v[11];
    for (size_t i = 0; i < 11; ++i) {
        v[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 |
               static_cast<uint32_t>(block[4 * i + 3]) << 24;
    }
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
}

AviOptionsBlock EncodeCompressOptions(const AviCompressOptions& o) {
    const uint32_t v[11] = {o.fccType,          o.fccHandler, o.dwKeyFrameEvery,  o.dwQuality,
                            o.dwBytesPerSecond, o.dwFlags,    o.lpFormat,         o.cbFormat,
                            o.lpParms,          o.cbParms,    o.dwInterleaveEvery};
    AviOptionsBlock block{};
    for (size_t i = 0; i < 11; ++i) {
        for (size_t b = 0; b < 4; ++b) {
            block[4 * i + b] = static_cast<uint8_t>(v[i] >> (8 * b));
        }
    }
    return block;
}

AviOptionsBlock MotionJpegOptions(int quality) {
    AviCompressOptions o;
    o.fccType = kVids;
    o.fccHandler = kMjpg;
    o.dwKeyFrameEvery = 1;
    // Quality is clamped to 1..100 before the factor of 100: 75 stores 7500, 0 stores 100, 150
    // stores 10000.
    o.dwQuality = static_cast<uint32_t>(std::clamp(quality, 1, 100)) * 100;
    o.dwFlags = kCompressValid | kCompressKeyFrames;
    return EncodeCompressOptions(o);
}

AviOptionsBlock UncompressedOptions() {
    AviCompressOptions o;
    o.fccType = kVids;
    o.fccHandler = kDib;
    o.dwKeyFrameEvery = 1;
    o.dwFlags = kCompressValid | kCompressKeyFrames;
    return EncodeCompressOptions(o);
}

AviOptionsBlock H264Options() {
    AviCompressOptions o;
    o.fccType = kVids;
    o.fccHandler = kH264;
    o.dwFlags = kCompressValid;
    return EncodeCompressOptions(o);
}

bool IsMp4ClipName(const std::string& path) {
    // Also the temporary file a clip is written to before it replaces "NAME.mp4":
    // "NAME.mp4.tmpXXXXXX".
    const auto endsWith = [&](const char* tail, size_t before) {
        const size_t n = std::char_traits<char>::length(tail);
        // tail must end `before` characters ahead of the path's end; the six trailing characters
        // are not examined, so "a.mp4.tmpAb12Cd" counts as MP4.
        return path.size() >= n + before && path.compare(path.size() - before - n, n, tail) == 0;
    };
    return endsWith(".mp4", 0) || endsWith(".mp4.tmp", 6);
}

const char* ClipExtension(const AviOptionsBlock& codec, const std::string& format) {
    return format == "mp4" || CodecFromOptions(codec).h264 ? ".mp4" : ".avi";
}

const char* ClipExtension(const Settings& settings, const std::string& format) {
    return ClipExtension(
        settings.avi_codec_chosen ? settings.avi_codec_options : MotionJpegOptions(kDefaultQuality),
        format);
}

std::string WithClipExtension(const std::string& name, const char* extension) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // Only a dot after the last slash counts: "rec.d/clip" becomes "rec.d/clip.mp4", "clip.avi"
    // becomes "clip.mp4".
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? name.substr(0, dot) : name) + extension;
}

AviCodecChoice CodecFromOptions(const AviOptionsBlock& block) {
    const AviCompressOptions o = DecodeCompressOptions(block);
    AviCodecChoice choice;
    if (o.dwQuality >= 1 && o.dwQuality <= 10000) {
        // Rounds to the nearest quality: 7449 gives 74, 7450 gives 75.
        choice.jpegQuality = std::clamp(static_cast<int>((o.dwQuality + 50) / 100), 1, 100);
    }
    const uint32_t handler = Upper(o.fccHandler);
    // An 'H264' handler only sets h264 and leaves codec at Motion-JPEG, which an AVI clip then
    // gets; a handler other than MJPG, DIB, H264 or 0 sets known false.
    if (handler == 0 || handler == kDib) {
        choice.codec = AviCodec::Dib;
    } else if (handler == kH264) {
        choice.h264 = true;
    } else if (handler != kMjpg) {
        choice.known = false;
    }
    return choice;
}

bool DefaultCodecChooser::Choose(AviOptionsBlock& options) {
    options = MotionJpegOptions(kDefaultQuality);
    return true;
}

CAVIFile::CAVIFile(Settings& settings, CodecChooser* chooser)
    : settings_(settings), chooser_(chooser) {}

CAVIFile::~CAVIFile() {
    CloseClip();
}

bool CAVIFile::Stop(const std::string& why) {
    ok = 0;
    error_ = why;
    LogWarning(LogCategory::Picture, "Clip " + fileName + " stopped: " + why);
    return false;
}

void CAVIFile::PrepareClip(const std::string& clipFileName, int32_t clipFps,
                           int32_t clipDuplicate) {
    // The previous clip is finished before fileName changes.
    CloseClip();
    fileName = clipFileName;
    fps = clipFps;
    duplicate = clipDuplicate;
    ok = 1;
    count = 0;
    error_.clear();
}

bool CAVIFile::AppendPicture(const myjepg& picture) {
    if (!ok || !picture.pixels || picture.width <= 0 || picture.height <= 0) {
        return false;
    }
    // Only the header is needed here: the writer pads rows itself when it stores them.
    BitmapInfoHeader header;
    PixelBuffer unused;
    MakeDibHeader(nullptr, picture.width, picture.height, header, unused);

    // CloseClip drops the writers but leaves count, so a picture after closing a started clip is
    // refused here.
    if (count > 0 && !file && !mp4) {
        return Stop("the clip was closed");
    }
    if (count == 0) {
        streamInfo = AviStreamInfo{};
        streamInfo.fccType = kVids;
        streamInfo.fccHandler = 0;
        streamInfo.dwScale = 1;
        streamInfo.dwRate = static_cast<uint32_t>(std::max(fps, 0));
        streamInfo.dwSuggestedBufferSize = header.biSizeImage;
        streamInfo.rcFrame[2] = picture.width;
        streamInfo.rcFrame[3] = picture.height;
        if (fps <= 0) {
            return Stop("the frame rate must be positive");
        }
        // The chooser is asked once per settings: its block is stored with avi_codec_chosen set,
        // and later clips reuse it.
        if (!settings_.avi_codec_chosen) {
            AviOptionsBlock block{};
            CodecChooser* chooser = chooser_;
            DefaultCodecChooser fallback;
            if (!chooser) {
                chooser = &fallback;
            }
            if (!chooser->Choose(block)) {
                return Stop("no codec was chosen");
            }
            settings_.avi_codec_options = block;
            settings_.avi_codec_chosen = true;
        }
        options = DecodeCompressOptions(settings_.avi_codec_options);
        const AviCodecChoice choice = CodecFromOptions(settings_.avi_codec_options);
        if (!choice.known) {
            LogWarning(LogCategory::Picture, "The chosen codec " + FourCcText(options.fccHandler) +
                                                 " is not available here; recording " + fileName +
                                                 " as Motion-JPEG");
        }
        AviClipFormat format;
        format.width = picture.width;
        format.height = picture.height;
        format.rate = streamInfo.dwRate;
        format.scale = streamInfo.dwScale;
        format.codec = choice.codec;
        format.jpegQuality = choice.jpegQuality;
        // The name, not the codec, picks the writer; Mp4Writer gets rate / scale pictures per
        // second, scale at least 1.
        if (IsMp4ClipName(fileName)) {
            auto writer = std::make_unique<Mp4Writer>();
            if (!writer->OpenForPictures(
                    fileName, picture.width, picture.height,
                    static_cast<double>(format.rate) / std::max<uint32_t>(format.scale, 1))) {
                return Stop(writer->Error());
            }
            mp4 = std::move(writer);
        } else {
            auto writer = std::make_unique<AviWriter>();
            if (!writer->Open(fileName, format)) {
                return Stop(writer->Error());
            }
            file = std::move(writer);
        }
    } else if (picture.width != streamInfo.rcFrame[2] || picture.height != streamInfo.rcFrame[3]) {
        return Stop("the picture size changed from " + std::to_string(streamInfo.rcFrame[2]) + "x" +
                    std::to_string(streamInfo.rcFrame[3]) + " to " + std::to_string(picture.width) +
                    "x" + std::to_string(picture.height));
    }

    const int64_t step = std::max<int64_t>(duplicate, 1);
    // With duplicate 10, the fourth picture (count 3) goes to position 30 and the clip then lasts
    // 40 positions; a duplicate below 1 counts as 1.
    const int64_t position = int64_t{count} * step;
    if (mp4) {
        if (!mp4->WritePicture(picture.pixels.get(), picture.RowBytes(),
                               PositionMicroseconds(position))) {
            return Stop(mp4->Error());
        }
        streamInfo.dwLength = static_cast<uint32_t>(position + step);
        ++count;
        return true;
    }
    // Extend makes the clip reach position + step, so the picture fills its positions up to where
    // the next one starts.
    if (!file->WriteFrame(position, picture.pixels.get(), picture.RowBytes()) ||
        !file->Extend(position + step)) {
        return Stop(file->Error());
    }
    streamInfo.dwLength = static_cast<uint32_t>(file->FrameCount());
    ++count;
    return true;
}

int64_t CAVIFile::PositionMicroseconds(int64_t position) const {
    const int64_t rate = std::max<int64_t>(streamInfo.dwRate, 1);
    const int64_t scale = std::max<int64_t>(streamInfo.dwScale, 1);
    // Truncating division; at rate 15 and scale 1, position 30 is 2,000,000 microseconds.
    return position * scale * 1000000 / rate;
}

bool CAVIFile::CloseClip() {
    // The MP4 ends at count x duplicate positions: 4 pictures, duplicate 10, rate 15 end at
    // 2,666,666 microseconds.
    if (mp4) {
        // The last picture is held like the others.
        const bool done = mp4->Close(PositionMicroseconds(int64_t{count} * std::max(duplicate, 1)));
        if (!done) {
            error_ = mp4->Error();
        }
        mp4.reset();
        return done;
    }
    // Both writers are reset after closing, so a second call ends here with true.
    if (!file) {
        return true;
    }
    const bool closed = file->Close();
    if (!closed) {
        error_ = file->Error();
    }
    file.reset();
    return closed;
}

bool CAVIFile::ChooseCodec() {
    // The choice is checked without a trial clip: writing one under a fixed name could
    // overwrite a clip of the user's.
    AviOptionsBlock block{};
    DefaultCodecChooser fallback;
    CodecChooser* chooser = chooser_ ? chooser_ : &fallback;
    // A cancel clears ok without an error text, unlike the refusal below, which goes through Stop.
    if (!chooser->Choose(block)) {
        ok = 0;
        return false;
    }
    if (!CodecFromOptions(block).known) {
        return Stop("the codec " + FourCcText(DecodeCompressOptions(block).fccHandler) +
                    " cannot be written");
    }
    // Only a codec this code can write is stored; a refused one leaves the settings' old choice.
    settings_.avi_codec_options = block;
    settings_.avi_codec_chosen = true;
    options = DecodeCompressOptions(block);
    return true;
}

}  // namespace vigilaro
