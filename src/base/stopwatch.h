#pragma once
// Millisecond stopwatch over a 32-bit clock. All differences are unsigned 32-bit, so they stay
// right when the clock wraps after 49.7 days; every wait of the program is a stopwatch test
// repeated on later timer ticks.

#include <cstdint>
#include <optional>
#include <string>

namespace vigilaro {

// Milliseconds of a steady clock, truncated to 32 bits.
uint32_t ClockNowMs();
// Tests set the clock; nullopt returns to the real one.
void SetClockForTests(std::optional<uint32_t> nowMs);

class Stopwatch {
public:
    void Start() { stamp_ = ClockNowMs(); }
    // A cleared stopwatch counts from one millisecond before the clock's origin.
    void Clear() { stamp_ = UINT32_MAX; }
    bool ElapsedSeconds(uint32_t n) const { return Elapsed() >= n * 1000u; }
    bool ElapsedMs(uint32_t n) const { return Elapsed() >= n; }
    float Seconds() const { return static_cast<float>(Elapsed() / 1000.0); }
    // "hh:mm:ss" of the whole seconds elapsed.
    std::string Text() const;

    uint32_t Stamp() const { return stamp_; }

private:
    uint32_t Elapsed() const { return ClockNowMs() - stamp_; }
    uint32_t stamp_ = 0;
};

}  // namespace vigilaro
