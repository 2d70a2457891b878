/*
 * Encodes and decodes the settings file's fields in little-endian order. ByteWriter appends each
 * value to one growing vector. ByteReader walks a borrowed buffer through Take, which hands out
 * pointers into it and advances the offset. Integers and floats have a fixed width, a flag takes a
 * whole 32-bit word, and strings carry a length prefix of variable size that ReadLength decodes.
 * After the first read that would pass the end, failed_ stays set and every later read returns
 * false.
 */
#include "settings/byte_codec.h"

#include <bit>
#include <cstring>

namespace vigilaro {

namespace {
// Appends as many bytes as the bytes argument asks, least significant first: 0x1234 with 2 gives
// 34 then 12.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}
// Each byte i is shifted left by 8*i and or-ed in, so the pair 34 12 reads back as 0x1234.
uint64_t GetLe(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return value;
}
}  // namespace

void ByteWriter::Int32(int32_t value) {
    PutLe(data_, static_cast<uint32_t>(value), 4);
}
void ByteWriter::Int16(int16_t value) {
    PutLe(data_, static_cast<uint16_t>(value), 2);
}
void ByteWriter::Float32(float value) {
    PutLe(data_, std::bit_cast<uint32_t>(value), 4);
}

// Prefix examples: 10 characters give the single byte 0A; 300 give FF then 2C 01; 0xFFFE or more
// give FF FF FF, then four bytes of length.
void ByteWriter::String(std::string_view text) {
    const uint64_t n = text.size();
    if (n < 0xFF) {
        PutLe(data_, n, 1);
    } else if (n < 0xFFFE) {
        PutLe(data_, 0xFF, 1);
        PutLe(data_, n, 2);
    } else {
        // 0xFFFE in the 16-bit slot would mean "16-bit characters follow", so it and
        // everything larger take the long form.
        PutLe(data_, 0xFF, 1);
        PutLe(data_, 0xFFFF, 2);
        PutLe(data_, n, 4);
    }
    Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ByteWriter::Bytes(const uint8_t* data, size_t size) {
    data_.insert(data_.end(), data, data + size);
}

bool ByteReader::Take(size_t n, const uint8_t*& out) {
    // Comparing n with what is left, rather than adding n to offset_, cannot overflow; a read past
    // the end, or any read after a failure, sets failed_ for good.
    if (failed_ || n > size_ - offset_) {
        failed_ = true;
        return false;
    }
    out = data_ + offset_;
    offset_ += n;
    return true;
}

bool ByteReader::Flag(bool& value) {
    int32_t raw = 0;
    if (!Int32(raw)) {
        return false;
    }
    // Any nonzero word reads as true, not only the 1 that ByteWriter writes.
    value = raw != 0;
    return true;
}

bool ByteReader::Int32(int32_t& value) {
    const uint8_t* p = nullptr;
    if (!Take(4, p)) {
        return false;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(GetLe(p, 4)));
    return true;
}

bool ByteReader::Int16(int16_t& value) {
    const uint8_t* p = nullptr;
    if (!Take(2, p)) {
        return false;
    }
    value = static_cast<int16_t>(static_cast<uint16_t>(GetLe(p, 2)));
    return true;
}

bool ByteReader::Float32(float& value) {
    const uint8_t* p = nullptr;
    if (!Take(4, p)) {
        return false;
    }
    value = std::bit_cast<float>(static_cast<uint32_t>(GetLe(p, 4)));
    return true;
}

bool ByteReader::ReadLength(uint64_t& length) {
    const uint8_t* p = nullptr;
    if (!Take(1, p)) {
        return false;
    }
    // A first byte below 0xFF is the whole length; 0xFF announces a 16-bit length, and a 16-bit
    // value of 0xFFFF in turn announces a 32-bit one.
    if (p[0] < 0xFF) {
        length = p[0];
        return true;
    }
    if (!Take(2, p)) {
        return false;
    }
    const uint64_t n16 = GetLe(p, 2);
    if (n16 == 0xFFFE) {
        length = UINT64_MAX;  // marker of 16-bit characters, handled by the caller
        return true;
    }
    if (n16 < 0xFFFF) {
        length = n16;
        return true;
    }
    if (!Take(4, p)) {
        return false;
    }
    length = GetLe(p, 4);
    return true;
}

bool ByteReader::String(std::string& value) {
    uint64_t length = 0;
    if (!ReadLength(length)) {
        return false;
    }
    bool wide = false;
    if (length == UINT64_MAX) {
        // FF FE FF: a string of 16-bit characters follows with its own length prefix. We never
        // write it, but files edited by other tools may hold it; keep the 8-bit part.
        wide = true;
        if (!ReadLength(length) || length == UINT64_MAX) {
            failed_ = true;
            return false;
        }
    }
    // length comes from at most four bytes here, so doubling it for 16-bit characters cannot
    // overflow.
    const uint64_t bytes = wide ? length * 2 : length;
    if (bytes > size_ - offset_) {
        failed_ = true;  // a prefix larger than the rest of the file: never allocate for it
        return false;
    }
    const uint8_t* p = nullptr;
    // Cannot fail, since bytes was just checked against what is left.
    Take(static_cast<size_t>(bytes), p);
    std::string text;
    text.reserve(static_cast<size_t>(length));
    for (uint64_t i = 0; i < length; ++i) {
        if (wide) {
            const auto unit = static_cast<uint16_t>(GetLe(p + 2 * i, 2));
            // A 16-bit unit below 0x100 keeps its low byte and any other becomes '?', so the
            // result holds one char per unit.
            text.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
        } else {
            text.push_back(static_cast<char>(p[i]));
        }
    }
    value = std::move(text);
    return true;
}

bool ByteReader::Bytes(uint8_t* out, size_t size) {
    const uint8_t* p = nullptr;
    if (!Take(size, p)) {
        return false;
    }
    std::memcpy(out, p, size);
    return true;
}

}  // namespace vigilaro
