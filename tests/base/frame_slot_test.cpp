// The frame hand-over between a worker and the main thread. Run under ThreadSanitizer too.

#include "base/frame_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/main_thread.h"

namespace vigilaro {
namespace {

struct TestFrame {
    uint64_t number = 0;
    std::vector<uint64_t> pixels;  // every pixel holds the frame's number
};

TEST(FrameSlot, ReaderSeesEachNewFrameOnceAndNeverATornOne) {
    FrameSlot<TestFrame> slot;
    uint64_t seen = 0;
    TestFrame out;
    EXPECT_FALSE(slot.TakeNewer(&seen, out));

    constexpr uint64_t kFrames = 20000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        TestFrame next;
        for (uint64_t n = 1; n <= kFrames; ++n) {
            next.number = n;
            next.pixels.assign(256, n);
            slot.Put(next);
        }
        done = true;
    });

    uint64_t last = 0;
    int taken = 0;
    while (!done || slot.Sequence() != seen) {
        if (slot.TakeNewer(&seen, out)) {
            ++taken;
            ASSERT_GT(out.number, last);  // never an older frame, never the same one twice
            last = out.number;
            for (uint64_t p : out.pixels) {
                ASSERT_EQ(p, out.number);
            }
        }
    }
    worker.join();
    EXPECT_EQ(last, kFrames);  // the newest frame is the one left
    EXPECT_GT(taken, 0);
    EXPECT_FALSE(slot.TakeNewer(&seen, out));

    slot.Clear();
    EXPECT_TRUE(slot.TakeNewer(&seen, out));
    EXPECT_TRUE(out.pixels.empty());
}

TEST(MainThread, IsTheThreadThatStartedTheProgram) {
    EXPECT_TRUE(OnMainThread());
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = OnMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
}

#ifndef NDEBUG
TEST(MainThreadDeathTest, MainThreadStateFromAWorkerAborts) {
    EXPECT_DEATH(std::thread([] { AssertMainThread(); }).join(), "main-thread-only");
}
#endif

}  // namespace
}  // namespace vigilaro
