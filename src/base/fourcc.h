#pragma once
// Four-character codes (codecs, pixel formats, RIFF chunks) as 32-bit little-endian values.

#include <cstdint>
#include <string>

namespace vigilaro {

constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The code's four characters, '?' for one that cannot be printed.
inline std::string FourCcText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(code >> (8 * i));
        text += c >= 32 && c < 127 ? c : '?';
    }
    return text;
}

}  // namespace vigilaro
