#pragma once
// GIF output: a 24-bit BMP is dithered onto a fixed 6 x 6 x 6 colour cube into an 8-bit BMP
// beside the GIF (a temporary file of its own), which is then encoded as a GIF87a holding only
// the colours used. The same input always gives the same file.

#include <string>

namespace vigilaro {

// False when the source is missing or unreadable or an output cannot be written; the reason is
// in ConversionError(). The 8-bit file never outlives the call. Conversions to different GIFs
// may run at once, also in one folder.
bool BmpToGif(const std::string& bmpPath, const std::string& gifPath);

// Floyd-Steinberg-style error diffusion in a gamma 1.85 space with a serpentine scan and a
// fixed starting noise. Reads any BMP that BmpFile::Read reads.
bool DitherTo8Bit(const std::string& source, const std::string& destination);

// Encodes an 8-bit BMP (uncompressed, bottom-up or top-down) as GIF87a with LZW.
bool Write8BitGif(const std::string& source, const std::string& destination);

}  // namespace vigilaro
