// Stream cameras against GStreamer's RTSP server (tests/support/rtsp_server.py) on 127.0.0.1:
// H.264 and H.265, Basic auth, a camera that falls silent, one that drops and returns, a size
// change mid-stream, and the detector's reduced picture.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavcodec/packet.h>
}

#include "base/log.h"
#include "motion/frame_compare.h"
#include "motion/relevant_mask.h"
#include "net/stream_reader.h"
#include "net_test_support.h"
#include "picture/avi_probe.h"
#include "picture/bmp_file.h"
#include "support/camera_host.h"
#include "support/temp_dir.h"
#include "video/camera_table.h"
#include "video/stream_camera.h"

namespace vigilaro {
namespace {

using test::TempDir;

const char* const kServer = VIGILARO_TEST_SUPPORT_DIR "/rtsp_server.py";

class StreamCameraTest : public ::testing::Test {
protected:
    void TearDown() override { SetLogSink({}); }

    // Starts a server (on port when given) and returns its address without a login.
    std::string Serve(test::ChildProcess& child, std::vector<std::string> args, uint16_t port = 0) {
        std::vector<std::string> argv{"/usr/bin/python3", kServer};
        if (port != 0) {
            args.insert(args.end(), {"--port", std::to_string(port)});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string portFile = dir_.File("port" + std::to_string(++servers_));
        port_ = test::StartHelper(child, argv, portFile);
        EXPECT_NE(port_, 0) << "the RTSP server did not start";
        return Address("");
    }
    std::string Address(const std::string& login) const {
        return "rtsp://" + login + "127.0.0.1:" + std::to_string(port_) + "/cam";
    }
    static StreamOptions Options(const std::string& url, int timeoutMs = 1500) {
        StreamOptions o;
        o.url = url;
        o.timeoutMs = timeoutMs;
        o.retryFirstMs = 100;
        o.retryMaxMs = 400;
        return o;
    }
    // Waits up to ms for a picture newer than *seen.
    static bool Next(StreamReader& reader, uint64_t* seen, StreamPicture& out, int ms = 10000) {
        return reader.WaitNewer(seen, out, ms);
    }
    // Waits until no picture comes for a whole timeout: the camera is silent or gone.
    static bool FallsSilent(StreamReader& reader, uint64_t* seen, StreamPicture& out,
                            int timeoutMs) {
        for (int i = 0; i < 40; ++i) {
            if (!reader.WaitNewer(seen, out, timeoutMs + 500)) {
                return true;
            }
        }
        return false;
    }

    TempDir dir_;
    uint16_t port_ = 0;
    int servers_ = 0;
};

TEST_F(StreamCameraTest, ReadsH264AndH265WithAndWithoutAuthKeepingThePasswordOutOfTheLog) {
    std::mutex logMutex;
    std::string log;
    SetLogSink([&](LogCategory, LogLevel, const std::string& m) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += m + "\n";
    });
    struct Case {
        const char* codec;
        const char* serverLogin;  // "user:password", empty for none
        const char* urlLogin;
        bool pictures;
    };
    const Case cases[] = {
        {"h264", "", "", true},
        {"h265", "", "", true},
        {"h264", "cam:s3cret-Pw", "cam:s3cret-Pw@", true},
        {"h264", "cam:s3cret-Pw", "cam:wrong-Pw9@", false},
        {"h264", "cam:s3cret-Pw", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.serverLogin + " / " + c.urlLogin);
        test::ChildProcess server;
        std::vector<std::string> args{"--codec", c.codec, "--size", "320x240"};
        const std::string login = c.serverLogin;
        if (!login.empty()) {
            args.insert(args.end(), {"--user", login.substr(0, login.find(':')), "--password",
                                     login.substr(login.find(':') + 1)});
        }
        Serve(server, args);
        StreamReader reader(Options(Address(c.urlLogin)));
        reader.Start();
        uint64_t seen = 0;
        StreamPicture picture;
        if (c.pictures) {
            ASSERT_TRUE(Next(reader, &seen, picture));
            EXPECT_EQ(picture.width, 320);
            EXPECT_EQ(picture.height, 240);
            EXPECT_EQ(picture.stride, 960);
        } else {
            EXPECT_FALSE(Next(reader, &seen, picture, 3000));
        }
        reader.Stop();
    }
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret-Pw"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-Pw9"), std::string::npos) << log;
}

TEST_F(StreamCameraTest, SilentCameraMissesItsDeadlineAndIsReadAgainWhenItSends) {
    test::ChildProcess server;
    Serve(server, {});
    StreamReader reader(Options(Address(""), 1000));
    reader.Start();
    uint64_t seen = 0;
    StreamPicture picture;
    ASSERT_TRUE(Next(reader, &seen, picture));
    ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);  // connection kept, nothing sent
    ASSERT_TRUE(FallsSilent(reader, &seen, picture, 1000));
    ASSERT_EQ(::kill(server.Pid(), SIGCONT), 0);
    EXPECT_TRUE(Next(reader, &seen, picture, 15000));
    // The read's deadline ended the silent connection: the pictures come from a new one.
    EXPECT_GE(reader.Openings(), 2);
    // Stopping while the camera is silent again returns (the blocked read is interrupted).
    ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    ASSERT_TRUE(FallsSilent(reader, &seen, picture, 1000));
    reader.Stop();
    ::kill(server.Pid(), SIGCONT);
}

TEST_F(StreamCameraTest, CameraThatNeverAnswersHoldsNothing) {
    // A port that takes connections (the kernel completes them) but never answers a request.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    std::mutex logMutex;
    std::string log;
    SetLogSink([&](LogCategory, LogLevel, const std::string& m) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += m + "\n";
    });
    {
        StreamReader reader(Options(Address("cam:hidden-Pw@"), 500));
        reader.Start();
        uint64_t seen = 0;
        StreamPicture picture;
        EXPECT_FALSE(Next(reader, &seen, picture, 2500));
        EXPECT_EQ(reader.Openings(), 0);
    }  // the reader ends although the camera still holds its connection
    ::close(listener);
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_NE(log.find("cannot open"), std::string::npos) << log;
    EXPECT_EQ(log.find("hidden-Pw"), std::string::npos) << log;
}

TEST_F(StreamCameraTest, CameraThatDropsAndReturnsIsReconnected) {
    const uint16_t port = test::FreePort();
    test::ChildProcess server;
    Serve(server, {}, port);
    StreamReader reader(Options(Address("")));
    reader.Start();
    uint64_t seen = 0;
    StreamPicture picture;
    ASSERT_TRUE(Next(reader, &seen, picture));
    server.Stop();
    ASSERT_TRUE(FallsSilent(reader, &seen, picture, 1500));
    test::ChildProcess again;
    Serve(again, {}, port);
    EXPECT_TRUE(Next(reader, &seen, picture, 15000));
    EXPECT_GE(reader.Openings(), 2);
}

TEST_F(StreamCameraTest, SizeChangeMidStreamGivesPicturesOfTheNewSize) {
    test::ChildProcess server;
    Serve(server, {"--size", "320x240", "--resize-after", "1.5", "--resize-to", "480x360"});
    StreamReader reader(Options(Address("")));
    reader.Start();
    uint64_t seen = 0;
    StreamPicture picture;
    ASSERT_TRUE(Next(reader, &seen, picture));
    EXPECT_EQ(picture.width, 320);
    bool resized = false;
    for (int i = 0; i < 300 && !resized; ++i) {
        ASSERT_TRUE(Next(reader, &seen, picture));
        resized = picture.width == 480;
    }
    ASSERT_TRUE(resized);
    EXPECT_EQ(picture.height, 360);
    EXPECT_EQ(picture.stride, 1440);
}

TEST_F(StreamCameraTest, ScalePictureReducesA4kPictureKeepingItsLayout) {
    // Left half blue, right half red, the bottom rows (first in memory) green.
    const int w = 3840;
    const int h = 2160;
    const size_t row = DibStride(w);
    std::vector<uint8_t> pixels(row * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[row * y + 3 * x];
            p[0] = x < w / 2 ? 255 : 0;
            p[2] = x >= w / 2 ? 255 : 0;
            p[1] = y < 216 ? 255 : 0;
        }
    }
    StreamPicture out;
    ASSERT_TRUE(ScalePicture(pixels.data(), w, h, row, 640, out));
    ASSERT_EQ(out.width, 640);
    ASSERT_EQ(out.height, 360);
    ASSERT_EQ(out.stride, 1920);
    const auto at = [&](int x, int y) { return &out.pixels[out.stride * y + 3 * x]; };
    EXPECT_GT(at(100, 200)[0], 240);
    EXPECT_LT(at(100, 200)[2], 15);
    EXPECT_GT(at(540, 200)[2], 240);
    EXPECT_LT(at(540, 200)[0], 15);
    EXPECT_GT(at(300, 5)[1], 240);  // bottom rows stay at the bottom
    EXPECT_LT(at(300, 300)[1], 15);
}

class DetectionCamera : public test::OwnCameraTable, public VG_StreamCamera {
public:
    DetectionCamera() : VG_StreamCamera(table) {}
    // The download worker makes virtual calls: it ends before this class's part goes. Its
    // readers close first, so a worker waiting for a picture does not wait out its deadline.
    ~DetectionCamera() override {
        Deactivate();
        JoinWorker();
    }
};

// Shows pictures until the camera has one; each call takes the next picture.
bool ShowNext(VG_StreamCamera& cam) {
    const uint64_t before = cam.PicturesDelivered();
    for (int i = 0; i < 200; ++i) {
        cam.Tick();
        cam.JoinWorker();
        cam.Tick();
        if (cam.HasPicture() && cam.PicturesDelivered() > before) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(StreamCameraTest, DetectorComparesAReducedPictureQuietOnAStillSceneFiringOnAMovingOne) {
    for (const char* pattern : {"solid-color", "ball"}) {
        SCOPED_TRACE(pattern);
        test::ChildProcess server;
        Serve(server, {"--pattern", pattern, "--size", "1280x720"});
        DetectionCamera cam;
        cam.SetTimeoutForTests(3000);
        cam.SetStream("Yard", Address(""), "", "tcp");
        cam.Connect();
        cam.PreviewOn();
        ASSERT_TRUE(ShowNext(cam));
        uint16_t fw = 0;
        uint16_t fh = 0;
        cam.GetFrameSize(fw, fh);
        EXPECT_EQ(fw, 1280);
        uint16_t w = 0;
        uint16_t h = 0;
        cam.GetDetectionFrameSize(w, h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
        const std::string first = dir_.File("start.bmp");
        const std::string second = dir_.File("akt.bmp");
        ASSERT_TRUE(cam.GrabForDetection(first));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ASSERT_TRUE(ShowNext(cam));
        ASSERT_TRUE(cam.GrabForDetection(second));
        BmpFile bmp;
        int32_t bw = 0;
        int32_t bh = 0;
        ASSERT_TRUE(bmp.ReadBmpOrder(second, bw, bh));
        EXPECT_EQ(bw, 640);
        EXPECT_EQ(bh, 360);
        Mask mask;
        mask.width = 640;
        mask.height = 360;
        mask.bytes.assign(640 * 360, 1);
        const float difference = CompareFrames(mask, 20, first, second);
        if (std::string(pattern) == "ball") {
            EXPECT_GT(difference, 0.2f);
        } else {
            EXPECT_EQ(difference, 0.0f);
        }
    }
}

TEST_F(StreamCameraTest, DetectionStreamFeedsThePreviewAndTheMainStreamOnlyThePacketSink) {
    test::ChildProcess mainServer;
    const std::string mainUrl = Serve(mainServer, {"--size", "640x480"});
    test::ChildProcess subServer;
    const std::string subUrl = Serve(subServer, {"--size", "320x240"});
    DetectionCamera cam;
    cam.SetTimeoutForTests(3000);
    cam.SetStream("Gate", mainUrl, subUrl, "tcp");
    cam.Connect();
    cam.PreviewOn();
    ASSERT_TRUE(ShowNext(cam));
    uint16_t w = 0;
    uint16_t h = 0;
    cam.GetFrameSize(w, h);
    EXPECT_EQ(w, 320) << "the preview shows the detection stream";

    std::mutex mutex;
    int packets = 0;
    int keyFrames = 0;
    int width = 0;
    cam.SetPacketSink([&](const AVPacket& packet, bool audio, const StreamPackets& streams) {
        std::lock_guard<std::mutex> lock(mutex);
        if (audio) {
            return;
        }
        ++packets;
        keyFrames += (packet.flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        width = streams.video.parameters->width;
        EXPECT_GT(streams.video.timeBase.den, 0);
    });
    ASSERT_TRUE(ShowNext(cam));
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (keyFrames > 0) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cam.GetFrameSize(w, h);
    EXPECT_EQ(w, 320);
    cam.Deactivate();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_GT(packets, 0);
    EXPECT_GT(keyFrames, 0);
    EXPECT_EQ(width, 640) << "the sink gets the main stream's packets";
}

// Ticks the camera (as the window's timer does) until its clip has ended; false after ms.
bool RecordingEnds(VG_StreamCamera& cam, int ms) {
    for (int waited = 0; cam.IsRecording(); waited += 20) {
        if (waited > ms) {
            return false;
        }
        cam.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ticks the camera for about ms, so its readers run and its packets are kept.
void Watch(VG_StreamCamera& cam, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        cam.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The first picture of a clip's video, as ffprobe decodes it: "key_frame,pict_type".
std::string FirstPicture(const std::string& clip) {
    const test::ToolRun run = test::RunTool(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                    "-show_entries", "frame=key_frame,pict_type", "-of", "csv=p=0", clip});
    return run.output.substr(0, run.output.find('\n'));
}

// ffmpeg decodes the whole clip without a complaint.
void ExpectPlays(const std::string& clip) {
    const test::ToolRun run =
        test::RunTool("ffmpeg", {"-v", "error", "-nostdin", "-i", clip, "-f", "null", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "") << "ffmpeg reported problems in " << clip;
}

TEST_F(StreamCameraTest, Mp4ClipIsTheStreamsOwnPacketsWithSoundAndTheSecondsBeforeItsStart) {
    // The server's x264 at "ultrafast" sends Constrained Baseline at 25 fps with a key frame
    // every second; a clip coded again from the pictures would be High profile at the clip's
    // 15 fps. A clip starts at a key frame: without kept seconds up to one second after its
    // start, with them up to one second before the seconds asked for.
    struct Case {
        const char* audio;
        const char* name;
        double before;
        bool packets;  // written from the stream's packets
        double shortest;
        double longest;
    };
    const Case cases[] = {
        {"pcmu", "clip.mp4", 0, true, 0.9, 2.4},
        {"aac", "clip.mp4", 2, true, 3.8, 5.4},
        {"none", "clip.avi", 0, false, 1.5, 2.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.audio) + " " + c.name + " " + std::to_string(c.before));
        test::ChildProcess server;
        Serve(server, {"--size", "352x288", "--audio", c.audio});
        DetectionCamera cam;
        cam.SetTimeoutForTests(3000);
        cam.SetStream("Porch", Address(""), "", "tcp");
        cam.Connect();
        cam.PreviewOn();
        cam.SetRecordingRate(15);
        ASSERT_TRUE(ShowNext(cam));
        cam.KeepPreEvent(c.before);
        Watch(cam, static_cast<int>(c.before * 1000) + 1000);
        EXPECT_EQ(cam.KeptPacketBytes() > 0, c.before > 0);
        const std::string clip = dir_.File(c.name);
        ASSERT_TRUE(cam.StartRecordingFor(clip, 2));
        EXPECT_EQ(cam.RecordingPackets(), c.packets);
        ASSERT_TRUE(RecordingEnds(cam, 15000));

        const test::ProbeView probe = test::Probe(clip, "");
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_EQ(probe["streams.stream.0.width"], "352");
        EXPECT_EQ(probe["streams.stream.0.height"], "288");
        const double length = probe.Number("format.duration");
        EXPECT_GE(length, c.shortest);
        EXPECT_LE(length, c.longest);
        ExpectPlays(clip);
        if (!c.packets) {
            EXPECT_EQ(probe["streams.stream.0.codec_name"], "mjpeg");
            continue;
        }
        EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
        EXPECT_EQ(probe["streams.stream.0.r_frame_rate"], "25/1");
        const test::ToolRun profile =
            test::RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=profile", "-of", "csv=p=0", clip});
        EXPECT_EQ(profile.output, "Constrained Baseline\n");
        EXPECT_EQ(FirstPicture(clip), "1,I");
        // G.711 is turned into AAC, AAC kept; the sound lasts as long as the pictures.
        EXPECT_EQ(probe["streams.stream.1.codec_type"], "audio");
        EXPECT_EQ(probe["streams.stream.1.codec_name"], "aac");
        EXPECT_GT(probe.Number("streams.stream.1.duration"), length - 1.2);
    }
}

TEST_F(StreamCameraTest, Mp4ClipOfACameraThatFallsSilentStopsAndTheCameraQuits) {
    std::mutex logMutex;
    std::string log;
    SetLogSink([&](LogCategory, LogLevel, const std::string& m) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += m + "\n";
    });
    test::ChildProcess server;
    Serve(server, {"--size", "352x288"});
    const std::string clip = dir_.File("silent.mp4");
    {
        DetectionCamera cam;
        // A deadline longer than the test: the stop and the camera's end must not wait for it.
        cam.SetTimeoutForTests(60000);
        cam.SetStream("Shed", Address(""), "", "tcp");
        cam.Connect();
        cam.PreviewOn();
        ASSERT_TRUE(ShowNext(cam));
        ASSERT_TRUE(cam.StartRecording(clip));
        ASSERT_TRUE(cam.RecordingPackets());
        Watch(cam, 2500);
        ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);  // connection kept, nothing sent
        Watch(cam, 500);
        cam.StopRecording();
        EXPECT_FALSE(cam.IsRecording());
    }
    ::kill(server.Pid(), SIGCONT);
    {
        std::lock_guard<std::mutex> lock(logMutex);
        EXPECT_EQ(log.find("no data within"), std::string::npos) << log;
    }
    const test::ProbeView probe = test::Probe(clip, "");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
    EXPECT_GE(probe.Number("format.duration"), 1.0);
    ExpectPlays(clip);
}

}  // namespace
}  // namespace vigilaro
