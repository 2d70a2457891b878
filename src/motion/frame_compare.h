#pragma once
// The detector's one number: the share of relevant pixels that changed between the reference
// picture and the newest one, in percent, or -1 when no comparison can be made.

#include <cstdint>
#include <string>

#include "motion/relevant_mask.h"
#include "picture/bmp_file.h"

namespace vigilaro {

// (|db| + |dg| + |dr|) / 3 rounded toward zero; p and q point at a pixel's blue byte.
inline int ColourDistance(const uint8_t* p, const uint8_t* q) {
    const int db = p[0] > q[0] ? p[0] - q[0] : q[0] - p[0];
    const int dg = p[1] > q[1] ? p[1] - q[1] : q[1] - p[1];
    const int dr = p[2] > q[2] ? p[2] - q[2] : q[2] - p[2];
    return (db + dg + dr) / 3;
}

// Compares two loaded DIB blocks under the mask: -1 when a picture's size is not the mask's,
// it is compressed, its rows do not lie inside its block, the reference's planes field is not
// 1, or the mask marks no pixel. One pass, nothing allocated.
float CompareDibs(const RawDib& reference, const RawDib& newest, const Mask& mask,
                  int16_t pixelDiff);

// The copies of the inner loop over a row of two 24-bit pictures, one per instruction set. They
// count alike; the widest one the processor has is chosen on first use.
enum class CompareRow { Plain, Avx2, Avx512bw, Avx512vbmi };
CompareRow ChosenCompareRow();
bool CompareRowSupported(CompareRow row);
// "AVX2", for the benchmark's report.
const char* CompareRowName(CompareRow row);
// CompareDibs with the given copy (the plain one where the processor lacks it): tests and the
// benchmark compare the copies.
float CompareDibsWith(CompareRow row, const RawDib& reference, const RawDib& newest,
                      const Mask& mask, int16_t pixelDiff);

// The mean brightness ((b + g + r) / 3, 0 to 255) of the pixels the mask marks; -1 when the
// picture does not fit the mask as in CompareDibs, or has fewer than 24 bits per pixel.
float MeanBrightness(const RawDib& dib, const Mask& mask);
// Both files' mean brightness; false when either cannot be read or measured.
bool MeanBrightnessOfFiles(const Mask& mask, const std::string& referencePath,
                           const std::string& newestPath, float& reference, float& newest);

// Loads both files and compares them; -1 also when either cannot be read.
float CompareFrames(const Mask& mask, int16_t pixelDiff,
                    const std::string& referencePath = "start.bmp",
                    const std::string& newestPath = "akt.bmp");

}  // namespace vigilaro
