#pragma once
// JPEG coding through libjpeg-turbo (the libjpeg 6.2 interface). Every library error comes back
// to the caller as a failed result; the library's messages are logged at debug level only.
// The functions keep no shared state: any thread may call them (the clip recorder does).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/pixel_buffer.h"

namespace vigilaro {

// Largest picture we decode (width * height). Far above any camera's, but it keeps a few bytes
// of damaged header from asking for gigabytes.
inline constexpr uint64_t kMaxJpegPixels = uint64_t{1} << 26;

// Encodes a packed picture-order buffer. colour 1: three components, RGB; colour 0: one grey
// component, grey = trunc(0.299 R + 0.587 G + 0.114 B). Baseline, quality 0..100.
bool JpegEncode(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                int colour, int quality);

// Encodes BMP-order rows (bottom-up, blue-green-red, rowBytes apart) as a colour JPEG, without
// touching them: the same file JpegEncode makes from the picture-order copy.
bool JpegEncodeDib(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                   size_t rowBytes, int quality);

// The same into memory: the JPEG's bytes, empty on failure.
std::vector<uint8_t> JpegEncodeDibToMemory(const uint8_t* pixels, int32_t width, int32_t height,
                                           size_t rowBytes, int quality);

// Decode to a packed picture-order buffer (grey pictures with three equal bytes per pixel, CMYK
// and YCCK pictures converted to RGB); null on failure, with the reason in ConversionError().
// Data that ends early still gives a picture: the library fills the rest.
PixelBuffer JpegDecodeFile(const std::string& path, int32_t& width, int32_t& height);
PixelBuffer JpegDecodeMemory(const uint8_t* block, size_t length, int32_t& width, int32_t& height);

// Decode straight into BMP order (bottom-up, blue-green-red) with rows padded to the DIB
// stride: the layout a myjepg holds after a JPEG load, made without intermediate copies.
PixelBuffer JpegDecodeFileToDib(const std::string& path, int32_t& width, int32_t& height,
                                int32_t& stride);
PixelBuffer JpegDecodeMemoryToDib(const uint8_t* block, size_t length, int32_t& width,
                                  int32_t& height, int32_t& stride);

}  // namespace vigilaro
