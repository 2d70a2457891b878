#pragma once
// A camera-like picture for tests and benchmarks: a lit gradient scene with edges and sensor
// noise, so coders meet what a camera gives them rather than a flat colour.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vigilaro::test {

// Picture order: top row first, red, green, blue.
inline std::vector<uint8_t> CameraPicture(int width, int height, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool box = (x / 40 + y / 30) % 3 == 0;
            const double texture = 20.0 * std::sin(0.21 * x + 0.13 * y) * std::cos(0.05 * y);
            const double base[3] = {60.0 + 150.0 * x / width + texture,
                                    40.0 + 120.0 * y / height + texture,
                                    (box ? 200.0 : 90.0) - texture};
            for (int c = 0; c < 3; ++c) {
                const double v = base[c] + noise(rng);
                px[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                       3 +
                   static_cast<size_t>(c)] = static_cast<uint8_t>(v < 0     ? 0
                                                                  : v > 255 ? 255
                                                                            : v);
            }
        }
    }
    return px;
}

}  // namespace vigilaro::test
