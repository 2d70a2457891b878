#include "net/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vigilaro {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 254;
constexpr uint8_t kPad = 255;

// Built once for the whole process; a function-local static is initialised thread-safely.
const std::array<uint8_t, 256>& DecodeTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        t.fill(kNotInAlphabet);
        for (uint8_t i = 0; i < 64; ++i) {
            t[static_cast<uint8_t>(kAlphabet[i])] = i;
        }
        t['='] = kPad;
        return t;
    }();
    return table;
}

}  // namespace

void CBase64::ReserveText(size_t needed) {
    if (needed > text_.size()) {
        text_.assign(RoundedCapacity(needed), '\0');
    } else {
        std::fill(text_.begin(), text_.end(), '\0');
    }
}

void CBase64::ReserveData(size_t needed) {
    if (needed > data_.size()) {
        data_.assign(RoundedCapacity(needed), 0);
    } else {
        std::fill(data_.begin(), data_.end(), uint8_t{0});
    }
}

void CBase64::CopyTextSkippingWhiteSpace(const char* text, size_t length) {
    ReserveText(length);
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (!IsWhiteSpace(c)) {
            text_[n++] = static_cast<char>(c);
        }
    }
    textLength_ = n;
}

void CBase64::CopyData(const void* data, size_t size) {
    ReserveData(size);
    if (size > 0) {
        std::memcpy(data_.data(), data, size);
    }
    dataLength_ = size;
}

void CBase64::SplitGroup(const uint8_t in[3], uint8_t out[4]) const {
    out[0] = static_cast<uint8_t>(in[0] >> 2);
    out[1] = static_cast<uint8_t>(((in[0] & 0x03) << 4) | (in[1] >> 4));
    out[2] = static_cast<uint8_t>(((in[1] & 0x0F) << 2) | (in[2] >> 6));
    out[3] = static_cast<uint8_t>(in[2] & 0x3F);
}

void CBase64::JoinGroup(const uint8_t in[4], uint8_t out[3]) const {
    out[0] = static_cast<uint8_t>((in[0] << 2) | (in[1] >> 4));
    out[1] = static_cast<uint8_t>((in[1] << 4) | (in[2] >> 2));
    out[2] = static_cast<uint8_t>((in[2] << 6) | in[3]);
}

void CBase64::EncodeGroup(const uint8_t* in, size_t count, char* out) const {
    uint8_t group[3] = {in[0], count > 1 ? in[1] : uint8_t{0}, count > 2 ? in[2] : uint8_t{0}};
    uint8_t sextets[4];
    SplitGroup(group, sextets);
    out[0] = kAlphabet[sextets[0]];
    out[1] = kAlphabet[sextets[1]];
    out[2] = count > 1 ? kAlphabet[sextets[2]] : '=';
    out[3] = count > 2 ? kAlphabet[sextets[3]] : '=';
}

void CBase64::DecodeGroup(const char* in, uint8_t* out) const {
    const auto& table = DecodeTable();
    uint8_t sextets[4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t v = table[static_cast<uint8_t>(in[i])];
        // The pad counts as zero bits; characters outside the alphabet keep their low bits.
        sextets[i] = v == kPad ? 0 : static_cast<uint8_t>(v & 0x3F);
    }
    JoinGroup(sextets, out);
}

const char* CBase64::Encode(const char* text) { return Encode(text, std::strlen(text)); }

const char* CBase64::Encode(const void* data, size_t size) {
    CopyData(data, size);
    ReserveText(std::max(size * 2, (size + 2) / 3 * 4 + 1));
    size_t out = 0;
    for (size_t i = 0; i < size; i += 3) {
        EncodeGroup(data_.data() + i, std::min<size_t>(3, size - i), text_.data() + out);
        out += 4;
    }
    textLength_ = out;
    return text_.data();
}

const uint8_t* CBase64::Decode(const char* text) { return Decode(text, std::strlen(text)); }

const uint8_t* CBase64::Decode(const char* text, size_t length) {
    CopyTextSkippingWhiteSpace(text, length);
    ReserveData(textLength_ / 4 * 3 + 4);
    size_t out = 0;
    size_t meaningful = 0;
    for (size_t i = 0; i < textLength_; i += 4) {
        const size_t count = std::min<size_t>(4, textLength_ - i);
        char group[4] = {'A', 'A', 'A', 'A'};  // missing characters are zero bits
        std::memcpy(group, text_.data() + i, count);
        DecodeGroup(group, data_.data() + out);
        size_t chars = count;
        while (chars > 0 && group[chars - 1] == '=') {
            --chars;
        }
        meaningful = out + (chars > 1 ? chars - 1 : 0);
        out += 3;
    }
    // The count leaves out the bytes that only the pad characters made; they are zero.
    dataLength_ = meaningful;
    std::fill(data_.begin() + static_cast<ptrdiff_t>(meaningful), data_.begin() + static_cast<ptrdiff_t>(out), uint8_t{0});
    return data_.data();
}

std::string CBase64::EncodeToString(std::string_view bytes) {
    Encode(bytes.data(), bytes.size());
    return std::string(text_.data(), textLength_);
}

std::string CBase64::DecodeToString(std::string_view text) {
    Decode(text.data(), text.size());
    return std::string(reinterpret_cast<const char*>(data_.data()), dataLength_);
}

}  // namespace vigilaro
