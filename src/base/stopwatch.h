#pragma once
// Millisecond stopwatch over a 64-bit clock, so waits of 49.7 days and more (the span of a
// 32-bit millisecond count) are measured right; every wait of the program is a stopwatch test
// repeated on later timer ticks.

#include <cstdint>
#include <optional>
#include <string>

namespace vigilaro {

// Milliseconds of a steady clock.
uint64_t ClockNowMs();
// Tests set the clock; nullopt returns to the real one.
void SetClockForTests(std::optional<uint64_t> nowMs);

class Stopwatch {
public:
    void Start() { stamp_ = ClockNowMs(); }
    // A cleared stopwatch counts from one millisecond before the clock's origin.
    void Clear() { stamp_ = UINT64_MAX; }
    bool ElapsedSeconds(uint64_t n) const { return Elapsed() >= n * 1000u; }
    bool ElapsedMs(uint64_t n) const { return Elapsed() >= n; }
    float Seconds() const { return static_cast<float>(static_cast<double>(Elapsed()) / 1000.0); }
    // "hh:mm:ss" of the whole seconds elapsed.
    std::string Text() const;

    uint64_t Stamp() const { return stamp_; }

private:
    // Unsigned, so a cleared stopwatch's stamp counts as one millisecond before the origin.
    uint64_t Elapsed() const { return ClockNowMs() - stamp_; }
    uint64_t stamp_ = 0;
};

}  // namespace vigilaro
