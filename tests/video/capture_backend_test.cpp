// The capture back ends: the test driver's formats, scene and replay, and the V4L2 back end
// against a device in memory that is unplugged and comes back.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/stopwatch.h"
#include "picture/avi_file.h"
#include "picture/avi_probe.h"
#include "picture/bmp_file.h"
#include "platform/audio_input.h"
#include "platform/fake_v4l2.h"
#include "platform/tone_input.h"
#include "support/temp_dir.h"
#include "video/test_capture.h"
#include "video/v4l2_capture.h"

namespace vigilaro {
namespace {

using test::TempDir;

// Waits, polling, until done() holds or two seconds pass.
template <class F>
bool WaitFor(F done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(TestCapture, DeliversEveryFormatOfItsFormatDialog) {
    TestCapture cam;
    ASSERT_TRUE(cam.Connect());
    struct Case {
        const char* format;
        uint16_t bits;
        uint32_t compression;
    };
    for (const Case& c : {Case{kFormatRgb24, 24, 0}, Case{kFormatRgb32, 32, 0},
                          Case{kFormatRgb555, 16, 0}, Case{kFormatYuyv, 16, kFourCcYuy2}}) {
        ASSERT_TRUE(cam.SetFormat({c.format, 330, 250}));  // the nearest offered: 320 x 240
        CaptureFrame f;
        ASSERT_TRUE(cam.GrabFrame(f)) << c.format;
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        EXPECT_EQ(f.bitsPerPixel, c.bits) << c.format;
        EXPECT_EQ(f.compression, c.compression) << c.format;
        EXPECT_EQ(cam.VideoCompression(), c.compression);
        EXPECT_EQ(f.data.size(), size_t{320} * 240 * c.bits / 8) << c.format;
    }
    EXPECT_FALSE(cam.SetFormat({"MPEG-2", 320, 240}));

    // The DIB save always gives a picture the BMP reader takes.
    TempDir dir;
    ASSERT_TRUE(cam.SaveDib(dir.File("frame.bmp")));
    BmpFile bmp;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(bmp.Read(dir.File("frame.bmp"), w, h)) << bmp.status;
    EXPECT_EQ(w, 320);
}

TEST(TestCapture, TheSceneMovesWithTheClockAndRestsBetween) {
    TestCapture cam;
    ASSERT_TRUE(cam.Connect());
    auto grabAt = [&](uint64_t ms) {
        SetClockForTests(ms);
        CaptureFrame f;
        EXPECT_TRUE(cam.GrabFrame(f));
        return f.data;
    };
    const uint64_t start = ClockNowMs();
    auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            n += std::abs(a[i] - b[i]) > 20;
        }
        return n;
    };
    // While the box moves, many pixels change; at rest, only the noise does (a few levels).
    const auto moving1 = grabAt(start + 1000), moving2 = grabAt(start + 2000);
    const auto rest1 = grabAt(start + 5000), rest2 = grabAt(start + 7000);
    SetClockForTests(std::nullopt);
    EXPECT_GT(differing(moving1, moving2), 1000u);
    EXPECT_EQ(differing(rest1, rest2), 0u);
}

TEST(TestCapture, ReplaysAFolderSkippingFilesThatAreNoPictures) {
    TempDir dir;
    std::vector<uint8_t> px(64 * 48 * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = static_cast<uint8_t>(i * 7 / 5);
    }
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(dir.File("a.bmp"), px.data(), 64, 48));
    test::WriteFile(dir.File("b.jpg"), "this is not a JPEG");
    ASSERT_TRUE(bmp.Write24(dir.File("c.BMP"), px.data(), 64, 48));
    test::WriteFile(dir.File("notes.txt"), "ignored");

    TestCapture cam(dir.Path());
    ASSERT_TRUE(cam.Connect());
    for (int i = 0; i < 4; ++i) {
        CaptureFrame f;
        ASSERT_TRUE(cam.GrabFrame(f));
        EXPECT_EQ(f.width, 64u);
        EXPECT_EQ(f.height, 48u);
        EXPECT_EQ(f.data, std::vector<uint8_t>(px.begin(), px.end()));
    }
}

TEST(TestCapture, PreviewFramesArriveAtThePreviewRateUntilUnplugged) {
    TestCapture cam;
    ASSERT_TRUE(cam.Connect());
    cam.SetPreviewRate(10);
    cam.SetPreview(true);
    ASSERT_TRUE(WaitFor([&] { return cam.Frames().Sequence() >= 3; }));

    cam.SimulateUnplug();
    CaptureFrame f;
    EXPECT_FALSE(cam.GrabFrame(f));
    EXPECT_FALSE(cam.SaveDib("never.bmp"));
    EXPECT_FALSE(std::filesystem::exists("never.bmp"));
    cam.SimulatePlugIn();
    EXPECT_TRUE(cam.GrabFrame(f));
}

TEST(TestCapture, RecordsClipsThatEndAtTheLimitOrWhenTheCameraIsUnplugged) {
    TempDir dir;
    TestCapture cam;
    ASSERT_TRUE(cam.Connect());
    ASSERT_TRUE(cam.SetFormat({kFormatRgb32, 320, 240}));  // clips are 24-bit whatever it sends
    CaptureSetup setup;
    setup.microSecPerFrame = 50000;  // 20 fps
    setup.limitEnabled = true;
    setup.timeLimit = 1;
    setup.codec = UncompressedOptions();
    ASSERT_TRUE(cam.SetSetup(setup));
    // A clip that cannot be created refuses the recording at once.
    ASSERT_TRUE(cam.SetCaptureFile(dir.File("no/such/folder/x.avi")));
    EXPECT_FALSE(cam.StartCapture());
    EXPECT_FALSE(cam.ClipRunning());
    // A clip at the limit has the frame times that start before it: at 300 ms per frame the
    // fourth starts at 900 ms, yet the clip of one second has three.
    struct LimitCase {
        uint32_t microSecPerFrame;
        const char* rate;
        const char* frames;
    };
    for (const LimitCase& c : {LimitCase{50000, "20/1", "20"}, LimitCase{300000, "10/3", "3"}}) {
        SCOPED_TRACE(c.rate);
        setup.microSecPerFrame = c.microSecPerFrame;
        ASSERT_TRUE(cam.SetSetup(setup));
        ASSERT_TRUE(cam.SetCaptureFile(dir.File("limit.avi")));
        ASSERT_TRUE(cam.StartCapture());
        EXPECT_FALSE(cam.StartCapture());  // one clip at a time
        ASSERT_TRUE(WaitFor([&] {
            CaptureStatus s;
            return cam.GetStatus(s) && !s.capturingNow;
        }));
        EXPECT_EQ(cam.CaptureError(), "");
        test::ProbeView v = test::Probe(dir.File("limit.avi"), "packets");
        EXPECT_EQ(v["streams.stream.0.codec_name"], "rawvideo") << v.output;
        EXPECT_EQ(v["streams.stream.0.width"], "320");
        EXPECT_EQ(v["streams.stream.0.r_frame_rate"], c.rate);
        EXPECT_EQ(v["streams.stream.0.nb_frames"], c.frames);
    }
    setup.microSecPerFrame = 50000;
    test::ProbeView v;

    // Unplugged while recording: the clip is closed and plays up to its last frame.
    setup.limitEnabled = false;
    setup.codec = MotionJpegOptions(75);
    ASSERT_TRUE(cam.SetSetup(setup));
    ASSERT_TRUE(cam.SetCaptureFile(dir.File("unplugged.avi")));
    ASSERT_TRUE(cam.StartCapture());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cam.SimulateUnplug();
    ASSERT_TRUE(WaitFor([&] { return !cam.ClipRunning(); }));
    v = test::Probe(dir.File("unplugged.avi"));
    EXPECT_EQ(v["streams.stream.0.codec_name"], "mjpeg") << v.output;
    EXPECT_GE(v.Number("streams.stream.0.nb_read_frames"), 4);
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(cam.CaptureError(), "the camera delivers no frames");
}

// With the seconds before an event kept, a clip starts that long before StartCapture: the kept
// pictures first, then the live ones, in AVI and in MP4.
TEST(TestCapture, ClipsStartWithTheKeptSecondsBeforeTheEvent) {
    TempDir dir;
    TestCapture cam;
    ASSERT_TRUE(cam.Connect());
    ASSERT_TRUE(cam.SetFormat({kFormatRgb24, 320, 240}));
    CaptureSetup setup;
    setup.microSecPerFrame = 100000;
    setup.limitEnabled = true;
    setup.timeLimit = 1;
    struct Case {
        const char* clip;
        double before;
        const char* codec;
    };
    for (const Case& c :
         {Case{"kept.avi", 2, "mjpeg"}, Case{"kept.mp4", 2, "h264"}, Case{"none.mp4", 0, "h264"}}) {
        SCOPED_TRACE(c.clip);
        setup.codec = MotionJpegOptions(75);
        ASSERT_TRUE(cam.SetSetup(setup));
        cam.KeepPreEvent(c.before);
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        ASSERT_TRUE(cam.SetCaptureFile(dir.File(c.clip)));
        ASSERT_TRUE(cam.StartCapture());
        ASSERT_TRUE(WaitFor([&] { return !cam.ClipRunning(); }));
        cam.KeepPreEvent(0);
        EXPECT_EQ(cam.CaptureError(), "");
        const test::ProbeView v = test::Probe(dir.File(c.clip));
        ASSERT_EQ(v.exitCode, 0) << v.output;
        EXPECT_EQ(v["streams.stream.0.codec_name"], c.codec);
        // The kept seconds (one frame time less: the newest kept picture is the live one's
        // neighbour) and the second after the start.
        EXPECT_NEAR(v.Number("format.duration"), 1.0 + c.before, 0.25) << v.output;
        const std::vector<double> times = test::PictureTimes(dir.File(c.clip));
        ASSERT_FALSE(times.empty());
        EXPECT_NEAR(times.front(), 0.0, 1e-3);
        // At least half the rate over the whole clip: more than the live second alone can
        // hold, yet a loaded machine that drops a few test-camera frames still passes.
        EXPECT_GE(times.size(), static_cast<size_t>(5 * (1 + c.before)));
    }
}

// A disk that fills: a clip with frames is closed and plays up to its last one, the reason
// kept; a clip that got no frame at all (only its header fitted) is removed, as the detector
// would otherwise leave one at every detection.
TEST(TestCapture, AFullDiskEndsTheClipAndLeavesNoClipWithoutFrames) {
    TempDir dir;
    TestCapture cam;
    ASSERT_TRUE(cam.Connect());
    ASSERT_TRUE(cam.SetFormat({kFormatRgb24, 320, 240}));
    CaptureSetup setup;
    setup.microSecPerFrame = 50000;
    setup.codec = UncompressedOptions();  // 230400 bytes a frame
    ASSERT_TRUE(cam.SetSetup(setup));
    struct DiskCase {
        const char* name;
        rlim_t room;
        bool clipStays;
    };
    for (const DiskCase& c : {DiskCase{"header only", 60000, false},
                              DiskCase{"three frames", 60000 + 3 * 230408, true}}) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.File(std::string(c.name) + ".avi");
        {
            test::FileSizeLimit disk(c.room);
            ASSERT_TRUE(cam.SetCaptureFile(clip));
            ASSERT_TRUE(cam.StartCapture());
            ASSERT_TRUE(WaitFor([&] { return !cam.ClipRunning(); }));
        }
        EXPECT_NE(cam.CaptureError().find("File too large"), std::string::npos)
            << cam.CaptureError();
        EXPECT_EQ(std::filesystem::exists(clip), c.clipStays);
        if (c.clipStays) {
            const test::ProbeView v = test::Probe(clip, "packets");
            EXPECT_EQ(v.exitCode, 0) << v.output;
            // Three pictures, and the positions a late one skipped.
            EXPECT_GE(v.Number("streams.stream.0.nb_frames"), 3);
        }
    }
}

TEST(TestCapture, ClipsCarryTheSoundOfTheInputWhenAudioIsOn) {
    TempDir dir;
    test::ToneProvider tones;
    SetAudioInputProvider(&tones);
    TestCapture cam;
    ASSERT_TRUE(cam.Connect());
    CaptureStatus status;
    ASSERT_TRUE(cam.GetStatus(status));
    EXPECT_TRUE(status.audioHardwarePresent);
    CaptureSetup setup;
    setup.microSecPerFrame = 100000;
    setup.limitEnabled = true;
    setup.timeLimit = 1;
    setup.captureAudio = true;
    ASSERT_TRUE(cam.SetSetup(setup));
    for (bool opens : {true, false}) {
        tones.opens = opens;
        const std::string clip = dir.File(opens ? "sound.avi" : "silent.avi");
        ASSERT_TRUE(cam.SetCaptureFile(clip));
        ASSERT_TRUE(cam.StartCapture());
        ASSERT_TRUE(WaitFor([&] { return !cam.ClipRunning(); }));
        const test::ProbeView v = test::Probe(clip, "packets");
        if (opens) {
            EXPECT_EQ(v["streams.stream.1.codec_name"], "pcm_s16le") << v.output;
            EXPECT_EQ(v["streams.stream.1.sample_rate"], "8000");
            const test::ToolRun pcm = test::RunTool(
                "ffmpeg", {"-v", "error", "-i", clip, "-map", "0:a", "-f", "s16le", "-"});
            // About one second of sound: 16000 bytes.
            EXPECT_NEAR(static_cast<double>(pcm.output.size()), 16000, 4000);
        } else {
            // No input could be opened: the clip is recorded, silent.
            EXPECT_EQ(v["streams.stream.0.codec_type"], "video") << v.output;
            EXPECT_EQ(v.values.count("streams.stream.1.codec_name"), 0u);
        }
    }
    SetAudioInputProvider(nullptr);
}

TEST(V4l2Capture, GrabsTheNewestFrameAndReconnectsWhenTheDeviceComesBack) {
    test::FakeV4l2 fake;
    V4l2Capture cam("/dev/video0", fake);
    ASSERT_TRUE(cam.Connect());
    cam.SetPreviewRate(1);
    cam.SetPreview(true);
    ASSERT_TRUE(WaitFor([&] { return cam.Frames().Sequence() >= 2; }));

    CaptureFrame f;
    ASSERT_TRUE(cam.GrabFrame(f));
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.height, 480u);
    // Bottom-up blue-green-red: the first bytes are the last row's first pixel.
    EXPECT_EQ(f.data[1], static_cast<uint8_t>(479));
    EXPECT_EQ(f.data[0], 0);

    ASSERT_TRUE(cam.SetFormat({"", 330, 250}));
    CaptureStatus status;
    ASSERT_TRUE(cam.GetStatus(status));
    EXPECT_EQ(status.imageWidth, 320u);

    fake.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !cam.DevicePresent(); }));
    EXPECT_FALSE(cam.GrabFrame(f));
    EXPECT_FALSE(cam.GetStatus(status));

    const int opensBefore = fake.Opens();
    fake.PlugIn();
    ASSERT_TRUE(WaitFor([&] { return cam.DevicePresent(); }));
    EXPECT_GT(fake.Opens(), opensBefore);
    ASSERT_TRUE(WaitFor([&] { return cam.GrabFrame(f); }));
    EXPECT_EQ(f.width, 320u);  // the size chosen before the unplug
    cam.Disconnect();
    EXPECT_EQ(fake.mapped, 0);
}

TEST(V4l2Capture, ADeviceThatCannotBeOpenedDoesNotConnect) {
    test::FakeV4l2 fake;
    V4l2Capture cam("/dev/video7", fake);
    EXPECT_FALSE(cam.Connect());
    EXPECT_FALSE(cam.Connected());
}

}  // namespace
}  // namespace vigilaro
