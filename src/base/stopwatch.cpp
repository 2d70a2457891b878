/*
 * Reads the steady clock in milliseconds, or a fixed value that tests set, and formats a
 * stopwatch's elapsed time.
 */
#include "base/stopwatch.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace vigilaro {

namespace {
std::atomic<bool> testClockSet{false};
std::atomic<uint64_t> testClockMs{0};
}  // namespace

uint64_t ClockNowMs() {
    if (testClockSet.load(std::memory_order_relaxed)) {
        return testClockMs.load(std::memory_order_relaxed);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(ms.count());
}

// nullopt clears the flag and zeroes the stored time, so ClockNowMs reads the steady clock again.
void SetClockForTests(std::optional<uint64_t> nowMs) {
    testClockMs.store(nowMs.value_or(0), std::memory_order_relaxed);
    testClockSet.store(nowMs.has_value(), std::memory_order_relaxed);
}

std::string Stopwatch::Text() const {
    // Hours are not wrapped at a day: 90061 s give "25:01:01".
    const uint64_t s = Elapsed() / 1000;
    char buf[40];
    std::snprintf(
        buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
        static_cast<unsigned long long>((s / 60) % 60), static_cast<unsigned long long>(s % 60));
    return buf;
}

}  // namespace vigilaro
