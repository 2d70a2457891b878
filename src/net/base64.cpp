/*
 * Encodes and decodes Base64 through two reusable zero-filled blocks, one for text and one for
 * bytes. Encode reads the caller's bytes where they lie and writes the text into the text block
 * through Base64Encode. Decode first copies the text, without white space, into the text block,
 * then turns each four characters into three bytes in the data block with DecodeGroup and
 * JoinGroup. Each block records how much of it was written (dirty), so the next Reserve clears
 * only that part and every output stays followed by zeros.
 */
#include "net/base64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace vigilaro {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Markers outside the 0..63 sextet range: one for every byte that is not in the alphabet, one for
// the pad.
constexpr uint8_t kNotInAlphabet = 254;
constexpr uint8_t kPad = 255;

// Built once for the whole process; a function-local static is initialised thread-safely.
const std::array<uint8_t, 256>& DecodeTable() {
    // Runs once: all 256 entries start as not in the alphabet, each alphabet character gets its
    // position, and '=' gets the pad marker.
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

// A new block is rounded strictly past needed, so at least one zero byte follows needed bytes:
// needed 4096 gives 8192. Growing drops the old contents.
void CBase64::Block::Reserve(size_t needed) {
    if (needed > capacity) {
        const size_t size = RoundedCapacity(needed);
        bytes.reset(static_cast<char*>(std::calloc(size, 1)));
        if (!bytes) {
            throw std::bad_alloc();
        }
        capacity = size;
    } else {
        // On reuse, clearing the dirty prefix is enough, because nothing beyond it was written
        // since the block was last zeroed.
        std::memset(bytes.get(), 0, std::min(dirty, capacity));
    }
    dirty = 0;
}

void CBase64::ReserveText(size_t needed) {
    text_.Reserve(needed);
}

void CBase64::ReserveData(size_t needed) {
    data_.Reserve(needed);
}

const uint8_t* CBase64::DecodedData() const {
    // Before the first decode no block exists; the empty literal still gives a pointer to a zero
    // byte.
    return reinterpret_cast<const uint8_t*>(data_.Data() ? data_.Data() : "");
}

const char* CBase64::EncodedText() const {
    return text_.Data() ? text_.Data() : "";
}

void CBase64::CopyTextSkippingWhiteSpace(const char* text, size_t length) {
    ReserveText(length);
    char* out = text_.Data();
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (!IsWhiteSpace(c)) {
            out[n++] = static_cast<char>(c);
        }
    }
    textLength_ = n;
    // n never exceeds length, so the copy fits; dirty tells the next Reserve how much to clear.
    text_.dirty = n;
}

void CBase64::SplitGroup(const uint8_t in[3], uint8_t out[4]) const {
    // Three bytes become four 6-bit values, most significant first: {0xFF, 0x00, 0x00} gives {63,
    // 48, 0, 0}.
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
    // Bytes past count read as zero, and output positions that hold only those zero bits become
    // '='.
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

const char* CBase64::Encode(const char* text) {
    return Encode(text, std::strlen(text));
}

size_t Base64Encode(const void* data, size_t size, char* text) {
    const auto* in = static_cast<const uint8_t*>(data);
    size_t out = 0;
    size_t i = 0;
    // Whole groups: three bytes packed into 24 bits and cut into four sextets from the top.
    for (; i + 3 <= size; i += 3, out += 4) {
        const uint32_t v =
            static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        text[out] = kAlphabet[v >> 18];
        text[out + 1] = kAlphabet[(v >> 12) & 0x3F];
        text[out + 2] = kAlphabet[(v >> 6) & 0x3F];
        text[out + 3] = kAlphabet[v & 0x3F];
    }
    // One or two bytes left over: size 4 writes one full group, then the last byte with two '=',
    // for 8 characters in all.
    if (i < size) {
        const uint8_t a = in[i];
        const uint8_t b = i + 1 < size ? in[i + 1] : 0;
        text[out] = kAlphabet[a >> 2];
        text[out + 1] = kAlphabet[((a & 0x03) << 4) | (b >> 4)];
        text[out + 2] = i + 1 < size ? kAlphabet[(b & 0x0F) << 2] : '=';
        text[out + 3] = '=';
        out += 4;
    }
    return out;
}

const char* CBase64::Encode(const void* data, size_t size) {
    // The input is read where it lies; copying megabytes of an attachment first gains nothing.
    dataLength_ = 0;
    // Leaves room for the text plus at least one zero byte after it, since the block is zero past
    // what is written.
    ReserveText(std::max(size * 2, (size + 2) / 3 * 4 + 1));
    char* text = text_.Data();
    const size_t out = Base64Encode(data, size, text);
    textLength_ = out;
    text_.dirty = out;
    return text;
}

const uint8_t* CBase64::Decode(const char* text) {
    return Decode(text, std::strlen(text));
}

const uint8_t* CBase64::Decode(const char* text, size_t length) {
    CopyTextSkippingWhiteSpace(text, length);
    // Three bytes per four characters, plus room for a short final group: 8 characters reserve 10
    // bytes, rounded up to a block.
    ReserveData(textLength_ / 4 * 3 + 4);
    auto* data = reinterpret_cast<uint8_t*>(data_.Data());
    const char* in = text_.Data();
    size_t out = 0;
    size_t meaningful = 0;
    for (size_t i = 0; i < textLength_; i += 4) {
        // A final group shorter than four characters is filled with 'A', which decodes to zero
        // bits.
        const size_t count = std::min<size_t>(4, textLength_ - i);
        char group[4] = {'A', 'A', 'A', 'A'};  // missing characters are zero bits
        std::memcpy(group, in + i, count);
        DecodeGroup(group, data + out);
        size_t chars = count;
        while (chars > 0 && group[chars - 1] == '=') {
            --chars;
        }
        // Bytes that carry data in this group: with c characters left once trailing '=' are
        // dropped, c - 1 bytes. Four characters with two '=' give 1 byte, with one '=' 2, with
        // none 3. Only the last group's value survives the loop.
        meaningful = out + (chars > 1 ? chars - 1 : 0);
        out += 3;
    }
    // The count leaves out the bytes that only the pad characters made; they are zero.
    std::fill(data + meaningful, data + out, uint8_t{0});
    dataLength_ = meaningful;
    // The whole written span, pad bytes included, is what the next Reserve has to clear.
    data_.dirty = out;
    return data;
}

std::string CBase64::EncodeToString(std::string_view bytes) {
    Encode(bytes.data(), bytes.size());
    // Copied by count, not up to the terminating zero.
    return std::string(text_.Data(), textLength_);
}

std::string CBase64::DecodeToString(std::string_view text) {
    Decode(text.data(), text.size());
    return std::string(data_.Data(), dataLength_);
}

}  // namespace vigilaro
