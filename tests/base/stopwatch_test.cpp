#include "base/stopwatch.h"

#include <gtest/gtest.h>

namespace vigilaro {
namespace {

class StopwatchTest : public ::testing::Test {
protected:
    void TearDown() override { SetClockForTests(std::nullopt); }
};

TEST_F(StopwatchTest, MeasuresAcrossTheClockWrap) {
    SetClockForTests(0xFFFFFF00u);  // 256 ms before the 32-bit clock wraps
    Stopwatch w;
    w.Start();
    SetClockForTests(0x00000300u);  // 1024 ms later, after the wrap
    EXPECT_TRUE(w.ElapsedMs(1024));
    EXPECT_FALSE(w.ElapsedMs(1025));
    EXPECT_TRUE(w.ElapsedSeconds(1));
    EXPECT_FALSE(w.ElapsedSeconds(2));
    EXPECT_FLOAT_EQ(w.Seconds(), 1.024f);
}

TEST_F(StopwatchTest, ClearedStopwatchHasAlreadyWaited) {
    SetClockForTests(100000);
    Stopwatch w;
    w.Clear();
    EXPECT_EQ(w.Stamp(), 0xFFFFFFFFu);
    EXPECT_TRUE(w.ElapsedSeconds(30));
    EXPECT_TRUE(w.ElapsedMs(100001));
    EXPECT_FALSE(w.ElapsedMs(100002));
}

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
