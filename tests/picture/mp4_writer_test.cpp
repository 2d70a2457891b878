// The MP4 writer and the pre-event rings, read back by ffprobe and ffmpeg; coded input made by
// ffmpeg and read with libavformat, as a stream camera hands it over.

#include "picture/mp4_writer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "avi_probe.h"
#include "picture/pre_event_ring.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vigilaro {
namespace {

using test::AsDecoded;
using test::BmpOrderFrame;
using test::DecodeFrames;
using test::MeanDifference;
using test::PictureTimes;
using test::Probe;
using test::ProbeView;
using test::RunTool;
using test::TempDir;

// The key-frame flags of a clip's video packets, in file order.
std::vector<bool> PacketKeys(const std::string& clip) {
    const test::ToolRun run =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "packet=flags", "-of", "csv=p=0", clip});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<bool> keys;
    std::stringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            keys.push_back(line[0] == 'K');
        }
    }
    return keys;
}

TEST(Mp4Writer, PicturesBecomeAnH264ClipWithTheirTimes) {
    struct Case {
        const char* name;
        int width, height;
    };
    // An odd size loses its last column and row (4:2:0 needs even sizes).
    for (const Case& c : {Case{"even", 96, 64}, Case{"odd", 97, 65}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string clip = dir.File("clip.mp4");
        Mp4Writer writer;
        ASSERT_TRUE(writer.OpenForPictures(clip, c.width, c.height, 15)) << writer.Error();
        std::vector<std::vector<uint8_t>> frames;
        // 30 pictures at 15 fps, then a gap of a second (a late camera), then 10 more.
        for (int i = 0; i < 40; ++i) {
            frames.push_back(BmpOrderFrame(c.width, c.height, static_cast<unsigned>(i / 5)));
            const int64_t at = (i < 30 ? i : i + 15) * int64_t{66667};
            ASSERT_TRUE(writer.WritePicture(frames.back().data(), c.width * 3, at))
                << writer.Error();
        }
        ASSERT_TRUE(writer.Close(4000000)) << writer.Error();
        const ProbeView p = Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.codec_name"], "h264");
        EXPECT_EQ(p["streams.stream.0.width"], std::to_string(c.width & ~1));
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "40");
        EXPECT_NEAR(p.Number("format.duration"), 4.0, 0.05);
        const std::vector<double> times = PictureTimes(clip);
        ASSERT_EQ(times.size(), 40u);
        EXPECT_NEAR(times[0], 0.0, 1e-3);
        EXPECT_NEAR(times[29], 29 * 0.066667, 2e-3);
        EXPECT_NEAR(times[30], 45 * 0.066667, 2e-3);
        const std::vector<bool> keys = PacketKeys(clip);
        ASSERT_FALSE(keys.empty());
        EXPECT_TRUE(keys[0]);
        // The pictures come back upright and in order.
        const int w = c.width & ~1, h = c.height & ~1;
        const std::vector<uint8_t> decoded = DecodeFrames(clip, dir.File("raw"));
        const size_t frameBytes = static_cast<size_t>(w * h * 3);
        ASSERT_EQ(decoded.size(), 40 * frameBytes);
        for (size_t i = 0; i < 40; i += 7) {
            const std::vector<uint8_t> want = AsDecoded(frames[i], c.width, c.height);
            double diff = 0;
            for (int y = 0; y < h; ++y) {
                diff += MeanDifference(
                    decoded.data() + i * frameBytes + static_cast<size_t>(y * w * 3),
                    want.data() + static_cast<size_t>(y * c.width * 3), static_cast<size_t>(w * 3));
            }
            EXPECT_LT(diff / h, 8.0) << "picture " << i;
        }
    }
}

// A program killed while writing leaves a clip that plays up to its last fragment (at most a
// second is lost).
TEST(Mp4Writer, KilledWriterLeavesAPlayableClip) {
    TempDir dir;
    const std::string clip = dir.File("killed.mp4");
    const int w = 96, h = 64;
    const pid_t pid = ::fork();
    if (pid == 0) {
        Mp4Writer writer;
        if (writer.OpenForPictures(clip, w, h, 15)) {
            for (int i = 0; i < 60; ++i) {
                const std::vector<uint8_t> f = BmpOrderFrame(w, h, static_cast<unsigned>(i));
                if (!writer.WritePicture(f.data(), w * 3, i * int64_t{66667})) {
                    ::_exit(2);
                }
            }
            ::raise(SIGKILL);
        }
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const ProbeView p = Probe(clip);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    EXPECT_EQ(p["streams.stream.0.codec_name"], "h264");
    const int frames = std::atoi(p["streams.stream.0.nb_read_frames"].c_str());
    EXPECT_GE(frames, 60 - 15 - 12) << "more than a second lost (the encoder holds a few)";
    EXPECT_LE(frames, 60);
    const test::ToolRun play =
        RunTool("ffmpeg", {"-v", "error", "-nostdin", "-i", clip, "-f", "null", "-"});
    EXPECT_EQ(play.exitCode, 0) << play.output;
}

// A full disk ends the clip with the reason, and what was written before still plays.
TEST(Mp4Writer, FullDiskIsReportedAndThePartStaysPlayable) {
    TempDir dir;
    const std::string clip = dir.File("full.mp4");
    const int w = 160, h = 120;
    Mp4Writer writer;
    bool failed = false;
    {
        test::FileSizeLimit limit(40000);
        ASSERT_TRUE(writer.OpenForPictures(clip, w, h, 15)) << writer.Error();
        for (int i = 0; i < 300 && !failed; ++i) {
            const std::vector<uint8_t> f = BmpOrderFrame(w, h, static_cast<unsigned>(i));
            failed = !writer.WritePicture(f.data(), w * 3, i * int64_t{66667});
        }
        EXPECT_FALSE(writer.Close());
    }
    EXPECT_TRUE(failed);
    EXPECT_NE(writer.Error().find("could not write " + clip), std::string::npos) << writer.Error();
    EXPECT_NE(writer.Error().find("too large"), std::string::npos) << writer.Error();
    const ProbeView p = Probe(clip);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    EXPECT_GT(std::atoi(p["streams.stream.0.nb_read_frames"].c_str()), 0);

    Mp4Writer full;
    EXPECT_FALSE(full.OpenForPictures("/dev/full", w, h, 15));
    EXPECT_NE(full.Error().find("No space left"), std::string::npos) << full.Error();
}

// A coded file as a stream camera's packets: made by ffmpeg, read with libavformat.
class CodedSource {
public:
    explicit CodedSource(const std::string& path) {
        EXPECT_EQ(avformat_open_input(&in_, path.c_str(), nullptr, nullptr), 0);
        if (in_) {
            avformat_find_stream_info(in_, nullptr);
            video_ = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            sound_ = av_find_best_stream(in_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        }
    }
    ~CodedSource() { avformat_close_input(&in_); }
    Mp4StreamInfo Video() const {
        return {in_->streams[video_]->codecpar, in_->streams[video_]->time_base};
    }
    Mp4StreamInfo Sound() const {
        if (sound_ < 0) {
            return {};
        }
        return {in_->streams[sound_]->codecpar, in_->streams[sound_]->time_base};
    }
    // Calls take(packet, audio) for every packet; the number of video packets.
    int ForEach(const std::function<void(const AVPacket&, bool)>& take) {
        AVPacket* p = av_packet_alloc();
        int count = 0;
        while (av_read_frame(in_, p) >= 0) {
            if (p->stream_index == video_ || p->stream_index == sound_) {
                count += p->stream_index == video_;
                take(*p, p->stream_index == sound_);
            }
            av_packet_unref(p);
        }
        av_packet_free(&p);
        return count;
    }

private:
    AVFormatContext* in_ = nullptr;
    int video_ = -1;
    int sound_ = -1;
};

// 4 s at 25 fps, a key frame every 10 pictures, with sound in the given codec.
std::string MakeCodedFile(const TempDir& dir, const std::string& video, const std::string& sound,
                          int bFrames = 2) {
    const std::string path = dir.File("source.mov");
    std::vector<std::string> args = {
        "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"};
    if (!sound.empty()) {
        for (const char* a :
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=4"}) {
            args.emplace_back(a);
        }
    }
    for (const std::string& a : {std::string("-c:v"), video, std::string("-g"), std::string("10"),
                                 std::string("-bf"), std::to_string(bFrames)}) {
        args.push_back(a);
    }
    if (!sound.empty()) {
        args.push_back("-c:a");
        args.push_back(sound);
    }
    args.push_back("-y");
    args.push_back(path);
    const test::ToolRun run = RunTool("ffmpeg", args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return path;
}

TEST(Mp4Writer, PacketsAreWrittenAsTheyCame) {
    struct Case {
        const char* video;
        const char* sound;  // ffmpeg's encoder, "" for none
        const char* probeVideo;
        int bFrames;
    };
    for (const Case& c :
         {Case{"libx264", "", "h264", 0}, Case{"libx264", "aac", "h264", 2},
          Case{"libx264", "pcm_mulaw", "h264", 2}, Case{"libx265", "pcm_alaw", "hevc", 2}}) {
        SCOPED_TRACE(std::string(c.video) + " " + c.sound);
        TempDir dir;
        const std::string source = MakeCodedFile(dir, c.video, c.sound, c.bFrames);
        CodedSource in(source);
        const std::string clip = dir.File("clip.mp4");
        Mp4Writer writer;
        ASSERT_TRUE(writer.OpenForPackets(clip, in.Video(), in.Sound())) << writer.Error();
        // The clip begins in the middle of a group of pictures: up to the next key frame
        // nothing is written.
        int seen = 0, skipped = 0;
        bool keySeen = false;
        in.ForEach([&](const AVPacket& p, bool audio) {
            if (!audio && ++seen > 3) {
                keySeen = keySeen || (p.flags & AV_PKT_FLAG_KEY);
                skipped += !keySeen;
            }
            if (audio || seen > 3) {
                EXPECT_TRUE(writer.WritePacket(p, audio)) << writer.Error();
            }
        });
        ASSERT_TRUE(writer.Close()) << writer.Error();
        EXPECT_EQ(skipped, 7);
        const ProbeView p = Probe(clip, "packets");
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.codec_name"], c.probeVideo);
        EXPECT_EQ(p["streams.stream.0.nb_read_packets"], std::to_string(100 - 10));
        // AAC adds its encoder delay (1024 samples) to a converted sound.
        EXPECT_NEAR(p.Number("format.duration"), 3.6, 0.16);
        EXPECT_TRUE(PacketKeys(clip).at(0));
        // Reordered pictures (B-frames) start after their decoding delay: two frames here.
        EXPECT_NEAR(PictureTimes(clip).at(0), 0.04 * c.bFrames, 1e-3);
        if (*c.sound) {
            EXPECT_EQ(p["streams.stream.1.codec_name"], "aac");
            EXPECT_NEAR(p.Number("streams.stream.1.duration"), 3.6, 0.2);
        } else {
            EXPECT_EQ(p.values.count("streams.stream.1.codec_name"), 0u);
        }
        // Not coded again: the clip's video packets are the source's, byte for byte.
        const test::ToolRun hashClip = RunTool("ffmpeg", {"-v", "error", "-nostdin", "-i", clip,
                                                          "-map", "0:v", "-f", "framemd5", "-"});
        const test::ToolRun hashSource = RunTool("ffmpeg", {"-v", "error", "-nostdin", "-i", source,
                                                            "-map", "0:v", "-f", "framemd5", "-"});
        const auto lastHashes = [](const std::string& text, size_t n) {
            std::vector<std::string> hashes;
            std::stringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                if (!line.empty() && line[0] != '#') {
                    hashes.push_back(line.substr(line.rfind(',') + 1));
                }
            }
            return std::vector<std::string>(
                hashes.end() - static_cast<long>(std::min(n, hashes.size())), hashes.end());
        };
        EXPECT_EQ(lastHashes(hashClip.output, 90), lastHashes(hashSource.output, 90));
    }
}

TEST(Mp4Writer, RefusesWhatAnMp4ClipCannotHold) {
    TempDir dir;
    AVCodecParameters* video = avcodec_parameters_alloc();
    video->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codec_id = AV_CODEC_ID_MJPEG;
    Mp4Writer writer;
    EXPECT_FALSE(writer.OpenForPackets(dir.File("a.mp4"), {video, {1, 90000}}));
    EXPECT_NE(writer.Error().find("mjpeg"), std::string::npos) << writer.Error();
    avcodec_parameters_free(&video);
}

// Packets of 25 fps video, a key frame every 10, and a sound packet after each picture.
AVPacket* FakePacket(int64_t pts, bool key, int size) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, size);
    p->pts = p->dts = pts;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    return p;
}

TEST(PacketRing, HoldsTheLastSecondsFromAKeyFrame) {
    PacketRing ring(2.0, {1, 90000}, {1, 8000});
    for (int i = 0; i < 200; ++i) {
        AVPacket* v = FakePacket(i * 3600, i % 10 == 0, 1000);
        ring.Push(*v);
        av_packet_free(&v);
        AVPacket* a = FakePacket(i * 320, false, 50);
        ring.Push(*a, true);
        av_packet_free(&a);
        if (i >= 60) {
            // At least 2 s, and less than one group of pictures (0.4 s) more.
            EXPECT_GE(ring.SpanMicroseconds(), 2000000);
            EXPECT_LT(ring.SpanMicroseconds(), 2400000);
        }
    }
    // From the key frame at 5.6 s (the newest at least 2 s before 7.96 s), with their sound.
    EXPECT_EQ(ring.Count(), 2 * 60u);
    EXPECT_EQ(ring.Bytes(), 60u * 1050);

    PacketRing off(0, {1, 90000});
    AVPacket* v = FakePacket(0, true, 1000);
    off.Push(*v);
    av_packet_free(&v);
    EXPECT_EQ(off.Count(), 0u);
}

TEST(PacketRing, StaysInsideItsMemoryBound) {
    const size_t bound = 100000;
    PacketRing ring(3600, {1, 90000}, {1, 8000}, bound);
    for (int i = 0; i < 500; ++i) {
        AVPacket* v = FakePacket(i * 3600, i % 10 == 0, i % 10 == 0 ? 20000 : 3000);
        ring.Push(*v);
        av_packet_free(&v);
        ASSERT_LE(ring.Bytes(), bound);
    }
    // Whole groups of 47000 bytes: two fit, the oldest went first.
    EXPECT_EQ(ring.Count(), 20u);
    EXPECT_EQ(ring.SpanMicroseconds(), 19 * 40000);
}

// The ring's content, then the live packets: the clip starts at the ring's key frame, the
// seconds before the detection included.
TEST(PacketRing, ClipStartsWithTheSecondsBeforeTheDetection) {
    TempDir dir;
    const std::string source = MakeCodedFile(dir, "libx264", "aac");
    CodedSource in(source);
    PacketRing ring(2.0, in.Video().timeBase, in.Sound().timeBase);
    const std::string clip = dir.File("event.mp4");
    Mp4Writer writer;
    ASSERT_TRUE(writer.OpenForPackets(clip, in.Video(), in.Sound())) << writer.Error();
    int pictures = 0;
    bool detected = false;
    in.ForEach([&](const AVPacket& p, bool audio) {
        pictures += !audio;
        if (!detected && pictures == 76) {  // the detection at 3 s
            detected = true;
            ASSERT_TRUE(ring.WriteTo(writer)) << writer.Error();
        }
        if (detected) {
            EXPECT_TRUE(writer.WritePacket(p, audio)) << writer.Error();
        } else {
            ring.Push(p, audio);
        }
    });
    ASSERT_TRUE(writer.Close()) << writer.Error();
    const ProbeView p = Probe(clip, "packets");
    ASSERT_EQ(p.exitCode, 0) << p.output;
    // The key frame at 0.8 s (the newest at least 2 s before 3 s) to the end at 4 s.
    EXPECT_EQ(p["streams.stream.0.nb_read_packets"], "80");
    EXPECT_NEAR(p.Number("format.duration"), 3.2, 0.1);
    EXPECT_EQ(p["streams.stream.1.codec_name"], "aac");
    EXPECT_TRUE(PacketKeys(clip).at(0));
}

TEST(FrameRing, KeepsTheLastSecondsInsideItsBound) {
    FrameRing ring(2.0, 10000);
    for (int i = 0; i < 100; ++i) {
        ring.Push(std::vector<uint8_t>(100, static_cast<uint8_t>(i)), i * int64_t{100000});
    }
    // 2 s at 10 pictures a second: the pictures from 7.9 s to 9.9 s.
    std::vector<CodedPicture> held = ring.Take();
    ASSERT_EQ(held.size(), 21u);
    EXPECT_EQ(held.front().microseconds, 7900000);
    EXPECT_EQ(ring.Count(), 0u);
    EXPECT_EQ(ring.Bytes(), 0u);
    for (int i = 0; i < 100; ++i) {
        ring.Push(std::vector<uint8_t>(1000, 0), i * int64_t{10000});
        ASSERT_LE(ring.Bytes(), 10000u);
    }
    held = ring.Take();
    ASSERT_EQ(held.size(), 10u);
    EXPECT_EQ(held.front().microseconds, 900000);
}

}  // namespace
}  // namespace vigilaro
