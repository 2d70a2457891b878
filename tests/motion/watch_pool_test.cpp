// The watched cameras' detectors on their pool: fake cameras hand in 10 x 10 frames whose first
// k pixels are white, so two frames differ in |k1 - k2| percent of the pixels.

#include "motion/watch_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/event_bus.h"
#include "motion/protocol.h"
#include "motion/relevant_mask.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::TempDir;

constexpr int kSide = 10;

RawDib Frame(int white, int side = kSide) {
    std::vector<uint8_t> rows(static_cast<size_t>(side) * side * 3, 0);
    std::fill(rows.begin(), rows.begin() + white * 3, 255);
    return DibFromRows(rows.data(), side, side);
}

WatchRule Rule(float threshold = 20, int16_t confirm = 1) {
    WatchRule r;
    r.thresholdPct = threshold;
    r.confirmCount = confirm;
    r.intervalMs = 0;
    return r;
}

class WatchPoolTest : public ::testing::Test {
protected:
    // Offers each camera its frame, waits for the comparisons and returns their results.
    std::map<std::string, WatchResult> Round(WatchPool& pool,
                                             const std::map<std::string, int>& frames) {
        now += 1000;
        for (const auto& [camera, white] : frames) {
            EXPECT_TRUE(pool.Offer(camera, Frame(white), now, 12 * 60)) << camera;
        }
        pool.Drain();
        std::map<std::string, WatchResult> byCamera;
        for (WatchResult& r : pool.TakeResults()) {
            EXPECT_EQ(byCamera.count(r.camera), 0u) << r.camera;
            byCamera[r.camera] = std::move(r);
        }
        return byCamera;
    }

    TempDir dir;
    uint64_t now = 0;
};

TEST_F(WatchPoolTest, EachCameraIsReportedForItselfOnly) {
    WatchPool pool(dir.Path(), 2);
    for (const char* camera : {"Desk", "Door", "Gate", "Yard"}) {
        pool.Watch(camera, Rule());
    }
    // The first frames become the references.
    auto results = Round(pool, {{"Desk", 0}, {"Door", 0}, {"Gate", 0}, {"Yard", 0}});
    ASSERT_EQ(results.size(), 4u);
    for (const auto& [camera, r] : results) {
        EXPECT_FALSE(r.detected) << camera;
    }

    // Motion in one: only that one fires, with its own picture.
    results = Round(pool, {{"Desk", 0}, {"Door", 50}, {"Gate", 0}, {"Yard", 0}});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results["Door"].detected);
    EXPECT_FLOAT_EQ(results["Door"].difference, 50.0f);
    ASSERT_TRUE(results["Door"].picture);
    EXPECT_EQ(results["Door"].picture.Header().biWidth, kSide);
    for (const char* still : {"Desk", "Gate", "Yard"}) {
        EXPECT_FALSE(results[still].detected) << still;
        EXPECT_FLOAT_EQ(results[still].difference, 0.0f) << still;
        EXPECT_FALSE(results[still].picture) << still;
    }

    // Two at once give two detections; "Gate" has gone offline (no frames) and holds up nothing.
    now += 1000;
    for (const auto& [camera, white] :
         std::map<std::string, int>{{"Desk", 40}, {"Door", 50}, {"Yard", 90}}) {
        ASSERT_TRUE(pool.Offer(camera, Frame(white), now, 12 * 60));
    }
    pool.Drain();
    std::vector<std::string> fired;
    for (const WatchResult& r : pool.TakeResults()) {
        if (r.detected) {
            fired.push_back(r.camera);
        }
    }
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<std::string>{"Desk", "Door", "Yard"}));
    EXPECT_EQ(pool.Tested(), 11u);
}

TEST_F(WatchPoolTest, ConfirmationPauseHoursAndIntervalAreTheCamerasOwn) {
    WatchPool pool(dir.Path(), 1);
    pool.Watch("Twice", Rule(20, 2));
    WatchRule paused = Rule();
    paused.pauseMs = 5000;
    pool.Watch("Paused", paused);
    WatchRule night = Rule();
    night.window.always = false;
    night.window.fromHour = 22;
    night.window.toHour = 6;
    pool.Watch("Night", night);
    WatchRule slow = Rule();
    slow.intervalMs = 3000;
    pool.Watch("Slow", slow);

    Round(pool, {{"Twice", 0}, {"Paused", 0}, {"Slow", 0}});
    // Outside its hours a camera takes no frame.
    EXPECT_FALSE(pool.Offer("Night", Frame(0), now, 12 * 60));
    EXPECT_TRUE(pool.Offer("Night", Frame(0), now, 23 * 60));
    pool.Drain();
    pool.TakeResults();

    auto results = Round(pool, {{"Twice", 60}, {"Paused", 60}});
    EXPECT_FALSE(results["Twice"].detected);  // the first of two
    EXPECT_TRUE(results["Paused"].detected);
    // Within its interval a camera takes no frame.
    EXPECT_FALSE(pool.Offer("Slow", Frame(60), now, 12 * 60));

    results = Round(pool, {{"Twice", 60}});
    EXPECT_TRUE(results["Twice"].detected);
    // Paused for 5 s after its difference.
    EXPECT_FALSE(pool.Offer("Paused", Frame(60), now, 12 * 60));
    now += 5000;
    EXPECT_TRUE(pool.Offer("Paused", Frame(60), now, 12 * 60));
    EXPECT_TRUE(pool.Offer("Slow", Frame(60), now, 12 * 60));
    pool.Drain();
    EXPECT_EQ(pool.TakeResults().size(), 2u);
    // A camera not watched (or no longer) takes nothing.
    pool.Forget("Slow");
    EXPECT_FALSE(pool.Offer("Slow", Frame(0), now + 10000, 12 * 60));
    EXPECT_FALSE(pool.Offer("Nobody", Frame(0), now, 12 * 60));
}

TEST_F(WatchPoolTest, EachCameraHasItsOwnMaskFile) {
    // "Yard 2" looks only at the top half of its picture; "Desk" has no mask: the whole picture.
    Mask half{kSide, kSide, std::vector<uint8_t>(kSide * kSide, 0)};
    std::fill(half.bytes.begin(), half.bytes.begin() + kSide * kSide / 2, 1);
    std::string file(4, '\0');
    file[0] = kSide;
    file[2] = kSide;
    file.append(half.bytes.begin(), half.bytes.end());
    EXPECT_EQ(CameraMaskFileName("Yard 2", kSide, kSide), "mask_Yard_2_10x10.bin");
    ASSERT_TRUE(WriteFileAtomically(dir.Path() + "/mask_Yard_2_10x10.bin", file));

    WatchPool pool(dir.Path(), 2);
    pool.Watch("Yard 2", Rule());
    pool.Watch("Desk", Rule());
    Round(pool, {{"Yard 2", 0}, {"Desk", 0}});
    // The change lies in the bottom rows (a DIB holds its bottom row first).
    auto results = Round(pool, {{"Yard 2", 40}, {"Desk", 40}});
    EXPECT_FLOAT_EQ(results["Yard 2"].difference, 0.0f);
    EXPECT_FALSE(results["Yard 2"].detected);
    EXPECT_TRUE(results["Desk"].detected);

    // A frame of another size is the new reference, not a comparison.
    now += 1000;
    ASSERT_TRUE(pool.Offer("Desk", Frame(0, 12), now, 12 * 60));
    pool.Drain();
    for (const WatchResult& r : pool.TakeResults()) {
        EXPECT_EQ(r.difference, -1.0f);
        EXPECT_FALSE(r.detected);
    }
}

// The areas painted while the camera is watched count from the next comparison on, without the
// camera being watched anew; the reference stays.
TEST_F(WatchPoolTest, AMaskPaintedWhileWatchedCountsFromTheNextComparison) {
    WatchPool pool(dir.Path(), 1);
    pool.Watch("Yard 2", Rule());
    Round(pool, {{"Yard 2", 0}});
    EXPECT_TRUE(Round(pool, {{"Yard 2", 40}})["Yard 2"].detected) << "the whole picture";

    // Only the top half is relevant now; the change lies in the bottom rows.
    Mask top{kSide, kSide, std::vector<uint8_t>(kSide * kSide, 0)};
    std::fill(top.bytes.begin(), top.bytes.begin() + kSide * kSide / 2, 1);
    ASSERT_TRUE(SaveMaskTo(top, dir.Path() + "/" + CameraMaskFileName("Yard 2", kSide, kSide)));
    WatchResult r = std::move(Round(pool, {{"Yard 2", 40}})["Yard 2"]);
    EXPECT_FLOAT_EQ(r.difference, 0.0f);
    EXPECT_FALSE(r.detected);

    // Painted again, over the changed rows: seen at once.
    std::fill(top.bytes.begin(), top.bytes.end(), 1);
    ASSERT_TRUE(SaveMaskTo(top, dir.Path() + "/" + CameraMaskFileName("Yard 2", kSide, kSide)));
    r = std::move(Round(pool, {{"Yard 2", 40}})["Yard 2"]);
    EXPECT_FLOAT_EQ(r.difference, 40.0f);
    EXPECT_TRUE(r.detected);
}

// A damaged mask file (cut short, as by a full disk) is kept aside, never painted over, and the
// whole picture is watched meanwhile.
TEST_F(WatchPoolTest, ADamagedMaskIsKeptAsideAndTheWholePictureWatched) {
    const std::string path = dir.Path() + "/" + CameraMaskFileName("Yard", kSide, kSide);
    std::string file(4, '\0');
    file[0] = kSide;
    file[2] = kSide;
    file.append(kSide * kSide / 2, '\1');  // half the bytes it announces
    ASSERT_TRUE(WriteFileAtomically(path, file));
    WatchPool pool(dir.Path(), 1);
    pool.Watch("Yard", Rule());
    Round(pool, {{"Yard", 0}});
    EXPECT_TRUE(Round(pool, {{"Yard", 40}})["Yard"].detected);
    EXPECT_EQ(test::ReadFile(path + ".damaged"), file);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a new mask may be painted without loss";
}

// Many frames handed in without waiting: a busy camera skips, nothing is queued twice, and every
// frame taken is compared and reported once.
TEST_F(WatchPoolTest, ABusyCameraSkipsAndNothingIsLost) {
    WatchPool pool(dir.Path());
    const std::vector<std::string> cameras{"A", "B", "C", "D", "E"};
    for (const std::string& c : cameras) {
        pool.Watch(c, Rule(0.5f));
    }
    uint64_t taken = 0;
    uint64_t refused = 0;
    size_t results = 0;
    for (int round = 0; round < 300; ++round) {
        for (size_t i = 0; i < cameras.size(); ++i) {
            const bool ok = pool.Offer(cameras[i], Frame((round + static_cast<int>(i)) % 7 * 10),
                                       static_cast<uint64_t>(round), 0);
            (ok ? taken : refused) += 1;
        }
        results += pool.TakeResults().size();
    }
    pool.Drain();
    results += pool.TakeResults().size();
    EXPECT_EQ(pool.Tested(), taken);
    EXPECT_EQ(results, taken);
    EXPECT_EQ(pool.Skipped(), refused);
    EXPECT_GT(taken, 0u);
}

TEST(WatchProtocolTest, AWatchedCamerasLineNamesItAndTheSelectedCamerasStaysAsItWas) {
    TempDir dir;
    const std::string path = dir.Path() + "/cam_prot.txt";
    EventBus bus;
    ProtocolWriter protocol{bus};
    protocol.SetWatchedCameras({"Yard", "Gate"});
    std::tm when{};
    when.tm_mday = 15;
    when.tm_mon = 11;
    when.tm_year = 126;
    when.tm_hour = 12;
    when.tm_min = 30;
    when.tm_sec = 5;
    bus.Publish(DetectorStarted{path});
    // Two cameras in the same second: two lines.
    bus.Publish(MotionDetected{"Desk", 70, {}, 1, when});
    bus.Publish(MotionDetected{"Yard", 70, {"move_Yard_1.bmp"}, 1, when});
    bus.Publish(MotionDetected{"Gate", 70, {}, 1, when});
    protocol.WaitWritten();
    EXPECT_EQ(test::ReadFile(path),
              "Nr.:001   DATE: 15-12-26   TIME: 12:30:05 \n"
              "Nr.:001   DATE: 15-12-26   TIME: 12:30:05 Yard\n"
              "Nr.:001   DATE: 15-12-26   TIME: 12:30:05 Gate\n");
}

TEST(WatchRuleTest, TheSheetIsTheDefaultAndAnOverrideLiesOverIt) {
    Settings s;
    s.md_threshold_pct = 35;
    s.md_pixel_diff = 12;
    s.md_confirm_count = 3;
    s.md_interval_s = 0.25f;
    s.md_often = false;
    s.md_pause = true;
    s.md_pause_s = 4;
    s.md_window_always = true;
    const std::vector<WatchOverride> overrides{{"Yard", 20, 0, 1, "22:00-06:00", 0, std::nullopt},
                                               {"Door", 0, 30, 0, "", 0, std::nullopt}};
    const WatchRule desk = WatchRuleFor("Desk", s, overrides);
    EXPECT_FLOAT_EQ(desk.thresholdPct, 35);
    EXPECT_EQ(desk.pixelDiff, 12);
    EXPECT_EQ(desk.confirmCount, 3);
    EXPECT_EQ(desk.intervalMs, 250u);
    EXPECT_EQ(desk.pauseMs, 4000u);
    EXPECT_TRUE(desk.window.always);

    const WatchRule yard = WatchRuleFor("Yard", s, overrides);
    EXPECT_FLOAT_EQ(yard.thresholdPct, 20);
    EXPECT_EQ(yard.pixelDiff, 12);
    EXPECT_EQ(yard.confirmCount, 1);
    EXPECT_TRUE(TimeActiveAt(yard.window, 23 * 60));
    EXPECT_FALSE(TimeActiveAt(yard.window, 12 * 60));

    const WatchRule door = WatchRuleFor("Door", s, overrides);
    EXPECT_FLOAT_EQ(door.thresholdPct, 35);
    EXPECT_EQ(door.pixelDiff, 30);
    EXPECT_TRUE(door.window.always);

    EXPECT_EQ(FileSafeCameraName("Vigilaro Test Camera 7.2"), "Vigilaro_Test_Camera_7_2");
    EXPECT_EQ(FileSafeCameraName("../x"), "___x");
    EXPECT_EQ(FileSafeCameraName("//"), "camera");
}

}  // namespace
}  // namespace vigilaro
