/*
 * Turns picture files or JPEG blocks into QImages. A BMP's decoded buffer is handed to the QImage,
 * which frees it through FreePixels. A JPEG is decoded into a myjepg and then copied out flipped.
 * LoadPictureToScreen chooses one of the two by exact extension.
 */
#include "ui/screen_loader.h"

#include "picture/bmp_file.h"
#include "picture/conversions.h"
#include "picture/myjepg.h"

namespace vigilaro {

namespace {

// Called by QImage when the last image sharing the buffer is gone; the buffer is deleted as an
// array.
void FreePixels(void* pixels) {
    delete[] static_cast<uint8_t*>(pixels);
}

// The picture's padded BMP-order rows as a top-down image (a copy).
bool FromWorkPicture(const myjepg& work, QImage& bitmap, int32_t& width, int32_t& height) {
    // Wraps the pixels without copying, using RowBytes as the stride so row padding is skipped.
    const QImage view(work.pixels.get(), work.width, work.height,
                      static_cast<qsizetype>(work.RowBytes()), QImage::Format_BGR888);
    // Mirroring vertically turns bottom-up rows into top-down ones and yields a copy, so the image
    // does not depend on work after it is gone.
    bitmap = view.mirrored(false, true);
    width = work.width;
    height = work.height;
    return !bitmap.isNull();
}

}  // namespace

bool LoadBmpToScreen(const std::string& path, QImage& bitmap, int32_t& width, int32_t& height) {
    BmpFile bmp;
    int32_t w = 0;
    int32_t h = 0;
    PixelBuffer pixels = bmp.Read(path, w, h);
    // Both a buffer and the status "OK" are required; otherwise the outputs are left unchanged.
    if (!pixels || bmp.status != "OK") {
        return false;
    }
    // release hands ownership to the QImage, whose cleanup callback frees the data; rows are taken
    // as unpadded, e.g. w = 101 gives a 303-byte stride.
    uint8_t* data = pixels.release();
    bitmap =
        QImage(data, w, h, static_cast<qsizetype>(w) * 3, QImage::Format_RGB888, FreePixels, data);
    width = w;
    height = h;
    return !bitmap.isNull();
}

bool LoadJpegFileToScreen(const std::string& path, QImage& bitmap, int32_t& width,
                          int32_t& height) {
    int32_t w = 0;
    int32_t h = 0;
    myjepg work;
    // Conversion runs only after a successful decode, and only FromWorkPicture sets the output
    // size.
    return work.LoadJpegFile(path, w, h) && FromWorkPicture(work, bitmap, width, height);
}

bool LoadJpegMemoryToScreen(const uint8_t* block, size_t length, QImage& bitmap, int32_t& width,
                            int32_t& height) {
    int32_t w = 0;
    int32_t h = 0;
    myjepg work;
    return work.LoadJpegMemory(block, length, w, h) && FromWorkPicture(work, bitmap, width, height);
}

bool LoadPictureToScreen(const std::string& path, QImage& bitmap, int32_t& width, int32_t& height) {
    const std::string extension = FileExtension(path);
    if (extension == "jpg" || extension == "JPG") {
        return LoadJpegFileToScreen(path, bitmap, width, height);
    }
    if (extension == "bmp" || extension == "BMP") {
        return LoadBmpToScreen(path, bitmap, width, height);
    }
    // No picture is loaded and the outputs are unchanged, yet the call reports success.
    return true;
}

}  // namespace vigilaro
