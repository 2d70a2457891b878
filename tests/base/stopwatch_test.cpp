/*
 * Tests the Stopwatch against a clock the test sets with SetClockForTests: each case sets a start
 * time, starts or clears a watch, moves the clock and checks ElapsedMs, ElapsedSeconds, Seconds or
 * Text. The fixture clears the test clock after every test, so no test inherits another's time.
 */
#include "base/stopwatch.h"

#include <gtest/gtest.h>

namespace vigilaro {
namespace {

class StopwatchTest : public ::testing::Test {
protected:
    void TearDown() override { SetClockForTests(std::nullopt); }
};

TEST_F(StopwatchTest, MeasuresAcrossThe32BitMark) {
    // 0xFFFFFF00 is 2^32 − 256, so the start and the later reading fall on both sides of the
    // 32-bit mark.
    SetClockForTests(0xFFFFFF00u);  // 256 ms before a 32-bit count would wrap
    Stopwatch w;
    w.Start();
    // 0x1'0000'0300 is 2^32 + 768, so 256 + 768 = 1024 ms have passed.
    SetClockForTests(0x1'0000'0300u);  // 1024 ms later
    // An interval counts as elapsed once exactly that much has passed, so 1024 holds and 1025 does
    // not.
    EXPECT_TRUE(w.ElapsedMs(1024));
    EXPECT_FALSE(w.ElapsedMs(1025));
    EXPECT_TRUE(w.ElapsedSeconds(1));
    EXPECT_FALSE(w.ElapsedSeconds(2));
    EXPECT_FLOAT_EQ(w.Seconds(), 1.024f);
}

// Waits of 49.7 days (2^32 ms) and more: neither the interval nor the time passed wraps.
TEST_F(StopwatchTest, IntervalsOfMoreThan49Days) {
    constexpr uint64_t kDay = 86400;
    // With 2^32 + 1000 ms passed, that is 4294968 s, and 1193 h is 4294800 s, which leaves 168 s,
    // so the text is "1193:02:48".
    const uint64_t start = (uint64_t{1} << 32) + 5000;  // the clock itself past 2^32 ms
    const struct {
        uint64_t passedMs;
        uint64_t intervalS;
        bool elapsed;
        const char* text;
    } cases[] = {
        {50 * kDay * 1000, 50 * kDay, true, "1200:00:00"},
        {50 * kDay * 1000, 50 * kDay + 1, false, "1200:00:00"},
        {50 * kDay * 1000, 60 * kDay, false, "1200:00:00"},
        {50 * kDay * 1000, 1, true, "1200:00:00"},
        {(uint64_t{1} << 32) + 1000, 1, true, "1193:02:48"},
        {(uint64_t{1} << 32) + 1000, 49 * kDay + 17 * 3600, true, "1193:02:48"},
        {1000, 50 * kDay, false, "00:00:01"},
    };
    for (const auto& c : cases) {
        SetClockForTests(start);
        Stopwatch w;
        w.Start();
        SetClockForTests(start + c.passedMs);
        EXPECT_EQ(w.ElapsedSeconds(c.intervalS), c.elapsed) << c.passedMs << " " << c.intervalS;
        EXPECT_EQ(w.ElapsedMs(c.intervalS * 1000), c.elapsed) << c.passedMs << " " << c.intervalS;
        EXPECT_EQ(w.Text(), c.text) << c.passedMs;
    }
}

TEST_F(StopwatchTest, ClearedStopwatchHasAlreadyWaited) {
    SetClockForTests(100000);
    Stopwatch w;
    w.Clear();
    // The counts below match 100000 − UINT64_MAX taken modulo 2^64, which is 100001 ms.
    EXPECT_EQ(w.Stamp(), UINT64_MAX);
    EXPECT_TRUE(w.ElapsedSeconds(30));
    EXPECT_TRUE(w.ElapsedMs(100001));
    EXPECT_FALSE(w.ElapsedMs(100002));
}

// Hours grow past two digits, and parts of a second are cut off, so 999 ms shows as zero.
TEST_F(StopwatchTest, Text) {
    struct Case {
        uint32_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {5000, "00:00:05"},
        {3599999, "00:59:59"},
        {3600000 + 62000, "01:01:02"},
        {100 * 3600000u, "100:00:00"},
    };
    for (const Case& c : cases) {
        SetClockForTests(1000);
        Stopwatch w;
        w.Start();
        SetClockForTests(1000 + c.ms);
        EXPECT_EQ(w.Text(), c.text) << c.ms;
    }
}

}  // namespace
}  // namespace vigilaro
