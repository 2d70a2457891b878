#pragma once
// Pictures for the windows: a BMP or JPEG file (or a JPEG block) loaded into a QImage that a
// widget paints as it is. Main thread only (JPEGs go through the work picture).

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vigilaro {

// The BMP's pixels become the image's own buffer: no copy is made.
bool LoadBmpToScreen(const std::string& path, QImage& bitmap, int32_t& width, int32_t& height);
// Loads into the work picture, which keeps the decoded pixels afterwards (the IP camera takes
// them up as the current picture); the image is made from them.
bool LoadJpegFileToScreen(const std::string& path, QImage& bitmap, int32_t& width, int32_t& height);
bool LoadJpegMemoryToScreen(const uint8_t* block, size_t length, QImage& bitmap, int32_t& width,
                            int32_t& height);
// By extension, compared exactly: "jpg"/"JPG" and "bmp"/"BMP"; anything else loads nothing and
// is true.
bool LoadPictureToScreen(const std::string& path, QImage& bitmap, int32_t& width, int32_t& height);

}  // namespace vigilaro
