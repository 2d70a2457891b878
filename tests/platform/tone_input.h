/*
 * Fakes timed audio capture for tests. ToneProvider hands out ToneInputs; Start fixes the format
 * at 8000 Hz mono and records the start time, and each later Take hands over only the samples that
 * have come due since the previous Take. The provider's opens flag is passed to every input it
 * creates and decides what Start returns, so a device that fails to open can be simulated.
 */
#pragma once
// An audio input for tests: it hands over the samples of a 440 Hz tone as time passes, 8000
// 16-bit samples a second, mono.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio_input.h"

namespace vigilaro::test {

class ToneInput : public AudioInput {
public:
    explicit ToneInput(bool opens) : opens_(opens) {}
    bool Start(AudioInputFormat& format) override {
        format.sampleRate = 8000;
        format.channels = 1;
        start_ = std::chrono::steady_clock::now();
        return opens_;
    }
    void Take(std::vector<uint8_t>& out) override {
        // Samples due are the seconds since Start times 8000. After 0.25 s that is 2000, so a Take
        // at that moment hands out samples given_ through 1999 and the next Take continues from
        // 2000.
        const auto due = static_cast<uint64_t>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() *
            8000);
        out.clear();
        for (; given_ < due; ++given_) {
            const auto s = static_cast<int16_t>(
                8000 * std::sin(static_cast<double>(given_) * 2 * 3.14159 * 440 / 8000));
            // Each 16-bit sample goes out low byte first.
            out.push_back(static_cast<uint8_t>(s & 0xFF));
            out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
    }
    void Stop() override {}

private:
    bool opens_;
    std::chrono::steady_clock::time_point start_;
    uint64_t given_ = 0;
};

class ToneProvider : public AudioInputProvider {
public:
    bool Present() override { return true; }
    std::unique_ptr<AudioInput> Create() override { return std::make_unique<ToneInput>(opens); }
    bool opens = true;
};

}  // namespace vigilaro::test
