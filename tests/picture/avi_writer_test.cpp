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
        // The second, strict reader: the 'movi' list must end where the index begins.
        test::ExpectOpenCvReads(clip, 6);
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

// Pictures at positions 0, 10 and 20 and a clip extended to 30: each picture is held for ten
// frames and the clip lasts two seconds at 15 fps.
TEST(AviWriter, GapsHoldThePreviousPicture) {
    for (AviCodec codec : {AviCodec::Mjpeg, AviCodec::Dib}) {
        SCOPED_TRACE(codec == AviCodec::Mjpeg ? "mjpeg" : "dib");
        TempDir dir;
        const std::string clip = dir.File("held.avi");
        const int w = 64, h = 48;
        std::vector<std::vector<uint8_t>> want;
        {
            AviWriter writer;
            ASSERT_TRUE(writer.Open(clip, Format(w, h, codec)));
            for (int i = 0; i < 3; ++i) {
                const std::vector<uint8_t> frame = BmpOrderFrame(w, h, static_cast<unsigned>(i));
                ASSERT_TRUE(writer.WriteFrame(i * 10, frame.data(), w * 3)) << writer.Error();
                want.push_back(AsDecoded(frame, w, h));
            }
            ASSERT_TRUE(writer.Extend(30));
            EXPECT_EQ(writer.FrameCount(), 30);
            ASSERT_TRUE(writer.Close()) << writer.Error();
        }
        const ProbeView p = Probe(clip, "packets");
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.nb_frames"], "30");
        EXPECT_DOUBLE_EQ(p.Number("streams.stream.0.duration"), 2.0);
        EXPECT_DOUBLE_EQ(p.Number("format.duration"), 2.0);
        test::ExpectOpenCvReads(clip, 30, 3);
        const std::vector<double> times = test::PictureTimes(clip);
        ASSERT_EQ(times.size(), 3u);
        EXPECT_NEAR(times[0], 0.0, 1e-6);
        EXPECT_NEAR(times[1], 10.0 / 15, 1e-6);
        EXPECT_NEAR(times[2], 20.0 / 15, 1e-6);
        ExpectFrames(DecodeFrames(clip, dir.File("out.raw")), want, w, h, codec);
    }
}

// PCM audio interleaved with the frames: ffmpeg gives back the very samples, beside the video.
TEST(AviWriter, AudioStreamCarriesTheSamples) {
    TempDir dir;
    const std::string clip = dir.File("sound.avi");
    const int w = 64, h = 48;
    AviClipFormat format = Format(w, h, AviCodec::Mjpeg);
    format.audio = AviAudioFormat{8000, 2, 16};
    std::vector<uint8_t> samples;
    {
        AviWriter writer;
        ASSERT_TRUE(writer.Open(clip, format)) << writer.Error();
        for (int i = 0; i < 15; ++i) {
            const std::vector<uint8_t> frame = BmpOrderFrame(w, h, static_cast<unsigned>(i));
            ASSERT_TRUE(writer.WriteFrame(i, frame.data(), w * 3));
            // About one frame's worth of sound, in whole sample blocks of 4 bytes.
            std::vector<uint8_t> block(4 * (i % 2 ? 533 : 534));
            for (size_t k = 0; k < block.size(); ++k) {
                block[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(i));
            }
            ASSERT_TRUE(writer.WriteAudio(block.data(), block.size())) << writer.Error();
            samples.insert(samples.end(), block.begin(), block.end());
        }
        EXPECT_FALSE(writer.WriteAudio(samples.data(), 3)) << "half a sample block";
        EXPECT_FALSE(writer.Failed());
        ASSERT_TRUE(writer.Close()) << writer.Error();
    }
    const ProbeView p = Probe(clip);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    EXPECT_EQ(p["streams.stream.0.codec_type"], "video");
    EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "15");
    EXPECT_EQ(p["streams.stream.1.codec_type"], "audio");
    test::ExpectOpenCvReads(clip, 15);
    EXPECT_EQ(p["streams.stream.1.codec_name"], "pcm_s16le");
    EXPECT_EQ(p["streams.stream.1.sample_rate"], "8000");
    EXPECT_EQ(p["streams.stream.1.channels"], "2");
    // ffprobe counts PCM in samples.
    EXPECT_EQ(p["streams.stream.1.nb_frames"], std::to_string(samples.size() / 4));
    const test::ToolRun run =
        test::RunTool("ffmpeg", {"-v", "error", "-nostdin", "-i", clip, "-map", "0:a", "-f",
                                 "s16le", "-y", dir.File("out.pcm")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(test::ReadBytes(dir.File("out.pcm")), samples);
}

// Small segments put a clip into many RIFF parts: the OpenDML index leads readers through all of
// them, both reading on and seeking to the last frame.
TEST(AviWriter, ManySegmentsPlayToTheEnd) {
    for (AviCodec codec : {AviCodec::Dib, AviCodec::Mjpeg}) {
        SCOPED_TRACE(codec == AviCodec::Mjpeg ? "mjpeg" : "dib");
        TempDir dir;
        const std::string clip = dir.File("parts.avi");
        const int w = 96, h = 64;
        AviClipFormat format = Format(w, h, codec);
        format.segmentLimit = 120000;
        format.audio = AviAudioFormat{8000, 1, 8};
        std::vector<std::vector<uint8_t>> want;
        std::vector<int64_t> positions;
        int segments = 0;
        {
            AviWriter writer;
            ASSERT_TRUE(writer.Open(clip, format));
            for (int i = 0; i < 60; ++i) {
                const std::vector<uint8_t> frame = BmpOrderFrame(w, h, static_cast<unsigned>(i));
                // Every third picture is held for two frames.
                const int64_t at = writer.FrameCount();
                ASSERT_TRUE(writer.WriteFrame(at, frame.data(), w * 3)) << writer.Error();
                want.push_back(AsDecoded(frame, w, h));
                positions.push_back(at);
                if (i % 3 == 0) {
                    ASSERT_TRUE(writer.Extend(at + 2));
                }
                const std::vector<uint8_t> sound(400, static_cast<uint8_t>(i));
                ASSERT_TRUE(writer.WriteAudio(sound.data(), sound.size()));
            }
            segments = writer.SegmentCount();
            ASSERT_TRUE(writer.Close()) << writer.Error();
        }
        EXPECT_GE(segments, codec == AviCodec::Dib ? 10 : 2);
        const ProbeView p = Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.nb_frames"], "80");
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "60");
        EXPECT_NEAR(p.Number("streams.stream.0.duration"), 80.0 / 15, 1e-6);
        EXPECT_EQ(p["streams.stream.1.nb_frames"], "24000");
        test::ExpectOpenCvReads(clip, 80, 60);
        ExpectFrames(DecodeFrames(clip, dir.File("all.raw")), want, w, h, codec);
        const std::vector<double> times = test::PictureTimes(clip);
        ASSERT_EQ(times.size(), positions.size());
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(times[i], static_cast<double>(positions[i]) / 15, 1e-6) << i;
        }
        // Seeking goes through the index to the last picture.
        const std::vector<uint8_t> last = DecodeFrames(clip, dir.File("last.raw"), {"-ss", "5.27"});
        ExpectFrames(last, {want.back()}, w, h, codec);
    }
}

// What a strict reader finds in the header: the top-level RIFF parts must tile the file (up to a
// torn tail), and the frame counts must be those of the frames written.
struct HeaderView {
    uint64_t riffEnd = 0;  // where the walk over the RIFF parts ended
    int riffParts = 0;
    uint32_t avihFrames = 0;
    uint32_t strhLength = 0;
    uint32_t dmlhFrames = 0;
};

HeaderView ReadHeader(const std::string& clip) {
    const std::vector<uint8_t> b = test::ReadBytes(clip);
    const std::string text(b.begin(), b.end());
    HeaderView v;
    uint64_t at = 0;
    while (at + 12 <= b.size() && text.compare(at, 4, "RIFF") == 0) {
        at += 8 + uint64_t{test::Le32At(b, at + 4)};
        ++v.riffParts;
    }
    v.riffEnd = at;
    v.avihFrames = test::Le32At(b, text.find("avih") + 8 + 16);
    v.strhLength = test::Le32At(b, text.find("strh") + 8 + 32);
    v.dmlhFrames = test::Le32At(b, text.find("dmlh") + 8);
    return v;
}

// Runs `work` in a child process, which work ends with Kill() while its writer is still open, as
// a program is killed while recording. True when the child got that far.
void Kill() {
    ::raise(SIGKILL);
}

template <typename Work>
bool RunUntilKilled(Work work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A writer killed before Close leaves a clip that plays up to its last complete frame: in the
// first segment, in a later one, and with half a frame written when the kill came.
TEST(AviWriter, KilledWriterLeavesAPlayableClip) {
    struct KillCase {
        const char* name;
        uint64_t segmentLimit;
        bool tornFrame;
    };
    const KillCase cases[] = {
        {"first segment", uint64_t{1} << 30, false},
        {"later segment", 100000, false},
        {"torn last frame", uint64_t{1} << 30, true},
    };
    const int w = 96, h = 64;
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string clip = dir.File("killed.avi");
        std::vector<std::vector<uint8_t>> want;
        for (int i = 0; i < 12; ++i) {
            want.push_back(BmpOrderFrame(w, h, static_cast<unsigned>(i)));
        }
        ASSERT_TRUE(RunUntilKilled([&] {
            AviWriter writer;
            AviClipFormat format = Format(w, h, AviCodec::Dib);
            format.segmentLimit = c.segmentLimit;
            if (!writer.Open(clip, format)) {
                return;
            }
            for (int i = 0; i < 12; ++i) {
                // The last picture is held for three frames.
                if (!writer.WriteFrame(i < 11 ? i : 13, want[static_cast<size_t>(i)].data(),
                                       w * 3)) {
                    return;
                }
            }
            if (c.segmentLimit < (uint64_t{1} << 20) && writer.SegmentCount() < 2) {
                return;
            }
            if (c.tornFrame) {
                // The start of one more frame, as a write cut short leaves it.
                const int fd = ::open(clip.c_str(), O_WRONLY | O_APPEND);
                const uint8_t partial[12] = {'0', '0', 'd', 'c', 0, 0x24, 0, 0, 1, 2, 3, 4};
                if (fd < 0 || ::write(fd, partial, sizeof partial) != 12) {
                    return;
                }
            }
            Kill();
        }));
        const HeaderView header = ReadHeader(clip);
        const uint64_t size = std::filesystem::file_size(clip);
        EXPECT_EQ(header.riffEnd, c.tornFrame ? size - 12 : size);
        EXPECT_EQ(header.strhLength, 14u);
        EXPECT_EQ(header.dmlhFrames, 14u);
        if (c.segmentLimit < (uint64_t{1} << 20)) {
            EXPECT_GE(header.riffParts, 2);
            EXPECT_LT(header.avihFrames, 14u) << "the frames of the first part only";
        } else {
            EXPECT_EQ(header.riffParts, 1);
            EXPECT_EQ(header.avihFrames, 14u);
        }
        const ProbeView p = Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.codec_name"], "rawvideo");
        EXPECT_EQ(p["streams.stream.0.nb_frames"], "14");
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "12");
        std::vector<std::vector<uint8_t>> decodedWant;
        for (const auto& f : want) {
            decodedWant.push_back(AsDecoded(f, w, h));
        }
        ExpectFrames(DecodeFrames(clip, dir.File("out.raw")), decodedWant, w, h, AviCodec::Dib);
        const std::vector<double> times = test::PictureTimes(clip);
        ASSERT_EQ(times.size(), 12u);
        EXPECT_NEAR(times[11], 13.0 / 15, 1e-6);
    }
}

// A full disk: the failure is reported with its reason, the writer stops, nothing is written
// after it, and the clip plays up to the last frame that was written whole.
TEST(AviWriter, WriteFailuresAreReportedAndStopTheWriter) {
    TempDir dir;
    {
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        AviWriter writer;
        EXPECT_FALSE(writer.Open(UniqueFd(fd), Format(64, 48, AviCodec::Mjpeg)));
        EXPECT_TRUE(writer.Failed());
        EXPECT_NE(writer.Error().find("disk full (No space left on device)"), std::string::npos)
            << writer.Error();
        const std::vector<uint8_t> frame = BmpOrderFrame(64, 48, 1);
        EXPECT_FALSE(writer.WriteFrame(0, frame.data(), 64 * 3));
        EXPECT_FALSE(writer.Close());
    }
    for (AviCodec codec : {AviCodec::Dib, AviCodec::Mjpeg}) {
        SCOPED_TRACE(codec == AviCodec::Mjpeg ? "mjpeg" : "dib");
        const std::string clip = dir.File(codec == AviCodec::Mjpeg ? "full.avi" : "full-dib.avi");
        const int w = 160, h = 120;
        std::vector<std::vector<uint8_t>> want;
        AviWriter writer;
        int written = 0;
        {
            test::FileSizeLimit limit(codec == AviCodec::Dib ? 300000 : 150000);
            ASSERT_TRUE(writer.Open(clip, Format(w, h, codec)));
            for (; written < 100; ++written) {
                const std::vector<uint8_t> frame =
                    BmpOrderFrame(w, h, static_cast<unsigned>(written));
                if (!writer.WriteFrame(written, frame.data(), w * 3)) {
                    break;
                }
                want.push_back(AsDecoded(frame, w, h));
            }
            limit.Lift();
        }
        ASSERT_GT(written, 2);
        ASSERT_LT(written, 100);
        EXPECT_TRUE(writer.Failed());
        EXPECT_NE(writer.Error().find("File too large"), std::string::npos) << writer.Error();
        const uintmax_t size = std::filesystem::file_size(clip);
        EXPECT_EQ(size, writer.FileSize()) << "cut back to the last whole frame";
        const std::vector<uint8_t> frame = BmpOrderFrame(w, h, 99);
        EXPECT_FALSE(writer.WriteFrame(written, frame.data(), w * 3));
        EXPECT_FALSE(writer.Extend(written + 10));
        EXPECT_FALSE(writer.Close());
        EXPECT_EQ(std::filesystem::file_size(clip), size) << "nothing written after the failure";

        const ProbeView p = Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], std::to_string(written));
        ExpectFrames(DecodeFrames(clip, dir.File("out.raw")), want, w, h, codec);
    }
}

// Bad calls are refused with a message and leave the clip as it was.
TEST(AviWriter, BadCallsAreRefusedAndChangeNothing) {
    TempDir dir;
    {
        AviWriter writer;
        EXPECT_FALSE(writer.Open(dir.File("none.avi"), Format(0, 48, AviCodec::Dib)));
        EXPECT_FALSE(writer.Error().empty());
        EXPECT_FALSE(writer.Open(dir.File("none.avi"), Format(64, 48, AviCodec::Dib, 0)));
        EXPECT_FALSE(writer.Open(dir.File("none.avi"), Format(70000, 48, AviCodec::Dib)));
        EXPECT_FALSE(std::filesystem::exists(dir.File("none.avi")));
        EXPECT_FALSE(writer.Open(dir.File("no-such-folder/a.avi"), Format(64, 48, AviCodec::Dib)));
        EXPECT_NE(writer.Error().find("No such file"), std::string::npos) << writer.Error();
    }
    const std::string clip = dir.File("clip.avi");
    const int w = 64, h = 48;
    const std::vector<uint8_t> a = BmpOrderFrame(w, h, 0);
    const std::vector<uint8_t> b = BmpOrderFrame(w, h, 1);
    AviWriter writer;
    ASSERT_TRUE(writer.Open(clip, Format(w, h, AviCodec::Dib)));
    EXPECT_FALSE(writer.Open(clip, Format(w, h, AviCodec::Dib))) << "already open";
    ASSERT_TRUE(writer.WriteFrame(0, a.data(), w * 3));
    ASSERT_TRUE(writer.WriteFrame(5, a.data(), w * 3));
    const uint64_t size = writer.FileSize();
    EXPECT_FALSE(writer.WriteFrame(3, b.data(), w * 3)) << "a position already written";
    EXPECT_NE(writer.Error().find("before the next free position"), std::string::npos);
    EXPECT_FALSE(writer.WriteFrame(6, nullptr, w * 3));
    EXPECT_FALSE(writer.WriteFrame(6, b.data(), w * 3 - 1)) << "rows shorter than the width";
    EXPECT_FALSE(writer.WriteAudio(b.data(), 4)) << "no audio stream";
    EXPECT_FALSE(writer.WriteCodedFrame(6, b.data(), b.size() / 2)) << "not the DIB frame size";
    EXPECT_TRUE(writer.Extend(2)) << "already that long";
    EXPECT_EQ(writer.FileSize(), size);
    EXPECT_FALSE(writer.Failed());
    ASSERT_TRUE(writer.WriteFrame(6, b.data(), w * 3));
    ASSERT_TRUE(writer.Close());
    EXPECT_TRUE(writer.Close()) << "a second Close does nothing";
    EXPECT_FALSE(writer.WriteFrame(7, b.data(), w * 3)) << "closed";
    const ProbeView p = Probe(clip);
    EXPECT_EQ(p["streams.stream.0.nb_frames"], "7");
    EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "3");
}

// A clip past 1 GiB (uncompressed full-HD frames, two RIFF segments) plays to its end: ffprobe
// reads every frame, and ffmpeg seeks through the index to the last one and decodes it.
TEST(AviWriter, ClipPastOneGibPlaysToItsEnd) {
    TempDir dir;
    const std::string clip = dir.File("big.avi");
    const int w = 1920, h = 1080;
    const int frames = 180;
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    std::vector<uint8_t> frame(frameBytes);
    for (size_t i = 0; i < frameBytes; ++i) {
        frame[i] = static_cast<uint8_t>(i * 131 >> 7);
    }
    // Each frame carries its number in its lowest rows.
    auto stamp = [&](int n) {
        std::fill_n(frame.begin(), static_cast<size_t>(w) * 3 * 8, static_cast<uint8_t>(n));
    };
    {
        AviWriter writer;
        ASSERT_TRUE(writer.Open(clip, Format(w, h, AviCodec::Dib)));
        for (int n = 0; n < frames; ++n) {
            stamp(n);
            ASSERT_TRUE(writer.WriteFrame(n, frame.data(), static_cast<size_t>(w) * 3))
                << writer.Error();
        }
        EXPECT_EQ(writer.SegmentCount(), 2);
        ASSERT_TRUE(writer.Close()) << writer.Error();
    }
    ASSERT_GT(std::filesystem::file_size(clip), uint64_t{1} << 30);
    const ProbeView p = Probe(clip, "packets");
    ASSERT_EQ(p.exitCode, 0) << p.output;
    EXPECT_EQ(p["streams.stream.0.nb_frames"], "180");
    EXPECT_EQ(p["streams.stream.0.nb_read_packets"], "180");
    EXPECT_DOUBLE_EQ(p.Number("format.duration"), 12.0);
    const std::vector<uint8_t> last = DecodeFrames(clip, dir.File("last.raw"), {"-ss", "11.95"});
    stamp(frames - 1);
    ExpectFrames(last, {AsDecoded(frame, w, h)}, w, h, AviCodec::Dib);
}

}  // namespace
}  // namespace vigilaro
