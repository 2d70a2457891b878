// The active hours of the detector and the transfer, at chosen minutes of the day.
#include <gtest/gtest.h>

#include "motion/time_window.h"

namespace vigilaro {
namespace {

// Minutes since midnight, the form TimeActiveAt takes; At(6, 30) is 390.
int32_t At(int h, int m) {
    return h * 60 + m;
}

// A window that is not always on, with the given from and to times and every other setting left at
// its default.
TimeWindowSettings Window24(int fh, int fm, int th, int tm) {
    TimeWindowSettings w;
    w.always = false;
    w.fromHour = fh;
    w.fromMinute = fm;
    w.toHour = th;
    w.toMinute = tm;
    return w;
}

// The cases show the rules: the start minute is inside and the end minute outside, a window whose
// end lies before its start runs over midnight, equal start and end is never active, and a second
// window adds to the first.
TEST(TimeWindow, Table) {
    TimeWindowSettings always = Window24(22, 0, 6, 0);
    always.always = true;
    const TimeWindowSettings morning = Window24(6, 30, 8, 30);
    const TimeWindowSettings night = Window24(22, 0, 6, 0);
    const TimeWindowSettings empty = Window24(7, 0, 7, 0);
    TimeWindowSettings am = Window24(12, 15, 12, 45);
    am.format24h = false;
    // With 12-hour times the from hour keeps its default AM, and toAm false makes the end PM, so
    // the window runs from 540 to 1020 minutes. The second window, 10 to 11, becomes 600 to 1380.
    TimeWindowSettings twoWindows = Window24(9, 0, 5, 0);  // 9:00 AM to 5:00 PM
    twoWindows.format24h = false;
    twoWindows.toAm = false;
    twoWindows.second = true;
    twoWindows.from2Hour = 10;  // 10:00 AM to 11:00 PM, with the first window's choices
    twoWindows.to2Hour = 11;
    TimeWindowSettings nightAndNoon = night;
    nightAndNoon.second = true;
    nightAndNoon.from2Hour = 12;
    nightAndNoon.to2Hour = 13;

    const struct {
        const char* what;
        // A reference is fine here because the windows outlive the case array within this
        // function.
        const TimeWindowSettings& w;
        int32_t now;
        bool active;
    } cases[] = {
        {"always", always, At(12, 0), true},
        {"start minute inside", morning, At(6, 30), true},
        {"before the start", morning, At(6, 29), false},
        {"last minute inside", morning, At(8, 29), true},
        {"end minute outside", morning, At(8, 30), false},
        {"night, late evening", night, At(23, 59), true},
        {"night, its start", night, At(22, 0), true},
        {"night, after midnight", night, At(0, 0), true},
        {"night, before its end", night, At(5, 59), true},
        {"night, its end", night, At(6, 0), false},
        {"night, the day", night, At(12, 0), false},
        {"night, before its start", night, At(21, 59), false},
        {"equal start and end", empty, At(7, 0), false},
        {"equal start and end, other minute", empty, At(20, 0), false},
        {"12 AM hour is the first", am, At(0, 15), true},
        {"12 AM end", am, At(0, 44), true},
        {"12 AM end minute", am, At(0, 45), false},
        {"12 AM is not noon", am, At(12, 15), false},
        {"12h first window", twoWindows, At(16, 59), true},
        {"12h after the first", twoWindows, At(17, 0), true},
        {"12h second window end", twoWindows, At(22, 59), true},
        {"12h after both", twoWindows, At(23, 0), false},
        {"12h before both", twoWindows, At(8, 59), false},
        {"only in the second window", nightAndNoon, At(12, 30), true},
        {"second window end", nightAndNoon, At(13, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeActiveAt(c.w, c.now), c.active) << c.what;
    }
}

// The third argument selects 24-hour time and the fourth AM. 12 PM stays 12 (735 for 12:15), 1 PM
// adds 12 hours (780), 12 AM becomes hour 0 (15), and in 24-hour time the AM flag is ignored.
TEST(TimeWindow, TwelveHourMinutes) {
    EXPECT_EQ(WindowMinutes(12, 15, false, false), 735);
    EXPECT_EQ(WindowMinutes(1, 0, false, false), 780);
    EXPECT_EQ(WindowMinutes(12, 15, false, true), 15);
    EXPECT_EQ(WindowMinutes(12, 15, true, true), 735);
    // Hours the settings windows never let through are used as they stand.
    EXPECT_EQ(WindowMinutes(25, 0, true, true), 1500);
}

// The detector's hours run overnight and the transfer's run from 9 AM to 5 PM, so each of the four
// checks fails if a window is built from the other's settings.
TEST(TimeWindow, EachTestReadsItsOwnSettings) {
    Settings s;
    s.md_window_always = false;
    s.md_window_from_hour = 22;
    s.md_window_from_minute = 0;
    s.md_window_to_hour = 6;
    s.md_window_to_minute = 0;
    s.tr_window_always = false;
    s.tr_window_12h = true;
    s.tr_window_24h = false;
    s.tr_window_to_am = false;
    s.tr_window_to_pm = true;
    s.tr_window_from_hour = 9;
    s.tr_window_from_minute = 0;
    s.tr_window_to_hour = 5;
    s.tr_window_to_minute = 0;
    EXPECT_TRUE(TimeActiveAt(DetectorWindow(s), At(3, 0)));
    EXPECT_FALSE(TimeActiveAt(TransferWindow(s), At(3, 0)));
    EXPECT_TRUE(TimeActiveAt(TransferWindow(s), At(15, 0)));
    EXPECT_FALSE(TimeActiveAt(DetectorWindow(s), At(15, 0)));
}

}  // namespace
}  // namespace vigilaro
