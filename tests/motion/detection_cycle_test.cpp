// The detection cycle driven tick by tick with the test clock and a camera that delivers
// scripted frames. A frame is a 10 x 10 picture with its first k pixels white and the rest
// black, so two frames differ in |k1 - k2| percent of the pixels.

#include "motion/detection_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/log.h"
#include "motion/protocol.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr int kSide = 10;
constexpr int kFail = -1;       // the grab delivers nothing
constexpr int kWrongSize = -2;  // a picture of another size than the mask

std::string FrameBmp(int white, int side = kSide) {
    const uint32_t stride = ((static_cast<uint32_t>(side) * 24 + 31) / 32) * 4;
    const uint32_t pixelBytes = stride * static_cast<uint32_t>(side);
    std::string f = "BM";
    auto put32 = [&f](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            f += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    auto put16 = [&f](uint16_t v) {
        f += static_cast<char>(v & 0xff);
        f += static_cast<char>(v >> 8);
    };
    put32(54 + pixelBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<uint32_t>(side));
    put32(static_cast<uint32_t>(side));
    put16(1);
    put16(24);
    for (int i = 0; i < 6; ++i) {
        put32(0);
    }
    std::string rows(pixelBytes, '\0');
    for (int i = 0; i < white; ++i) {
        const size_t at =
            static_cast<size_t>(i / side) * stride + static_cast<size_t>(i % side) * 3;
        rows.replace(at, 3, 3, '\xff');
    }
    return f + rows;
}

// The frame a picture file holds: its count of white pixels, or -1 when there is no file.
int FrameIn(const std::string& path) {
    if (!FileExists(path)) {
        return -1;
    }
    const std::string bytes = ReadFile(path);
    return static_cast<int>(std::count(bytes.begin() + 54, bytes.end(), '\xff') / 3);
}

class FakeHost : public DetectorHost {
public:
    std::optional<FrameSize> CameraFrameSize() override { return FrameSize{side, side}; }
    bool GrabToFileNamed(const std::string& file) override {
        int frame = still;
        if (!frames.empty()) {
            frame = frames.front();
            frames.pop_front();
        }
        if (frame == kFail) {
            return false;
        }
        WriteFile(file, frame == kWrongSize ? FrameBmp(0, 5) : FrameBmp(frame, side));
        return true;
    }
    bool CameraFrameReady() override { return frameReady; }
    bool SelectedIsActiveIpCamera() override { return ipCamera; }
    bool CameraHasPicture() override { return hasPicture; }
    bool StartRecording(const std::string& file) override {
        calls.push_back("record " + file);
        cameraRecording = true;
        return true;
    }
    void StopRecording() override {
        calls.push_back("stop recording");
        cameraRecording = false;
    }
    bool IsRecording() override { return cameraRecording; }
    void ShowNameAsTitle() override { calls.push_back("title"); }
    bool AviRecording() const override { return aviRecording; }
    void SetAviRecording(bool on) override { aviRecording = on; }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + " " + text);
    }
    void DetectorStarted() override { calls.push_back("started"); }
    void DetectorStopped() override { calls.push_back("stopped"); }
    std::tm LocalTime() override { return now; }
    void BringVideoToFront() override { calls.push_back("front"); }
    void PlaySound(const std::string& file, bool loop) override {
        calls.push_back(std::string(loop ? "loop " : "play ") + file);
    }
    void StopSound() override {
        calls.push_back("stop sound");
        soundPlaying = false;
    }
    bool SoundPlaying() override { return soundPlaying; }
    bool TakePicture(const std::string& file) override {
        calls.push_back("picture " + file);
        return true;
    }
    void RunProgram(const std::string& commandLine) override {
        calls.push_back("run " + commandLine);
    }
    std::string CameraName() override { return "test camera"; }

    size_t Count(const std::string& prefix) const {
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [&](auto& c) { return c.rfind(prefix, 0) == 0; }));
    }

    std::deque<int> frames;
    int still = 0;
    int side = kSide;  // the camera's picture is side x side
    bool ipCamera = false;
    bool hasPicture = true;
    bool cameraRecording = false;
    bool aviRecording = false;
    bool soundPlaying = false;  // a sound played once has not ended
    bool frameReady = true;     // the camera has a frame to grab
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::tm now = [] {
        std::tm t{};
        t.tm_year = 126;  // 2026
        t.tm_mon = 11;
        t.tm_mday = 15;
        t.tm_hour = 12;
        t.tm_min = 30;
        t.tm_sec = 5;
        return t;
    }();
};

class DetectionCycle : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Enter();
        detector.SetEventBus(&bus);
        clock = 1'000'000;
        SetClockForTests(clock);
        Mask all;
        all.width = kSide;
        all.height = kSide;
        all.bytes.assign(kSide * kSide, 1);
        ASSERT_TRUE(SaveMask(all));
        // A detector that tests at every tick and takes a picture at each detection.
        s.md_often = true;
        s.md_every = false;
        s.md_act_pic = true;
        s.md_threshold_pct = 50;
    }
    void TearDown() override { SetClockForTests(std::nullopt); }

    // Advances the clock by one 100 ms tick and runs the step.
    void Tick(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) {
            clock += 100;
            SetClockForTests(clock);
            detector.DetectionStep();
        }
    }

    TempDir dir;
    uint32_t clock = 0;
    Settings s;
    Mask mask;
    FakeHost host;
    EventBus bus;
    ProtocolWriter protocol{bus};
    MotionDetector detector{host, s, mask};
};

TEST(DetectorTexts, FormatsOfTheThreeStatusTexts) {
    EXPECT_EQ(DifferenceText(0), "DIFFERENCE: 0.00 %");
    EXPECT_EQ(DifferenceText(5.5f), "DIFFERENCE: 5.50 %");
    EXPECT_EQ(DifferenceText(-1), "DIFFERENCE: -1.00 %");
    EXPECT_EQ(DifferenceText(99.994f), "DIFFERENCE: 99.99 %");
    EXPECT_EQ(DifferenceText(100), "DIFFERENCE: 100.0 %");
    EXPECT_EQ(DetectedText(7), "DETECTED:   7");
    EXPECT_EQ(TestedText(1234), "TESTED: 1234");
}

TEST_F(DetectionCycle, StartRefusesWithAMessageAndStaysStopped) {
    struct Case {
        const char* name;
        bool emptyMask;
        bool noAction;
        const char* protocol;  // nullptr: protocol off
        bool ipCameraWaiting;
        const char* message;  // nullptr: it starts
    } cases[] = {
        {"empty mask", true, false, nullptr, false,
         "Can't start motion detection ! Select the area for the motion detection !"},
        {"no action", false, true, nullptr, false,
         "Can't start motion detection ! Please select first an action at detection !"},
        {"protocol in a missing folder", false, false, "missing/prot.txt", false,
         "Can't start motion detection ! Can't create protocol file !"},
        {"network camera without its first picture", true, false, nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mask none;
        none.width = kSide;
        none.height = kSide;
        none.bytes.assign(kSide * kSide, c.emptyMask ? 0 : 1);
        ASSERT_TRUE(SaveMask(none));
        Settings settings;
        settings.md_act_pic = !c.noAction;
        settings.md_act_protocol = c.protocol != nullptr;
        settings.md_protocol_file = c.protocol ? c.protocol : "";
        FakeHost h;
        h.ipCamera = c.ipCameraWaiting;
        h.hasPicture = !c.ipCameraWaiting;
        Mask m;
        MotionDetector d(h, settings, m);
        EXPECT_EQ(d.StartDetector(), c.message == nullptr);
        EXPECT_EQ(d.Running(), c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(h.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(h.Count("started"), 0u);
            EXPECT_FALSE(FileExists("start.bmp"));
        } else {
            EXPECT_TRUE(h.messages.empty());
            EXPECT_EQ(h.Count("started"), 1u);
        }
        std::filesystem::remove("start.bmp");
    }
}

// Which frame each of the three files holds after each test (-1: no file).
struct Files {
    int start, nodec, akt;
    bool operator==(const Files&) const = default;
};
void PrintTo(const Files& f, std::ostream* os) {
    *os << "start " << f.start << ", nodec " << f.nodec << ", akt " << f.akt;
}

TEST_F(DetectionCycle, ReferencePoliciesMoveThePicturesAfterEachTest) {
    // Threshold 50 %. Start takes frame 0, then the tests see 10 (no motion against 0), 90
    // (motion) and 5.
    struct Case {
        const char* name;
        bool start, previous, nodetect;
        std::vector<Files> after;
    } cases[] = {
        {"start picture", true, false, false, {{0, -1, 10}, {0, -1, 90}, {0, -1, 5}}},
        // 90 against 10 is motion: the newest is copied; 5 against 90 too.
        {"previous picture", false, true, false, {{10, -1, -1}, {90, -1, 90}, {5, -1, 5}}},
        // Motion leaves the last quiet picture (10) the reference; the one before it stays
        // nodec.bmp.
        {"last picture without detection",
         false,
         false,
         true,
         {{10, 0, -1}, {10, 0, 90}, {5, 10, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("nodec.bmp");
        std::filesystem::remove("akt.bmp");
        s.md_ref_start = c.start;
        s.md_ref_previous = c.previous;
        s.md_ref_nodetect = c.nodetect;
        host.frames = {0, 10, 90, 5};
        ASSERT_TRUE(detector.StartDetector());
        for (const Files& expected : c.after) {
            Tick();
            EXPECT_EQ((Files{FrameIn("start.bmp"), FrameIn("nodec.bmp"), FrameIn("akt.bmp")}),
                      expected);
        }
        EXPECT_EQ(detector.TestedCount(), 3);
        EXPECT_EQ(detector.DetectedCount(), c.previous ? 2 : 1);
        detector.StopDetector();
    }
}

TEST_F(DetectionCycle, SustainedMotionIsDetectedUnderEveryReferencePolicy) {
    // Threshold 20 %. Three quiet tests, fifteen of motion (60 and 90 in turn: 30 % apart, and
    // 60 % or more from the quiet scene), three quiet ones again.
    struct Case {
        const char* name;
        bool start, previous, nodetect;
        int16_t confirm;
        int detected;
    } cases[] = {
        // The first quiet test after the motion still differs from its last picture.
        {"previous picture", false, true, false, 1, 16},
        {"previous picture, act after 3", false, true, false, 3, 14},
        {"start picture", true, false, false, 1, 15},
        {"start picture, act after 3", true, false, false, 3, 13},
        // The quiet scene stays the reference while the motion lasts.
        {"last picture without detection", false, false, true, 1, 15},
        {"last picture without detection, act after 3", false, false, true, 3, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"start.bmp", "nodec.bmp", "akt.bmp"}) {
            std::filesystem::remove(f);
        }
        s.md_threshold_pct = 20;
        s.md_confirm_count = c.confirm;
        s.md_ref_start = c.start;
        s.md_ref_previous = c.previous;
        s.md_ref_nodetect = c.nodetect;
        host.frames = {0, 0, 0, 0};
        for (int i = 0; i < 15; ++i) {
            host.frames.push_back(i % 2 ? 90 : 60);
        }
        host.frames.insert(host.frames.end(), {0, 0, 0});
        ASSERT_TRUE(detector.StartDetector());
        for (int i = 0; i < 21; ++i) {
            Tick();
            // A reference is there after every test.
            ASSERT_TRUE(FileExists("start.bmp")) << "after test " << i + 1;
        }
        EXPECT_EQ(detector.TestedCount(), 21);
        EXPECT_EQ(detector.DetectedCount(), c.detected);
        detector.StopDetector();
    }
}

TEST_F(DetectionCycle, ANewPictureSizeBringsItsMaskAndANewReference) {
    // The camera changes from 10 x 10 to 20 x 20 pictures while the detector runs.
    struct Case {
        const char* name;
        const char* maskFile;  // what mask_20x20.bin holds; nullptr: there is none
        const char* note;      // in the protocol and the log
        int detected;          // at 75 % changed after the change
    } cases[] = {
        {"its own mask", "all", "The mask for 20x20 is read from mask_20x20.bin.", 2},
        {"no mask for it: the 10x10 mask scaled", nullptr,
         "No mask for 20x20: the 10x10 mask is scaled to it", 2},
        {"an empty mask for it", "none", "It marks no area", 0},
        {"a damaged mask for it", "damaged", "is damaged; it is kept as mask_20x20.bin.damaged", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        caseDir.Enter();
        Mask all;
        all.width = all.height = kSide;
        all.bytes.assign(kSide * kSide, 1);
        ASSERT_TRUE(SaveMask(all));
        const std::string big(20 * 20, c.maskFile && std::string(c.maskFile) == "all" ? 1 : 0);
        std::string header("\x14\0\x14\0", 4);
        if (c.maskFile) {
            WriteFile("mask_20x20.bin",
                      header + big + (std::string(c.maskFile) == "damaged" ? "x" : ""));
        }
        std::vector<std::string> log;
        SetLogSink([&](LogCategory, LogLevel, const std::string& m) { log.push_back(m); });
        s.md_act_protocol = true;
        s.md_protocol_file = "prot.txt";
        s.md_ref_start = true;
        host.side = kSide;
        host.frames = {0, 0};
        host.still = 0;
        ASSERT_TRUE(detector.StartDetector());
        Tick();
        host.side = 20;
        host.frames = {0, 300, 300};  // the new reference, then two tests with 75 % changed
        Tick(3);
        Tick(5);  // quiet
        SetLogSink(nullptr);
        EXPECT_EQ(mask.width, 20);
        EXPECT_EQ(ReadFile("start.bmp").size(), 54u + 20 * 60);  // a 20 x 20 reference
        EXPECT_EQ(detector.TestedCount(), 8);
        EXPECT_EQ(detector.DetectedCount(), c.detected);
        // Said once, in the log and in the protocol.
        protocol.WaitWritten();
        const std::string text = ReadFile("prot.txt");
        EXPECT_NE(text.find(c.note), std::string::npos) << text;
        EXPECT_EQ(text.find("Note:"), text.rfind("Note:")) << text;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& m) {
                                    return m.find("picture size changed") != std::string::npos &&
                                           m.find(c.note) != std::string::npos;
                                }),
                  1)
            << ::testing::PrintToString(log);
        detector.StopDetector();
        s.md_act_protocol = false;
    }
}

TEST_F(DetectionCycle, ThresholdZeroAndTheExactThreshold) {
    struct Case {
        const char* name;
        float threshold;
        bool previous;
        int frame;  // what the test grabs; start.bmp holds frame 0
        float difference;
        int tested, detected;
        int aktAfter;  // frame in akt.bmp after the test
    } cases[] = {
        {"same picture, threshold 0", 0, false, 0, 0, 1, 1, 0},
        {"failed grab, threshold 0: not counted but positive", 0, false, kFail, 0, 0, 1, -1},
        {"other size, threshold 0: -1 is negative", 0, false, kWrongSize, -1, 1, 0, -2},
        {"failed grab, threshold 60: negative", 60, false, kFail, 0, 0, 0, -1},
        // Equal to the threshold: a detection, but for the policy no motion (akt.bmp becomes
        // the reference instead of being copied).
        {"exactly the threshold", 10, true, 10, 10, 1, 1, -1},
        {"just below the threshold", 10.01f, true, 10, 10, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.md_threshold_pct = c.threshold;
        s.md_ref_start = !c.previous;
        s.md_ref_previous = c.previous;
        host.frames = {0, c.frame};
        host.calls.clear();
        ASSERT_TRUE(detector.StartDetector());
        Tick();
        EXPECT_FLOAT_EQ(detector.Difference(), c.difference);
        EXPECT_EQ(detector.TestedCount(), c.tested);
        EXPECT_EQ(detector.DetectedCount(), c.detected);
        EXPECT_EQ(host.Count("picture"), static_cast<size_t>(c.detected));
        if (c.aktAfter == -2) {
            EXPECT_TRUE(FileExists("akt.bmp"));
        } else {
            EXPECT_EQ(FrameIn("akt.bmp"), c.aktAfter);
        }
        detector.StopDetector();
    }
}

TEST_F(DetectionCycle, AStalePictureIsNeverTestedAgain) {
    // With the previous-picture policy akt.bmp stays after motion; a grab that then fails must
    // not compare that old picture as if it were new.
    s.md_ref_previous = true;
    s.md_ref_start = false;
    host.frames = {0, 90, kFail};
    ASSERT_TRUE(detector.StartDetector());
    Tick();
    EXPECT_EQ(detector.TestedCount(), 1);
    EXPECT_EQ(FrameIn("akt.bmp"), 90);
    Tick();
    EXPECT_EQ(detector.TestedCount(), 1);
    EXPECT_EQ(detector.DetectedCount(), 1);
}

TEST_F(DetectionCycle, ConfirmationCountThree) {
    s.md_confirm_count = 3;
    // Positive (90), positive, negative (0), then five positives.
    host.frames = {0, 90, 90, 0, 90, 90, 90, 90, 90};
    ASSERT_TRUE(detector.StartDetector());
    std::vector<int> detected;
    for (int i = 0; i < 8; ++i) {
        Tick();
        detected.push_back(detector.DetectedCount());
    }
    EXPECT_EQ(detected, (std::vector<int>{0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(host.Count("picture"), 3u);
}

TEST_F(DetectionCycle, TestRhythms) {
    struct Case {
        const char* name;
        bool often, every, untilFirst;
        float interval;
        int ticks;
        int tested;
    } cases[] = {
        {"as often as possible: every tick", true, false, false, 30, 10, 10},
        {"every 0.25 s: 250 ms after the last test", false, true, false, 0.25f, 10, 3},
        {"every 30 s", false, true, false, 30, 299, 0},
        {"every 30 s, at 30 s", false, true, false, 30, 300, 1},
        {"until the first detection, every 5 s", false, false, true, 5, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.md_often = c.often;
        s.md_every = c.every;
        s.md_until_first = c.untilFirst;
        s.md_interval_s = c.interval;
        host.frames.clear();
        host.still = 0;
        ASSERT_TRUE(detector.StartDetector());
        Tick(c.ticks);
        EXPECT_EQ(detector.TestedCount(), c.tested);
        detector.StopDetector();
    }
}

TEST_F(DetectionCycle, UntilFirstStopsAtTheFirstDetection) {
    s.md_often = false;
    s.md_until_first = true;
    s.md_interval_s = 5;
    host.frames = {0, 0, 0, 90};
    ASSERT_TRUE(detector.StartDetector());
    Tick(149);
    EXPECT_TRUE(detector.Running());
    EXPECT_EQ(detector.TestedCount(), 2);
    Tick();  // 15 s: the third test is the first detection
    EXPECT_FALSE(detector.Running());
    EXPECT_EQ(host.Count("picture"), 1u);
    EXPECT_EQ(host.Count("stopped"), 1u);
    EXPECT_EQ(detector.DetectedCount(), 0);  // Stop resets the counters
}

TEST_F(DetectionCycle, PublishesStartStopAndEachDetectionWithItsFiles) {
    std::vector<Event> events;
    auto sub = bus.Subscribe(
        "test", 16,
        [&](const Event& e) {
            if (!std::holds_alternative<DetectorStatus>(e)) {
                events.push_back(e);
            }
        },
        Delivery::Poll);
    s.md_pic_file = "p.bmp";
    s.md_pic_numbered = false;
    s.md_act_avi = true;
    s.md_avi_file = "clip.avi";
    s.md_avi_numbered = false;
    s.md_until_first = true;
    host.frames = {0, 90};
    ASSERT_TRUE(detector.StartDetector());
    Tick();
    ASSERT_FALSE(detector.Running());
    sub.Drain();

    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<DetectorStarted>(events[0]));
    ASSERT_TRUE(std::holds_alternative<PictureWritten>(events[1]));
    EXPECT_EQ(std::get<PictureWritten>(events[1]).file, "p.bmp");
    ASSERT_TRUE(std::holds_alternative<MotionDetected>(events[2]));
    const auto& motion = std::get<MotionDetected>(events[2]);
    EXPECT_EQ(motion.camera, "test camera");
    EXPECT_GE(motion.percent, s.md_threshold_pct);
    EXPECT_EQ(motion.files, (std::vector<std::string>{"p.bmp", "clip.avi"}));
    EXPECT_EQ(motion.number, 1);
    EXPECT_EQ(motion.when.tm_sec, 5);
    // Until-first stops the detector, and with it the clip.
    ASSERT_TRUE(std::holds_alternative<ClipWritten>(events[3]));
    EXPECT_EQ(std::get<ClipWritten>(events[3]).file, "clip.avi");
    EXPECT_TRUE(std::holds_alternative<DetectorStopped>(events[4]));

    // A stop of a stopped detector tells nobody.
    detector.StopDetector();
    sub.Drain();
    EXPECT_EQ(events.size(), 5u);
}

TEST_F(DetectionCycle, WaitAtStartTakesTheReferenceLate) {
    struct Case {
        const char* name;
        bool often;
        int firstTestTick;  // ticks after Start
    } cases[] = {
        {"as often as possible: the first test in the same tick", true, 100},
        {"every 30 s: counted from Start", false, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("start.bmp");
        s.md_start_wait = true;
        s.md_start_wait_s = 10;
        s.md_often = c.often;
        s.md_every = !c.often;
        s.md_interval_s = 30;
        host.frames = {7};
        host.still = 0;
        ASSERT_TRUE(detector.StartDetector());
        EXPECT_FALSE(FileExists("start.bmp"));
        Tick(99);
        EXPECT_FALSE(FileExists("start.bmp"));
        Tick();
        EXPECT_EQ(FrameIn("start.bmp"), 7);
        if (c.firstTestTick > 100) {
            EXPECT_EQ(detector.TestedCount(), 0);
            Tick(c.firstTestTick - 101);
            EXPECT_EQ(detector.TestedCount(), 0);
            Tick();
        }
        EXPECT_EQ(detector.TestedCount(), 1);
        detector.StopDetector();
    }
}

TEST_F(DetectionCycle, PauseAfterAPositiveTestConfirmedOrNot) {
    s.md_pause = true;
    s.md_pause_s = 20;
    s.md_confirm_count = 2;
    host.frames = {0, 90};
    host.still = 90;
    ASSERT_TRUE(detector.StartDetector());
    Tick();  // positive, not yet confirmed: testing pauses
    EXPECT_EQ(detector.TestedCount(), 1);
    Tick(199);
    EXPECT_EQ(detector.TestedCount(), 1);
    Tick();  // 20 s later: the second positive test is a detection
    EXPECT_EQ(detector.TestedCount(), 2);
    EXPECT_EQ(detector.DetectedCount(), 1);
    Tick(199);
    EXPECT_EQ(detector.TestedCount(), 2);
}

TEST_F(DetectionCycle, ProtocolGetsOneLinePerDetectionAndIsEmptiedAtStart) {
    s.md_act_protocol = true;
    s.md_protocol_file = "prot.txt";
    WriteFile("prot.txt", "an old run\n");
    host.frames = {0, 90, 0, 90};
    ASSERT_TRUE(detector.StartDetector());
    EXPECT_EQ(ReadFile("prot.txt"), "");
    Tick();
    host.now.tm_sec = 9;
    Tick(2);
    protocol.WaitWritten();
    EXPECT_EQ(ReadFile("prot.txt"),
              "Nr.:001   DATE: 15-12-26   TIME: 12:30:05 \n"
              "Nr.:002   DATE: 15-12-26   TIME: 12:30:09 \n");
}

// The protocol is written by its subscriber: a subscriber that hangs neither holds up the
// detector nor costs the protocol a line, and lines still queued when the bus shuts down are
// written before it stops.
TEST_F(DetectionCycle, ABlockedSubscriberStallsNothingAndShutdownKeepsTheProtocolLines) {
    s.md_act_protocol = true;
    s.md_protocol_file = "prot.txt";
    s.md_pic_numbered = false;
    std::mutex gate;
    std::unique_lock closed(gate);
    auto blocked = bus.Subscribe("blocked", 2, [&](const Event&) { std::lock_guard wait(gate); });
    host.frames = {0};
    host.still = 90;  // every test a detection
    constexpr int kDetections = 60;
    ASSERT_TRUE(detector.StartDetector());
    Tick(kDetections);
    EXPECT_EQ(detector.DetectedCount(), kDetections);
    EXPECT_GT(blocked.Dropped(), 0u);
    {
        // Another folder now: the writer's file was named when the detector started.
        TempDir elsewhere;
        elsewhere.Enter();
        closed.unlock();
        bus.Shutdown();
    }
    const std::string text = ReadFile("prot.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kDetections) << text;
    EXPECT_EQ(text.find("Nr.:060   "), text.size() - ProtocolLine(60, host.now).size());
}

TEST_F(DetectionCycle, PicturesAndClipsAreNumberedUpToTheirMaximum) {
    constexpr int32_t kHighest = INT32_MAX;
    struct Case {
        const char* name;
        bool numbered, maxOn, reset;
        int32_t max;
        int32_t counterBefore;
        std::vector<std::string> names;
        int32_t counterAfter;
    } cases[] = {
        {"numbered up to 2", true, true, true, 2, 5, {"move_001", "move_002", "move_001"}, 1},
        {"numbered without maximum, counting on",
         true,
         false,
         false,
         2,
         5,
         {"move_006", "move_007", "move_008"},
         8},
        {"one name", false, true, true, 2, 5, {"move_", "move_", "move_"}, 0},
        // The highest number a counter holds is followed by 1, with or without a maximum.
        {"without maximum, past 2^31 - 1",
         true,
         false,
         false,
         2,
         kHighest - 1,
         {"move_2147483647", "move_001", "move_002"},
         2},
        {"maximum 2^31 - 1",
         true,
         true,
         false,
         kHighest,
         kHighest - 1,
         {"move_2147483647", "move_001", "move_002"},
         2},
        {"a negative counter from the settings file",
         true,
         false,
         false,
         2,
         -7,
         {"move_001", "move_002", "move_003"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.md_pic_numbered = s.md_avi_numbered = c.numbered;
        s.md_pic_max_on = s.md_avi_max_on = c.maxOn;
        s.md_pic_max = s.md_avi_max = c.max;
        s.md_reset_numbers = c.reset;
        s.md_counter_1 = s.md_counter_2 = c.counterBefore;
        s.md_pic_file = "move_.bmp";
        s.md_avi_file = "move_.avi";
        s.md_act_avi = true;
        s.md_avi_length_s = 0;
        host.frames = {0};
        host.still = 90;
        host.calls.clear();
        ASSERT_TRUE(detector.StartDetector());
        std::vector<std::string> pictures, clips;
        for (int i = 0; i < 3; ++i) {
            Tick();   // a detection: picture and clip
            Tick(8);  // the clip ends, then the camera gets 800 ms
        }
        for (const std::string& call : host.calls) {
            if (call.rfind("picture ", 0) == 0) {
                pictures.push_back(call.substr(8, call.size() - 12));
            } else if (call.rfind("record ", 0) == 0) {
                clips.push_back(call.substr(7, call.size() - 11));
            }
        }
        EXPECT_EQ(pictures, c.names);
        EXPECT_EQ(clips, c.names);
        EXPECT_EQ(s.md_counter_1, c.numbered ? c.counterAfter : (c.reset ? 0 : c.counterBefore));
        EXPECT_EQ(s.md_counter_2, s.md_counter_1);
        detector.StopDetector();
    }
}

TEST_F(DetectionCycle, TheDetectionClipEndsAfterItsLengthAndTestingWaitsForIt) {
    s.md_act_pic = false;
    s.md_act_avi = true;
    s.md_avi_file = "clip.avi";
    s.md_avi_length_s = 2;
    host.frames = {0, 90};
    host.still = 0;
    ASSERT_TRUE(detector.StartDetector());
    EXPECT_FALSE(host.aviRecording);
    Tick();
    EXPECT_EQ(host.Count("record clip.avi"), 1u);
    EXPECT_TRUE(host.aviRecording);
    EXPECT_TRUE(detector.RecordingPhase());
    Tick(19);  // 1.9 s of the clip: no test, no stop
    EXPECT_EQ(detector.TestedCount(), 1);
    EXPECT_EQ(host.Count("stop recording"), 0u);
    Tick();  // 2 s: the clip is stopped and, the camera done, the state cleared
    EXPECT_EQ(host.Count("stop recording"), 1u);
    EXPECT_EQ(host.Count("title"), 1u);
    EXPECT_FALSE(host.aviRecording);
    EXPECT_FALSE(detector.RecordingPhase());
    Tick(7);  // the camera gets 800 ms before the next test
    EXPECT_EQ(detector.TestedCount(), 1);
    Tick();
    EXPECT_EQ(detector.TestedCount(), 2);
}

TEST_F(DetectionCycle, ActionsInTheirOrderAndTheProgramOnceOrAtEachDetection) {
    s.md_act_window_front = true;
    s.md_act_sound = true;
    s.md_sound_file = "alarm1.wav";
    s.md_pic_numbered = false;
    s.md_pic_file = "p.bmp";
    s.md_act_exec = true;
    s.md_exec_file = "alarm --loud";
    s.md_act_mail = true;
    s.md_act_ftp = true;
    host.frames = {0};
    host.still = 90;
    ASSERT_TRUE(detector.StartDetector());
    EXPECT_TRUE(s.md_act_mail_at_start);
    EXPECT_TRUE(s.md_act_ftp_at_start);
    host.calls.clear();
    Tick();
    // The e-mail and the upload are requested by the transfers' subscriber (the controller).
    EXPECT_EQ(host.calls, (std::vector<std::string>{"front", "play alarm1.wav", "picture p.bmp",
                                                    "run alarm --loud"}));

    struct Case {
        const char* name;
        bool each;
        size_t runs;
    } cases[] = {{"once per run", false, 1}, {"at each detection", true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.md_exec_once = !c.each;
        s.md_exec_each = c.each;
        detector.StopDetector();
        host.frames = {0};
        ASSERT_TRUE(detector.StartDetector());
        host.calls.clear();
        Tick(3);
        EXPECT_EQ(detector.DetectedCount(), 3);
        EXPECT_EQ(host.Count("run "), c.runs);
    }
}

// A camera without a frame yet (just connected, unplugged) is never waited for within a tick:
// the reference of Start and each test's grab wait for later ticks, up to half a second, and
// then grab (which fails as any grab without a frame).
TEST_F(DetectionCycle, GrabsWaitTickByTickForACameraWithoutAFrame) {
    host.frameReady = false;
    host.frames = {0, 90};
    ASSERT_TRUE(detector.StartDetector());
    EXPECT_FALSE(FileExists(kReferencePicture));
    Tick(4);  // 400 ms
    EXPECT_FALSE(FileExists(kReferencePicture));
    EXPECT_EQ(detector.TestedCount(), 0);
    host.frameReady = true;
    Tick();  // the frame arrives: the reference, then the test, on this tick
    EXPECT_EQ(FrameIn(kReferencePicture), 0);
    EXPECT_EQ(detector.TestedCount(), 1);
    EXPECT_EQ(detector.DetectedCount(), 1);
    EXPECT_EQ(host.Count("picture"), 1u);

    host.frameReady = false;  // unplugged
    host.frames = {kFail};
    Tick(5);
    EXPECT_EQ(detector.TestedCount(), 1);
    EXPECT_EQ(host.frames.size(), 1u);
    Tick();  // half a second: the grab is made and finds nothing; the test is not counted
    EXPECT_EQ(detector.TestedCount(), 1);
    EXPECT_TRUE(host.frames.empty());
    Tick(4);  // the next grab waits anew
    EXPECT_EQ(detector.TestedCount(), 1);
    host.frameReady = true;
    Tick();
    EXPECT_EQ(detector.TestedCount(), 2);
}

// A sound played once holds the detection's further actions, never the tick: they run, in
// their order, on the first tick after the sound has ended, after the longest wait, or at Stop.
TEST_F(DetectionCycle, ActionsAfterTheSoundWaitForItsEndOnLaterTicks) {
    s.md_act_sound = true;
    s.md_sound_file = "alarm1.wav";
    s.md_pic_numbered = false;
    s.md_pic_file = "p.bmp";
    s.md_act_exec = true;
    s.md_exec_each = true;
    s.md_exec_file = "guard.sh";
    host.still = 90;
    struct Case {
        const char* name;
        int ticksPlaying;  // ticks while the sound plays
        bool endsItself;   // else the longest wait or Stop ends the waiting
        bool stop;
    } cases[] = {{"sound ends", 20, true, false},
                 {"sound never ends", 3000, false, false},
                 {"stop during the sound", 5, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.frames = {0};
        ASSERT_TRUE(detector.StartDetector());
        host.calls.clear();
        host.soundPlaying = true;  // the player has started it
        Tick();
        EXPECT_EQ(host.calls, (std::vector<std::string>{"play alarm1.wav"}));
        Tick(c.ticksPlaying - 1);
        EXPECT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(detector.TestedCount(), 1);  // no tests while the detection is unfinished
        if (c.stop) {
            detector.StopDetector();
            EXPECT_EQ(host.calls,
                      (std::vector<std::string>{"play alarm1.wav", "picture p.bmp", "run guard.sh",
                                                "stopped", "stop sound"}));
            continue;
        }
        if (c.endsItself) {
            host.soundPlaying = false;
        }
        Tick();
        EXPECT_EQ(host.calls,
                  (std::vector<std::string>{"play alarm1.wav", "picture p.bmp", "run guard.sh"}));
        EXPECT_EQ(detector.DetectedCount(), 1);
        Tick();
        EXPECT_EQ(detector.TestedCount(), 2);  // testing goes on
        host.soundPlaying = false;
        detector.StopDetector();
    }
}

TEST_F(DetectionCycle, StopEndsTheClipAndTheSoundAndResetsTheCounters) {
    s.md_act_avi = true;
    s.md_avi_length_s = 10;
    s.md_act_sound = true;
    s.md_sound_loop = true;
    host.frames = {0, 90};
    ASSERT_TRUE(detector.StartDetector());
    Tick();
    EXPECT_EQ(host.Count("loop "), 1u);
    ASSERT_TRUE(host.aviRecording);
    host.calls.clear();
    detector.StopDetector();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop recording", "stopped", "stop sound"}));
    EXPECT_FALSE(host.aviRecording);
    EXPECT_FALSE(detector.Running());
    EXPECT_EQ(detector.TestedCount(), 0);
    EXPECT_EQ(detector.DetectedCount(), 0);
    EXPECT_EQ(detector.Difference(), 0);
    Tick();  // a stopped detector does nothing
    EXPECT_EQ(detector.TestedCount(), 0);
}

TEST_F(DetectionCycle, NoTestsOutsideTheActiveHoursNorBeforeANetworkCamerasFirstPicture) {
    s.md_window_always = false;
    s.md_window_from_hour = 22;
    s.md_window_from_minute = 0;
    s.md_window_to_hour = 6;
    s.md_window_to_minute = 0;
    host.ipCamera = true;
    host.hasPicture = false;
    host.frames = {kFail};
    ASSERT_TRUE(detector.StartDetector());
    EXPECT_FALSE(FileExists("start.bmp"));  // the grab at Start gave nothing yet
    host.frames = {3};
    Tick(3);
    EXPECT_FALSE(FileExists("start.bmp"));
    host.hasPicture = true;
    Tick();  // the first picture becomes the reference; 12:30 is outside 22:00 to 06:00
    EXPECT_EQ(FrameIn("start.bmp"), 3);
    EXPECT_EQ(detector.TestedCount(), 0);
    host.now.tm_hour = 23;
    Tick();
    EXPECT_EQ(detector.TestedCount(), 1);
}

// Frames of this test: k white pixels of 100. A lamp turning the black scene white changes
// every pixel and the brightness; the guard takes the lit scene as the new reference, and an
// object (30 pixels) moving in the lit scene or the dark one is still detected.
TEST_F(DetectionCycle, TheLightGuardTakesANewReferenceInsteadOfFiring) {
    struct Case {
        const char* name;
        bool guardOn;
        std::deque<int> frames;  // the reference, then one test each
        int detected;
        int notes;
    } cases[] = {
        {"lamp on, then an object", true, {0, 100, 100, 70}, 1, 1},
        {"an object, then lamp on and off", true, {0, 30, 30, 100, 0}, 1, 2},
        {"guard off: the lamp is a detection", false, {0, 100, 100, 70}, 2, 0},
    };
    s.md_threshold_pct = 20;
    s.md_ref_previous = true;
    s.md_ref_start = false;
    s.md_act_protocol = true;
    s.md_protocol_file = "prot.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detector.SetLightGuard(LightGuard{.on = c.guardOn});
        host.frames = c.frames;
        host.still = c.frames.back();
        ASSERT_TRUE(detector.StartDetector());
        Tick(static_cast<int>(c.frames.size()) - 1);
        EXPECT_EQ(detector.TestedCount(), static_cast<int>(c.frames.size()) - 1);
        EXPECT_EQ(detector.DetectedCount(), c.detected);
        protocol.WaitWritten();
        const std::string text = ReadFile("prot.txt");
        size_t notes = 0;
        for (size_t at = 0; (at = text.find("The light changed", at)) != std::string::npos; ++at) {
            ++notes;
        }
        EXPECT_EQ(notes, static_cast<size_t>(c.notes)) << text;
        detector.StopDetector();
    }
}

// A camera back after a silence: the first picture it delivers is the new reference, so the
// change it saw meanwhile is no detection; motion afterwards is.
TEST_F(DetectionCycle, ANewReferenceAfterTheCameraCameBack) {
    s.md_threshold_pct = 20;
    s.md_act_protocol = true;
    s.md_protocol_file = "prot.txt";
    host.frames = {0, 0};
    ASSERT_TRUE(detector.StartDetector());
    Tick();
    detector.TakeNewReference("Camera test camera is back.");
    host.frames = {60, 60, 0};  // the new reference, a quiet test, then motion
    Tick(2);
    EXPECT_EQ(detector.DetectedCount(), 1);
    EXPECT_EQ(detector.TestedCount(), 3);
    protocol.WaitWritten();
    EXPECT_NE(ReadFile("prot.txt").find("Camera test camera is back."), std::string::npos);
    detector.StopDetector();
}

}  // namespace
}  // namespace vigilaro
