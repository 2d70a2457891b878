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

// Buffers change hands and are never copied: the worker gets back the one the reader gave up,
// so three buffers go round.
TEST(FrameSlot, BuffersChangeHandsWithoutACopy) {
    FrameSlot<TestFrame> slot;
    TestFrame worker, reader;
    worker.pixels.assign(64, 1);
    const uint64_t* first = worker.pixels.data();
    ASSERT_EQ(slot.Put(worker), 1u);
    EXPECT_TRUE(worker.pixels.empty());  // the slot's empty spare
    uint64_t seen = 0;
    ASSERT_TRUE(slot.TakeNewer(&seen, reader));
    EXPECT_EQ(reader.pixels.data(), first);

    worker.pixels.assign(64, 2);
    const uint64_t* second = worker.pixels.data();
    ASSERT_EQ(slot.Put(worker), 2u);
    ASSERT_TRUE(slot.TakeNewer(&seen, reader));
    EXPECT_EQ(reader.pixels.data(), second);
    ASSERT_EQ(slot.Put(worker), 3u);
    EXPECT_EQ(worker.pixels.data(), first) << "the reader's old buffer comes back to the worker";
}

// A reader on a thread of its own waits for the next frame, with a bound, and is woken by Close.
TEST(FrameSlot, WaitNewerEndsWithAFrameTheTimeOutOrClose) {
    FrameSlot<TestFrame> slot;
    uint64_t seen = 0;
    TestFrame out;
    EXPECT_FALSE(slot.WaitNewer(&seen, out, 20));  // nothing comes

    std::thread worker([&] {
        TestFrame next;
        next.number = 7;
        slot.Put(next);
    });
    EXPECT_TRUE(slot.WaitNewer(&seen, out, 60000));
    EXPECT_EQ(out.number, 7u);
    worker.join();

    bool woken = false;
    std::thread waiter([&] { woken = !slot.WaitNewer(&seen, out, 60000); });
    slot.Close();
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(slot.Closed());
    TestFrame late;
    EXPECT_EQ(slot.Put(late), 0u) << "a closed slot takes nothing";
}

#ifndef NDEBUG
TEST(MutexDeathTest, AFunctionThatNeedsALockAbortsWithoutIt) {
    Mutex mutex;
    {
        MutexLock lock(mutex);
        mutex.AssertHeld();
    }
    EXPECT_DEATH(mutex.AssertHeld(), "not held");
}
#endif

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
