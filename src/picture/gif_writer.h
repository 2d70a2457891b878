#pragma once
// GIF output: a 24-bit BMP is dithered onto a fixed 6 x 6 x 6 colour cube into the 8-bit BMP
// "col256.bmp" in the current folder, which is then encoded as a GIF87a holding only the
// colours used. The same input always gives the same file.

#include <string>

namespace vigilaro {

inline constexpr const char* kCol256FileName = "col256.bmp";

// False when the source is missing or unreadable or an output cannot be written; the reason is
// in ConversionError(). "col256.bmp" never outlives the call.
bool BmpToGif(const std::string& bmpPath, const std::string& gifPath);

// Floyd-Steinberg-style error diffusion in a gamma 1.85 space with a serpentine scan and a
// fixed starting noise. Reads any BMP that BmpFile::Read reads.
bool DitherTo8Bit(const std::string& source, const std::string& destination);

// Encodes an 8-bit BMP (uncompressed, bottom-up) as GIF87a with LZW.
bool Write8BitGif(const std::string& source, const std::string& destination);

}  // namespace vigilaro
