// The RIFF AVI writer, read back by ffprobe and ffmpeg.

#include "picture/avi_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "avi_probe.h"
#include "picture/pixel_buffer.h"

namespace vigilaro {
namespace {

using test::AsDecoded;
using test::BmpOrderFrame;
using test::DecodeFrames;
using test::MeanDifference;
using test::Probe;
using test::ProbeView;
using test::TempDir;

AviClipFormat Format(int width, int height, AviCodec codec, uint32_t rate = 15) {
    AviClipFormat f;
    f.width = width;
    f.height = height;
    f.codec = codec;
    f.rate = rate;
    f.jpegQuality = 90;
    return f;
}

// Checks every decoded frame against the expected picture for its position.
void ExpectFrames(const std::vector<uint8_t>& decoded,
                  const std::vector<std::vector<uint8_t>>& want, int width, int height,
                  AviCodec codec) {
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    ASSERT_EQ(decoded.size(), want.size() * frameBytes);
    for (size_t i = 0; i < want.size(); ++i) {
        const uint8_t* got = decoded.data() + i * frameBytes;
        if (codec == AviCodec::Dib) {
            EXPECT_TRUE(std::equal(got, got + frameBytes, want[i].begin())) << "frame " << i;
        } else {
            // JPEG keeps the scene but not the sensor noise: about 5 here, while a frame out of
            // place or upside down is off by 20 or more.
            EXPECT_LT(MeanDifference(got, want[i].data(), frameBytes), 8.0) << "frame " << i;
        }
    }
}

struct ClipCase {
    const char* name;
    AviCodec codec;
    int width;
    int height;
    size_t rowBytes;  // 0: packed
    const char* ffCodec;
};

// Motion-JPEG and uncompressed clips of packed and padded input rows, including a width whose
// rows need padding (322 pixels: 966 bytes, stored as 968).
TEST(AviWriter, ClipsReadBackWithTheirCodecSizeRateAndFrames) {
    const ClipCase cases[] = {
        {"mjpeg 320x240", AviCodec::Mjpeg, 320, 240, 0, "mjpeg"},
        {"mjpeg 322x240 padded rows", AviCodec::Mjpeg, 322, 240, 968, "mjpeg"},
        {"dib 320x240", AviCodec::Dib, 320, 240, 0, "rawvideo"},
        {"dib 322x240 packed rows", AviCodec::Dib, 322, 240, 0, "rawvideo"},
        {"dib 322x240 padded rows", AviCodec::Dib, 322, 240, 968, "rawvideo"},
        {"dib 101x37 wide rows", AviCodec::Dib, 101, 37, 400, "rawvideo"},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string clip = dir.File("clip.avi");
        const size_t rowBytes = c.rowBytes ? c.rowBytes : static_cast<size_t>(c.width) * 3;
        std::vector<std::vector<uint8_t>> want;
        {
            AviWriter w;
            ASSERT_TRUE(w.Open(clip, Format(c.width, c.height, c.codec))) << w.Error();
            for (int i = 0; i < 6; ++i) {
                const std::vector<uint8_t> frame =
                    BmpOrderFrame(c.width, c.height, static_cast<unsigned>(i), c.rowBytes);
                ASSERT_TRUE(w.WriteFrame(i, frame.data(), rowBytes)) << w.Error();
                want.push_back(AsDecoded(frame, c.width, c.height, rowBytes));
            }
            EXPECT_EQ(w.FrameCount(), 6);
            ASSERT_TRUE(w.Close()) << w.Error();
        }
        const ProbeView p = Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["format.format_name"], "avi");
        EXPECT_EQ(p["streams.stream.0.codec_name"], c.ffCodec);
        EXPECT_EQ(p["streams.stream.0.width"], std::to_string(c.width));
        EXPECT_EQ(p["streams.stream.0.height"], std::to_string(c.height));
        EXPECT_EQ(p["streams.stream.0.r_frame_rate"], "15/1");
        EXPECT_EQ(p["streams.stream.0.nb_frames"], "6");
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "6");
        EXPECT_DOUBLE_EQ(p.Number("streams.stream.0.duration"), 0.4);
        ExpectFrames(DecodeFrames(clip, dir.File("out.raw")), want, c.width, c.height, c.codec);
        if (c.codec == AviCodec::Dib) {
            // Each stored frame has rows of the DIB stride: the chunk holds stride x height.
            const std::vector<uint8_t> bytes = test::ReadBytes(clip);
            const std::string text(bytes.begin(), bytes.end());
            const size_t chunk = text.find("00dc", text.find("movi"));
            ASSERT_NE(chunk, std::string::npos);
            EXPECT_EQ(test::Le32At(bytes, chunk + 4), DibStride(c.width) * c.height);
        }
    }
}

}  // namespace
}  // namespace vigilaro
