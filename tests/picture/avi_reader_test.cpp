// The AVI reader of the player: clips of our writer read as ffprobe and ffmpeg read them, and
// damaged files refused with a reason.

#include "picture/avi_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "avi_probe.h"
#include "base/fourcc.h"

namespace vigilaro {
namespace {

using test::BmpOrderFrame;
using test::MeanDifference;
using test::ReadBytes;
using test::TempDir;

// Pictures are 64 by 48, so a packed row is 192 bytes and a blue-green-red frame 9216 bytes; the
// tests below size their buffers from these.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The byte at `offset` of the sound the test clips carry.
uint8_t SoundByte(uint64_t offset) {
    // The pattern repeats every 251 bytes, and the 14112-byte sound chunks are not a multiple of
    // 251, so a read that starts in the wrong chunk or at the wrong offset gives different bytes;
    // offset 100, for example, gives 700 % 251 = 198.
    return static_cast<uint8_t>(offset * 7 % 251);
}

// Writes pictures at the given frame positions (gaps hold the previous picture), then extends
// the clip to `length` positions.
bool WriteClip(const std::string& path, AviCodec codec, const std::vector<int64_t>& positions,
               int64_t length, uint64_t segmentLimit = uint64_t{1} << 30, bool close = true,
               AviWriter* keepOpen = nullptr, bool sound = false) {
    // Rate 25 over scale 2 makes 12.5 frames a second, that is 2 / 25 * 1000 = 80 ms a frame,
    // which the reader test expects back.
    AviClipFormat f;
    f.width = kWidth;
    f.height = kHeight;
    f.codec = codec;
    f.rate = 25;
    f.scale = 2;
    f.jpegQuality = 90;
    f.segmentLimit = segmentLimit;
    // The default sound format is the one the reader test expects back: 44100 Hz with a block
    // align of 2.
    if (sound) {
        f.audio = AviAudioFormat{};
    }
    AviWriter local;
    // With keepOpen the caller's writer is used and outlives this call, so a clip can be left
    // unclosed; otherwise the local writer is dropped on return.
    AviWriter& w = keepOpen ? *keepOpen : local;
    if (!w.Open(path, f)) {
        return false;
    }
    // Each picture gets the next seed, so neighbouring pictures differ and a frame out of place
    // shows in the comparisons.
    unsigned seed = 1;
    uint64_t soundWritten = 0;
    for (int64_t p : positions) {
        const std::vector<uint8_t> frame = BmpOrderFrame(kWidth, kHeight, seed++);
        if (!w.WriteFrame(p, frame.data(), kWidth * 3)) {
            return false;
        }
        // A frame's worth of sound after each picture, interleaved as a camera records it.
        if (sound) {
            // Integer arithmetic left to right: 44100 * 2 * 2 = 176400, / 25 = 7056, * 2 = 14112
            // bytes per chunk.
            std::vector<uint8_t> samples(44100 * 2 * 2 / 25 * 2);
            for (uint8_t& b : samples) {
                // soundWritten runs on across chunks, so the whole sound track is one unbroken
                // SoundByte sequence and a read spanning chunks can be checked byte by byte.
                b = SoundByte(soundWritten++);
            }
            if (!w.WriteAudio(samples.data(), samples.size())) {
                return false;
            }
        }
    }
    // Positions after the last picture up to length hold that picture, so length may exceed the
    // last position plus one.
    if (!w.Extend(length)) {
        return false;
    }
    // With close false the writer stays open and success is reported without closing it.
    return close ? w.Close() : true;
}

// ffmpeg's pictures of a clip, top-down blue-green-red, one per stored picture.
std::vector<uint8_t> FfmpegPictures(const std::string& clip, TempDir& dir) {
    return test::DecodeFrames(clip, dir.File("raw.bgr"));
}

// Swaps the first and third byte of each triple so the reader's pictures compare directly with
// ffmpeg's bgr24 output; any trailing bytes short of a triple stay zero.
std::vector<uint8_t> AsBgr(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out(rgb.size());
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        out[i] = rgb[i + 2];
        out[i + 1] = rgb[i + 1];
        out[i + 2] = rgb[i];
    }
    return out;
}

TEST(AviReader, ReadsOurClipsAsFfmpegDoes) {
    struct Case {
        const char* name;
        AviCodec codec;
        std::vector<int64_t> positions;
        int64_t length;
        uint64_t segmentLimit;
        bool sound = false;
    };
    // In the first case pictures sit at 0, 1 and 3 of 5 positions, so positions 2 and 4 hold
    // pictures, 3 pictures are stored and 5 frames are counted; the small segment limits force the
    // clip into several segments.
    const Case cases[] = {
        {"Motion-JPEG with sound", AviCodec::Mjpeg, {0, 1, 3}, 5, 30000, true},
        {"Motion-JPEG", AviCodec::Mjpeg, {0, 1, 2, 3}, 4, uint64_t{1} << 30},
        {"DIB with held pictures", AviCodec::Dib, {0, 3, 4}, 8, uint64_t{1} << 30},
        {"Motion-JPEG in several segments", AviCodec::Mjpeg, {0, 1, 2, 5, 6, 7, 8, 9}, 12, 20000},
        {"DIB in several segments", AviCodec::Dib, {0, 1, 2, 3, 4, 5}, 6, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string clip = dir.File("clip.avi");
        ASSERT_TRUE(WriteClip(clip, c.codec, c.positions, c.length, c.segmentLimit, true, nullptr,
                              c.sound));
        const std::vector<uint8_t> bytes = ReadBytes(clip);
        const char* avix = "AVIX";
        // An "AVIX" segment must appear exactly when the limit is below 1 GiB; the clips here stay
        // far under that size otherwise.
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), avix, avix + 4) != bytes.end(),
                  c.segmentLimit < (uint64_t{1} << 30));

        AviReader reader;
        ASSERT_TRUE(reader.Open(clip)) << reader.Error();
        EXPECT_EQ(reader.Width(), kWidth);
        EXPECT_EQ(reader.Height(), kHeight);
        EXPECT_EQ(reader.Codec(), c.codec);
        EXPECT_DOUBLE_EQ(reader.FrameMilliseconds(), 80.0);
        EXPECT_EQ(reader.FrameCount(), static_cast<size_t>(c.length));
        EXPECT_EQ(reader.PictureCount(), c.positions.size());
        EXPECT_EQ(reader.HasSound(), c.sound);
        if (c.sound) {
            // Three pictures with one sound chunk each give 3 * 14112 = 42336 bytes.
            const uint64_t total = c.positions.size() * (44100 * 2 * 2 / 25 * 2);
            EXPECT_EQ(reader.SoundBytes(), total);
            EXPECT_EQ(reader.SoundFormat().sampleRate, 44100u);
            EXPECT_EQ(reader.SoundFormat().blockAlign, 2);
            // Reads that start inside one chunk and run through the next, and past the end.
            for (uint64_t at : {uint64_t{0}, uint64_t{100}, total / 3, total - 10}) {
                std::vector<uint8_t> got(20000);
                const size_t n = reader.ReadSound(at, got.data(), got.size());
                EXPECT_EQ(n, std::min<uint64_t>(got.size(), total - at)) << at;
                bool same = true;
                for (size_t i = 0; i < n; ++i) {
                    same = same && got[i] == SoundByte(at + i);
                }
                EXPECT_TRUE(same) << at;
            }
            uint8_t byte = 0;
            // A read starting at the end of the sound returns nothing.
            EXPECT_EQ(reader.ReadSound(total, &byte, 1), 0u);
        }

        // With no counting option ffprobe reports nb_frames from the header, which must include
        // held positions.
        const test::ProbeView probe = test::Probe(clip, "");
        EXPECT_EQ(probe.Number("streams.stream.0.nb_frames"), static_cast<double>(c.length))
            << probe.output;

        // Each stored picture as ffmpeg decodes it; held positions show the picture before.
        const std::vector<uint8_t> ffmpeg = FfmpegPictures(clip, dir);
        const size_t frameBytes = size_t{kWidth} * kHeight * 3;
        // ffmpeg gives one picture per stored chunk and none for held positions, so its output is
        // the stored count times 9216 bytes.
        ASSERT_EQ(ffmpeg.size(), c.positions.size() * frameBytes);
        size_t picture = 0;
        std::vector<uint8_t> rgb;
        for (size_t position = 0; position < reader.FrameCount(); ++position) {
            SCOPED_TRACE(position);
            // The picture index advances only when the position reaches the next stored picture;
            // for positions {0, 3, 4} of 8, positions 0 to 2 show picture 0, 3 shows picture 1 and
            // 4 to 7 show picture 2.
            if (picture + 1 < c.positions.size() &&
                c.positions[picture + 1] == static_cast<int64_t>(position)) {
                ++picture;
            }
            ASSERT_TRUE(reader.DecodeFrame(position, rgb)) << reader.Error();
            const std::vector<uint8_t> bgr = AsBgr(rgb);
            const uint8_t* want = ffmpeg.data() + picture * frameBytes;
            // DIB is uncompressed and must match ffmpeg byte for byte; Motion-JPEG decoders may
            // round differently, so only a mean difference under 2 is required.
            if (c.codec == AviCodec::Dib) {
                EXPECT_TRUE(std::equal(bgr.begin(), bgr.end(), want));
            } else {
                EXPECT_LT(MeanDifference(bgr.data(), want, frameBytes), 2.0);
            }
        }
        // FrameCount itself is one past the last position and must be refused.
        EXPECT_FALSE(reader.DecodeFrame(reader.FrameCount(), rgb));
    }
}

TEST(AviReader, ReadsClipsFfmpegWrites) {
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        AviCodec expected;
        double tolerance;  // mean difference to ffmpeg's own decode
        bool sound = false;
    };
    const Case cases[] = {
        {"Motion-JPEG", {"-c:v", "mjpeg", "-q:v", "3"}, AviCodec::Mjpeg, 2.0},
        {"uncompressed", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, AviCodec::Dib, 0.0},
        {"Motion-JPEG with 8-bit sound",
         {"-f", "lavfi", "-i", "sine=sample_rate=22050", "-c:v", "mjpeg", "-q:v", "3", "-c:a",
          "pcm_u8", "-shortest"},
         AviCodec::Mjpeg,
         2.0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string clip = dir.File("peer.avi");
        // ffmpeg makes a one-second 48 by 32 test pattern at 12 frames a second, so 12 frames of
        // 1000 / 12 = 83.33 ms each.
        std::vector<std::string> args = {
            "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=48x32:rate=12",
            "-t", "1"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(clip);
        const test::ToolRun made = test::RunTool("ffmpeg", args);
        ASSERT_EQ(made.exitCode, 0) << made.output;

        AviReader reader;
        ASSERT_TRUE(reader.Open(clip)) << reader.Error();
        EXPECT_EQ(reader.Codec(), c.expected);
        EXPECT_EQ(reader.Width(), 48);
        EXPECT_EQ(reader.Height(), 32);
        EXPECT_NEAR(reader.FrameMilliseconds(), 1000.0 / 12, 0.01);
        EXPECT_EQ(reader.HasSound(), c.sound);
        if (c.sound) {
            EXPECT_EQ(reader.SoundFormat().sampleRate, 22050u);
            EXPECT_EQ(reader.SoundFormat().bitsPerSample, 8);
            EXPECT_NEAR(static_cast<double>(reader.SoundBytes()), 22050.0, 2205.0);
        }
        const test::ProbeView probe = test::Probe(clip, "");
        // The reader's frame count must equal the count ffprobe takes from the header.
        EXPECT_EQ(static_cast<double>(reader.FrameCount()),
                  probe.Number("streams.stream.0.nb_frames"));
        const std::vector<uint8_t> ffmpeg = FfmpegPictures(clip, dir);
        const size_t frameBytes = size_t{48} * 32 * 3;
        ASSERT_EQ(ffmpeg.size(), reader.FrameCount() * frameBytes);
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < reader.FrameCount(); ++i) {
            ASSERT_TRUE(reader.DecodeFrame(i, rgb)) << reader.Error();
            const std::vector<uint8_t> bgr = AsBgr(rgb);
            EXPECT_LE(MeanDifference(bgr.data(), ffmpeg.data() + i * frameBytes, frameBytes),
                      c.tolerance)
                << "frame " << i;
        }
    }
}

TEST(AviReader, PlaysAClipItsWriterHasNotClosedYet) {
    TempDir dir;
    const std::string clip = dir.File("open.avi");
    AviWriter writer;
    // close is false, so the clip is read while the test still holds the writer open; the reader
    // must still find all three frames and decode the last.
    ASSERT_TRUE(WriteClip(clip, AviCodec::Mjpeg, {0, 1, 2}, 3, uint64_t{1} << 30, false, &writer));
    AviReader reader;
    ASSERT_TRUE(reader.Open(clip)) << reader.Error();
    EXPECT_EQ(reader.FrameCount(), 3u);
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(reader.DecodeFrame(2, rgb)) << reader.Error();
}

// Byte surgery on a good clip.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* reason;  // part of Error()
};

// Gives the offset of the first four-byte id at or after from; when it is absent a failure is
// recorded and 0 is returned, so the case then changes the file's first bytes.
size_t Find(const std::vector<uint8_t>& b, const char* id, size_t from = 0) {
    for (size_t i = from; i + 4 <= b.size(); ++i) {
        if (std::equal(id, id + 4, b.begin() + static_cast<std::ptrdiff_t>(i))) {
            return i;
        }
    }
    ADD_FAILURE() << "no " << id;
    return 0;
}

// Writes v little-endian, the byte order of AVI size fields.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

TEST(AviReader, RefusesDamagedFilesWithAReason) {
    // The size of a list sits four bytes before its type, so hdrl - 4 is the header list's size; a
    // chunk's size follows its id at +4, and in strf the bitmap header starts at +8 with the width
    // at +4 and the compression code at +16 (0xFFFFFFFB is -5).
    const Damage cases[] = {
        {"empty file", [](auto& b) { b.clear(); }, "not an AVI clip"},
        {"a BMP", [](auto& b) { b[0] = 'B', b[1] = 'M'; }, "not an AVI clip"},
        {"cut short", [](auto& b) { b.resize(b.size() - 100); }, "truncated"},
        {"cut inside the header", [](auto& b) { b.resize(200); }, "truncated"},
        {"RIFF size beyond the file", [](auto& b) { Put32(b, 4, 0xFFFFFFF0u); }, "truncated"},
        {"header list far too large", [](auto& b) { Put32(b, Find(b, "hdrl") - 4, 0x7FFFFFF0u); },
         "runs past its list"},
        {"frame chunk beyond its list",
         [](auto& b) { Put32(b, Find(b, "00dc", Find(b, "movi")) + 4, 0x00FFFFFFu); },
         "runs past its list"},
        {"stream header chunk beyond the header",
         [](auto& b) { Put32(b, Find(b, "strh") + 4, 0x100000u); }, "runs past its list"},
        {"a codec we do not play",
         [](auto& b) { Put32(b, Find(b, "strf") + 8 + 16, FourCc('X', 'V', 'I', 'D')); },
         "not one we play"},
        {"width negative", [](auto& b) { Put32(b, Find(b, "strf") + 8 + 4, 0xFFFFFFFBu); },
         "picture size"},
        {"width enormous", [](auto& b) { Put32(b, Find(b, "strf") + 8 + 4, 0x7FFFFFFF); },
         "picture size"},
        {"no video stream", [](auto& b) { std::copy_n("auds", 4, b.begin() + Find(b, "vids")); },
         "no video stream"},
        {"no frames",
         [](auto& b) {
             // Renaming every 00dc chunk after movi to 99dc leaves the frames under a stream
             // number the clip does not have.
             for (size_t at = Find(b, "movi"); at + 4 <= b.size(); ++at) {
                 if (std::equal(b.begin() + at, b.begin() + at + 4, "00dc")) {
                     std::copy_n("99dc", 4, b.begin() + at);
                 }
             }
         },
         "no video frames"},
    };
    // One good three-picture Motion-JPEG clip is written once, and each case damages its own copy
    // of its bytes.
    TempDir dir;
    const std::string good = dir.File("good.avi");
    ASSERT_TRUE(WriteClip(good, AviCodec::Mjpeg, {0, 1, 2}, 3));
    const std::vector<uint8_t> bytes = ReadBytes(good);
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = bytes;
        c.apply(b);
        const std::string path = dir.File("damaged.avi");
        test::WriteFile(path, std::string(b.begin(), b.end()));
        AviReader reader;
        EXPECT_FALSE(reader.Open(path));
        EXPECT_NE(reader.Error().find(c.reason), std::string::npos) << reader.Error();
        // The error text must name the damaged file as well as the reason.
        EXPECT_NE(reader.Error().find(path), std::string::npos) << "the message names the file";
        EXPECT_FALSE(reader.IsOpen());
    }
    AviReader reader;
    // A missing file and a directory are both refused.
    EXPECT_FALSE(reader.Open(dir.File("missing.avi")));
    EXPECT_FALSE(reader.Open(dir.Path()));
}

TEST(AviReader, ADamagedFrameFailsAloneAndTheOthersStillDecode) {
    TempDir dir;
    const std::string clip = dir.File("clip.avi");
    ASSERT_TRUE(WriteClip(clip, AviCodec::Dib, {0, 1, 2}, 3));
    std::vector<uint8_t> b = ReadBytes(clip);
    // The second frame claims 16 bytes: the list still adds up, the picture is short.
    const size_t second = Find(b, "00dc", Find(b, "00dc", Find(b, "movi")) + 4);
    const uint32_t size = test::Le32At(b, second + 4);
    Put32(b, second + 4, 16);
    std::copy_n("JUNK", 4, b.begin() + static_cast<std::ptrdiff_t>(second + 8 + 16));
    // The JUNK chunk fills the rest of the old frame: for a 9216-byte DIB frame, 16 + 8 + 9192 =
    // 9216, so every list size still adds up and only the frame is short.
    Put32(b, second + 8 + 16 + 4, size - 16 - 8);
    test::WriteFile(clip, std::string(b.begin(), b.end()));

    AviReader reader;
    ASSERT_TRUE(reader.Open(clip)) << reader.Error();
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(reader.DecodeFrame(0, rgb));
    EXPECT_FALSE(reader.DecodeFrame(1, rgb));
    // Only frame 1 fails, and its message gives the frame number and the 16 bytes it holds; frames
    // 0 and 2 still decode.
    EXPECT_NE(reader.Error().find("frame 1 holds 16 bytes"), std::string::npos) << reader.Error();
    EXPECT_TRUE(reader.DecodeFrame(2, rgb));
}

}  // namespace
}  // namespace vigilaro
