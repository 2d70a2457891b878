// Clips assembled from pictures, read back by ffprobe and ffmpeg.

#include "picture/avi_file.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "avi_probe.h"
#include "picture/myjepg.h"
#include "settings/settings_record.h"

namespace vigilaro {
namespace {

using test::AsDecoded;
using test::BmpOrderFrame;
using test::DecodeFrames;
using test::MeanDifference;
using test::Probe;
using test::ProbeView;
using test::TempDir;

// A picture as the picture holder keeps it: packed rows after a BMP load, rows of the DIB stride
// (stride set) after a JPEG decode.
myjepg Picture(int width, int height, unsigned seed, bool decoded = false) {
    myjepg p;
    const size_t rowBytes = decoded ? DibStride(width) : static_cast<size_t>(width) * 3;
    const std::vector<uint8_t> rows = BmpOrderFrame(width, height, seed, rowBytes);
    p.pixels = AllocatePixels(rows.size());
    std::memcpy(p.pixels.get(), rows.data(), rows.size());
    p.width = width;
    p.height = height;
    p.stride = decoded ? static_cast<int32_t>(rowBytes) : 0;
    return p;
}

std::vector<uint8_t> Decoded(const myjepg& p) {
    const std::vector<uint8_t> rows(p.pixels.get(),
                                    p.pixels.get() + p.RowBytes() * static_cast<size_t>(p.height));
    return AsDecoded(rows, p.width, p.height, p.RowBytes());
}

class CountingChooser : public CodecChooser {
public:
    explicit CountingChooser(AviOptionsBlock answer, bool confirm = true)
        : answer_(answer), confirm_(confirm) {}
    bool Choose(AviOptionsBlock& options) override {
        ++calls;
        if (confirm_) {
            options = answer_;
        }
        return confirm_;
    }
    int calls = 0;

private:
    AviOptionsBlock answer_;
    bool confirm_;
};

AviOptionsBlock HandlerOnly(const char* fourcc) {
    AviCompressOptions o;
    std::memcpy(&o.fccHandler, fourcc, 4);
    return EncodeCompressOptions(o);
}

// Three pictures, each held for ten frames at 15 fps: positions 0, 10 and 20, 30 frames, 2 s;
// with each codec a stored choice can name.
TEST(CAVIFile, ThreePicturesDuplicateTenLastTwoSeconds) {
    struct CodecCase {
        const char* name;
        AviOptionsBlock options;
        const char* ffCodec;
    };
    const CodecCase cases[] = {
        {"motion-jpeg", MotionJpegOptions(90), "mjpeg"},
        {"uncompressed", UncompressedOptions(), "rawvideo"},
        {"handler 0", HandlerOnly("\0\0\0\0"), "rawvideo"},
        {"lower-case mjpg", HandlerOnly("mjpg"), "mjpeg"},
        // A codec chosen on another system: recorded as Motion-JPEG rather than not at all.
        {"cinepak from elsewhere", HandlerOnly("cvid"), "mjpeg"},
        // H.264 makes the clip MP4: the same pictures at the same times.
        {"h264", H264Options(), "h264"},
    };
    const int w = 96, h = 64;
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const bool mp4 = std::string(c.ffCodec) == "h264";
        const std::string clip = dir.File(std::string("ipcam") + ClipExtension(c.options, "avi"));
        Settings settings;
        settings.avi_codec_options = c.options;
        settings.avi_codec_chosen = true;
        std::vector<std::vector<uint8_t>> want;
        {
            CAVIFile avi(settings);
            avi.PrepareClip(clip, 15, 10);
            for (unsigned i = 0; i < 3; ++i) {
                const myjepg picture = Picture(w, h, i, i == 1);
                ASSERT_TRUE(avi.AppendPicture(picture)) << avi.Error();
                want.push_back(Decoded(picture));
            }
            EXPECT_EQ(avi.count, 3);
            EXPECT_EQ(avi.FrameCount(), 30);
            EXPECT_EQ(avi.streamInfo.dwRate, 15u);
            EXPECT_EQ(avi.streamInfo.dwScale, 1u);
            EXPECT_EQ(avi.streamInfo.dwSuggestedBufferSize, DibStride(w) * h);
            EXPECT_TRUE(avi.CloseClip());
        }
        EXPECT_EQ(settings.avi_codec_options, c.options) << "the stored choice stays as it was";
        const ProbeView p = Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.codec_name"], c.ffCodec);
        EXPECT_EQ(p["streams.stream.0.width"], std::to_string(w));
        EXPECT_EQ(p["streams.stream.0.height"], std::to_string(h));
        if (!mp4) {
            EXPECT_EQ(p["streams.stream.0.r_frame_rate"], "15/1");
            EXPECT_EQ(p["streams.stream.0.nb_frames"], "30");
        }
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "3");
        EXPECT_DOUBLE_EQ(p.Number("streams.stream.0.duration"), 2.0);
        EXPECT_DOUBLE_EQ(p.Number("format.duration"), 2.0);
        const std::vector<double> times = test::PictureTimes(clip);
        ASSERT_EQ(times.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(times[i], 10.0 * static_cast<double>(i) / 15, 1e-6);
        }
        const std::vector<uint8_t> decoded = DecodeFrames(clip, dir.File("out.raw"));
        const size_t frameBytes = static_cast<size_t>(w) * h * 3;
        ASSERT_EQ(decoded.size(), 3 * frameBytes);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_LT(MeanDifference(decoded.data() + i * frameBytes, want[i].data(), frameBytes),
                      std::string(c.ffCodec) == "rawvideo" ? 1e-9 : 8.0)
                << "picture " << i;
        }
    }
}

TEST(ClipNames, TheExtensionChoosesTheContainer) {
    struct Case {
        const char* name;
        bool mp4;
    };
    for (const Case& c : {Case{"move_001.mp4", true}, Case{"/a/b/clip.mp4.tmpA1b2C3", true},
                          Case{"move_001.avi", false}, Case{"clip.mp4.avi", false},
                          Case{"mp4", false}, Case{"clip.avi.tmpA1b2C3", false}}) {
        EXPECT_EQ(IsMp4ClipName(c.name), c.mp4) << c.name;
    }
    EXPECT_EQ(WithClipExtension("test.avi", ".mp4"), "test.mp4");
    EXPECT_EQ(WithClipExtension("dir.v2/test", ".mp4"), "dir.v2/test.mp4");
}

// A 322-pixel-wide picture is stored with rows of 968 bytes (966 pixel bytes, 2 padding), from
// packed rows and from rows already padded alike.
TEST(CAVIFile, PictureOf322PixelsHasRowsOf968Bytes) {
    for (bool decoded : {false, true}) {
        SCOPED_TRACE(decoded ? "padded rows" : "packed rows");
        TempDir dir;
        const std::string clip = dir.File("wide.avi");
        Settings settings;
        settings.avi_codec_options = UncompressedOptions();
        settings.avi_codec_chosen = true;
        const myjepg picture = Picture(322, 240, 5, decoded);
        {
            CAVIFile avi(settings);
            avi.PrepareClip(clip, 15, 10);
            ASSERT_TRUE(avi.AppendPicture(picture)) << avi.Error();
            EXPECT_EQ(avi.streamInfo.dwSuggestedBufferSize, 968u * 240);
        }
        const std::vector<uint8_t> b = test::ReadBytes(clip);
        const std::string text(b.begin(), b.end());
        EXPECT_EQ(test::Le32At(b, text.find("strf") + 8 + 20), 968u * 240) << "biSizeImage";
        EXPECT_EQ(test::Le32At(b, text.find("00dc", text.find("movi")) + 4), 968u * 240);
        const ProbeView p = Probe(clip);
        EXPECT_EQ(p["streams.stream.0.width"], "322");
        EXPECT_EQ(test::DecodeFrames(clip, dir.File("out.raw")), Decoded(picture));
    }
}

// The codec is asked for at the first clip only and kept in the settings; later clips, also of
// another CAVIFile (a restart loads the same two settings), reuse it. A cancelled choice stops
// the clip before any file exists.
TEST(CAVIFile, CodecIsAskedOnceAndKept) {
    TempDir dir;
    Settings settings;
    CountingChooser chooser(MotionJpegOptions(60));
    const myjepg picture = Picture(64, 48, 1);
    {
        CAVIFile avi(settings, &chooser);
        avi.PrepareClip(dir.File("a.avi"), 15, 10);
        ASSERT_TRUE(avi.AppendPicture(picture));
        ASSERT_TRUE(avi.AppendPicture(picture));
        EXPECT_EQ(chooser.calls, 1);
        EXPECT_TRUE(settings.avi_codec_chosen);
        EXPECT_EQ(settings.avi_codec_options, MotionJpegOptions(60));
        EXPECT_EQ(avi.options.dwQuality, 6000u);
        avi.PrepareClip(dir.File("b.avi"), 15, 10);
        ASSERT_TRUE(avi.AppendPicture(picture));
    }
    {
        CAVIFile again(settings, &chooser);
        again.PrepareClip(dir.File("c.avi"), 15, 10);
        ASSERT_TRUE(again.AppendPicture(picture));
    }
    EXPECT_EQ(chooser.calls, 1);
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
        EXPECT_EQ(Probe(dir.File(name), "")["streams.stream.0.codec_name"], "mjpeg") << name;
    }

    Settings fresh;
    CountingChooser cancel(MotionJpegOptions(60), false);
    CAVIFile avi(fresh, &cancel);
    avi.PrepareClip(dir.File("cancelled.avi"), 15, 10);
    EXPECT_FALSE(avi.AppendPicture(picture));
    EXPECT_EQ(avi.ok, 0);
    EXPECT_FALSE(avi.AppendPicture(picture));
    EXPECT_EQ(cancel.calls, 1) << "not asked again for the same clip";
    EXPECT_FALSE(fresh.avi_codec_chosen);
    EXPECT_FALSE(std::filesystem::exists(dir.File("cancelled.avi")));

    // Without a dialog the choice is Motion-JPEG at quality 75.
    Settings quiet;
    CAVIFile plain(quiet);
    plain.PrepareClip(dir.File("plain.avi"), 15, 10);
    ASSERT_TRUE(plain.AppendPicture(picture));
    EXPECT_EQ(quiet.avi_codec_options, MotionJpegOptions(75));
    const AviOptionsBlock& block = quiet.avi_codec_options;
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), std::string("vidsMJPG", 8));
    EXPECT_EQ(DecodeCompressOptions(block).dwQuality, 7500u);
}

// After the first failure no AppendPicture writes anything, even for valid pictures; the clip
// plays up to the failure. Failures: a picture of another size, a full disk. An empty picture is
// refused without stopping the clip.
TEST(CAVIFile, NothingIsWrittenAfterTheFirstFailure) {
    TempDir dir;
    Settings settings;
    settings.avi_codec_options = UncompressedOptions();
    settings.avi_codec_chosen = true;
    const myjepg good = Picture(64, 48, 1);
    {
        const std::string clip = dir.File("resized.avi");
        CAVIFile avi(settings);
        avi.PrepareClip(clip, 15, 10);
        EXPECT_FALSE(avi.AppendPicture(myjepg{})) << "no pixels";
        EXPECT_EQ(avi.ok, 1);
        ASSERT_TRUE(avi.AppendPicture(good));
        ASSERT_TRUE(avi.AppendPicture(good));
        const uintmax_t size = std::filesystem::file_size(clip);
        EXPECT_FALSE(avi.AppendPicture(Picture(80, 48, 2)));
        EXPECT_EQ(avi.ok, 0);
        EXPECT_NE(avi.Error().find("size changed"), std::string::npos) << avi.Error();
        EXPECT_FALSE(avi.AppendPicture(good));
        EXPECT_EQ(avi.count, 2);
        EXPECT_EQ(std::filesystem::file_size(clip), size);
        EXPECT_TRUE(avi.CloseClip());
        const ProbeView p = Probe(clip);
        EXPECT_EQ(p["streams.stream.0.nb_frames"], "20");
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "2");
    }
    {
        const std::string clip = dir.File("full.avi");
        CAVIFile avi(settings);
        avi.PrepareClip(clip, 15, 10);
        int written = 0;
        {
            test::FileSizeLimit limit(100000);
            while (written < 50 && avi.AppendPicture(good)) {
                ++written;
            }
        }
        ASSERT_GT(written, 1);
        ASSERT_LT(written, 50);
        EXPECT_EQ(avi.ok, 0);
        EXPECT_NE(avi.Error().find("File too large"), std::string::npos) << avi.Error();
        const uintmax_t size = std::filesystem::file_size(clip);
        EXPECT_FALSE(avi.AppendPicture(good));
        EXPECT_EQ(std::filesystem::file_size(clip), size);
        EXPECT_FALSE(avi.CloseClip()) << "the clip could not be finished";
        EXPECT_EQ(std::filesystem::file_size(clip), size);
        const ProbeView p = Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], std::to_string(written));
    }
}

// CloseClip twice closes once; a closed clip is not written again; a new PrepareClip finishes a
// clip still open; the destructor finishes one too.
TEST(CAVIFile, CloseClipTwiceAndClipsLeftOpen) {
    TempDir dir;
    Settings settings;
    settings.avi_codec_options = MotionJpegOptions(75);
    settings.avi_codec_chosen = true;
    const myjepg picture = Picture(64, 48, 3);
    const std::string first = dir.File("first.avi");
    const std::string second = dir.File("second.avi");
    const std::string third = dir.File("third.avi");
    {
        CAVIFile avi(settings);
        avi.PrepareClip(first, 15, 5);
        ASSERT_TRUE(avi.AppendPicture(picture));
        ASSERT_TRUE(avi.CloseClip());
        const std::vector<uint8_t> closed = test::ReadBytes(first);
        EXPECT_TRUE(avi.CloseClip());
        EXPECT_FALSE(avi.AppendPicture(picture)) << "the clip is closed";
        EXPECT_EQ(avi.ok, 0);
        EXPECT_EQ(test::ReadBytes(first), closed);

        avi.PrepareClip(second, 15, 5);
        ASSERT_TRUE(avi.AppendPicture(picture));
        avi.PrepareClip(third, 15, 5);
        ASSERT_TRUE(avi.AppendPicture(picture));
        ASSERT_TRUE(avi.AppendPicture(picture));
    }
    for (const auto& [clip, frames] : {std::pair{first, "5"}, {second, "5"}, {third, "10"}}) {
        SCOPED_TRACE(clip);
        const std::vector<uint8_t> b = test::ReadBytes(clip);
        const std::string text(b.begin(), b.end());
        EXPECT_NE(text.find("idx1"), std::string::npos) << "finished with its index";
        EXPECT_NE(text.find("indx"), std::string::npos);
        EXPECT_EQ(Probe(clip)["streams.stream.0.nb_frames"], frames);
    }
}

// Choosing the codec from the settings page stores the choice and touches no file: not even a
// clip of the user's called test.avi in the working folder.
TEST(CAVIFile, ChooseCodecStoresTheChoiceAndLeavesFilesAlone) {
    TempDir dir;
    dir.Enter();
    test::WriteFile("test.avi", "the user's clip");
    Settings settings;
    CountingChooser dib(UncompressedOptions());
    CAVIFile avi(settings, &dib);
    EXPECT_TRUE(avi.ChooseCodec());
    EXPECT_EQ(dib.calls, 1);
    EXPECT_TRUE(settings.avi_codec_chosen);
    EXPECT_EQ(settings.avi_codec_options, UncompressedOptions());
    EXPECT_EQ(test::ReadFile("test.avi"), "the user's clip");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);

    Settings other;
    CountingChooser foreign(HandlerOnly("iv50"));
    CAVIFile unusable(other, &foreign);
    EXPECT_FALSE(unusable.ChooseCodec()) << "a codec we cannot write is not stored";
    EXPECT_EQ(unusable.ok, 0);
    EXPECT_FALSE(other.avi_codec_chosen);

    CountingChooser cancel(MotionJpegOptions(50), false);
    CAVIFile cancelled(other, &cancel);
    EXPECT_FALSE(cancelled.ChooseCodec());
    EXPECT_EQ(cancelled.ok, 0);
    EXPECT_FALSE(other.avi_codec_chosen);
}

}  // namespace
}  // namespace vigilaro
