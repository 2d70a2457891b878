#pragma once
// Little-endian field encoding of the settings file: flags, integers, floats, counted strings
// and fixed blocks. The reader never reads past its buffer; after a short read it stays failed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vigilaro {

class ByteWriter {
public:
    void Flag(bool value) { Int32(value ? 1 : 0); }
    void Int32(int32_t value);
    void Int16(int16_t value);
    void Float32(float value);
    // Length prefix of 1, 3 or 7 bytes, then the characters without a terminator.
    void String(std::string_view text);
    void Bytes(const uint8_t* data, size_t size);

    const std::vector<uint8_t>& Data() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Each returns false (and leaves value unchanged) when the buffer ends first.
    bool Flag(bool& value);
    bool Int32(int32_t& value);
    bool Int16(int16_t& value);
    bool Float32(float& value);
    bool String(std::string& value);
    bool Bytes(uint8_t* out, size_t size);

    size_t Offset() const { return offset_; }
    bool Failed() const { return failed_; }

private:
    bool Take(size_t n, const uint8_t*& out);
    bool ReadLength(uint64_t& length);

    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    bool failed_ = false;
};

}  // namespace vigilaro
