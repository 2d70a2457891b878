#pragma once
// Base64 (RFC 2045 alphabet) for mail attachments and the SMTP AUTH LOGIN exchange. The two
// buffers grow in 4096-byte steps, are reused by later calls on the same object and are
// zero-filled when reserved, so both outputs can be read as zero-terminated texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace vigilaro {

// Writes the Base64 form of size bytes to out, padded, without line breaks: 4 characters per
// started group of 3 bytes. Returns the count written.
size_t Base64Encode(const void* data, size_t size, char* out);

class CBase64 {
public:
    CBase64() = default;
    virtual ~CBase64() = default;
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;

    // The Base64 text, without line breaks.
    virtual const char* Encode(const char* text);
    virtual const char* Encode(const void* data, size_t size);
    // The decoded bytes, followed by a zero byte. White space in the input is skipped;
    // characters outside the alphabet are not rejected.
    virtual const uint8_t* Decode(const char* text);
    virtual const uint8_t* Decode(const char* text, size_t length);
    virtual const uint8_t* DecodedData() const;
    virtual const char* EncodedText() const;

    size_t DecodedSize() const { return dataLength_; }
    size_t EncodedSize() const { return textLength_; }

    // Conveniences over the above.
    std::string EncodeToString(std::string_view bytes);
    std::string DecodeToString(std::string_view text);

    // (needed / 4096 + 1) * 4096: the next multiple of 4096 strictly above needed.
    static size_t RoundedCapacity(size_t needed) { return (needed / 4096 + 1) * 4096; }
    size_t TextCapacity() const { return text_.capacity; }
    size_t DataCapacity() const { return data_.capacity; }

protected:
    virtual void ReserveText(size_t needed);
    virtual void ReserveData(size_t needed);
    virtual void CopyTextSkippingWhiteSpace(const char* text, size_t length);
    virtual void EncodeGroup(const uint8_t* in, size_t count, char* out) const;
    virtual void DecodeGroup(const char* in, uint8_t* out) const;
    virtual void SplitGroup(const uint8_t in[3], uint8_t out[4]) const;
    virtual void JoinGroup(const uint8_t in[4], uint8_t out[3]) const;
    virtual bool IsWhiteSpace(uint8_t c) const { return (c >= 7 && c <= 13) || c == 32; }

private:
    // A zero-filled block. A fresh one comes zeroed from the allocator without being touched;
    // a reused one gets only the part that was written cleared, the rest is still zero.
    struct Block {
        std::unique_ptr<char, void (*)(void*)> bytes{nullptr, std::free};
        size_t capacity = 0;
        size_t dirty = 0;  // bytes from the start that may be non-zero
        void Reserve(size_t needed);
        char* Data() const { return bytes.get(); }
    };

    Block data_;
    Block text_;
    size_t dataLength_ = 0;
    size_t textLength_ = 0;
};

}  // namespace vigilaro
