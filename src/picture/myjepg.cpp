/*
 * Converts pictures between JPEG files or memory blocks and BMP files and stamps overlay text,
 * using the object's pixels, width, height and stride as its one working picture. Each loader
 * releases the old picture first, so a failed load leaves the object empty. File writers release
 * the pixels afterwards: SaveBmp and OverlayFile even on failure, SaveJpeg only on success.
 */
#include "picture/myjepg.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/atomic_file.h"
#include "picture/bmp_file.h"
#include "picture/jpeg_codec.h"
#include "picture/picture_error.h"
#include "picture/text_overlay.h"
#include "settings/settings_record.h"

namespace vigilaro {

myjepg::myjepg(const myjepg& other) {
    *this = other;
}

myjepg& myjepg::operator=(const myjepg& other) {
    if (this == &other) {
        return *this;
    }
    Release();
    if (other.pixels) {
        // Sized by the DIB stride, the layout a JPEG load leaves; the stride field is copied along
        // with it.
        const size_t bytes = DibStride(other.width) * static_cast<size_t>(other.height);
        pixels = AllocatePixels(bytes);
        // Allocation failed: Release already ran, so the object is left empty, not half-copied.
        if (!pixels) {
            return *this;
        }
        std::memcpy(pixels.get(), other.pixels.get(), bytes);
    }
    width = other.width;
    height = other.height;
    stride = other.stride;
    return *this;
}

void myjepg::Release() {
    pixels.reset();
    width = height = stride = 0;
}

bool myjepg::SaveJpeg(const std::string& path, int quality) {
    if (!pixels) {
        return false;
    }
    // Encoded from BMP order as it stands, so a failed save leaves the picture intact.
    if (!JpegEncodeDib(path, pixels.get(), width, height, RowBytes(), quality)) {
        return false;
    }
    Release();
    return true;
}

bool myjepg::LoadJpegFile(const std::string& path, int32_t& outWidth, int32_t& outHeight) {
    Release();
    int32_t padded = 0;
    pixels = JpegDecodeFileToDib(path, outWidth, outHeight, padded);
    if (!pixels) {
        return false;
    }
    width = outWidth;
    height = outHeight;
    // The decoder's padded row length becomes stride, so RowBytes and later copies follow the
    // padding; outWidth and outHeight are set by the decoder.
    stride = padded;
    return true;
}

bool myjepg::LoadJpegMemory(const uint8_t* block, size_t length, int32_t& outWidth,
                            int32_t& outHeight) {
    Release();
    int32_t padded = 0;
    pixels = JpegDecodeMemoryToDib(block, length, outWidth, outHeight, padded);
    if (!pixels) {
        return false;
    }
    width = outWidth;
    height = outHeight;
    stride = padded;
    return true;
}

bool myjepg::SaveBmp(const std::string& path, int32_t outWidth, int32_t outHeight) {
    BmpFile bmp;
    const bool ok = bmp.Write24(path, pixels.get(), outWidth, outHeight, RowBytes());
    Release();
    // A write that returns true but leaves a status other than "OK" still fails; the sizes came
    // from the caller, not the fields.
    if (!ok || bmp.status != "OK") {
        SetConversionError(path + ": " + bmp.status);
        return false;
    }
    return true;
}

bool myjepg::JpegFileToBmp(const std::string& jpegPath, const std::string& bmpPath) {
    if (!FileExists(jpegPath)) {
        return false;
    }
    int32_t w = 0;
    int32_t h = 0;
    // SaveBmp runs only when the load succeeded.
    return LoadJpegFile(jpegPath, w, h) && SaveBmp(bmpPath, w, h);
}

bool myjepg::JpegMemoryToBmp(const uint8_t* block, size_t length, const std::string& bmpPath) {
    int32_t w = 0;
    int32_t h = 0;
    return LoadJpegMemory(block, length, w, h) && SaveBmp(bmpPath, w, h);
}

bool myjepg::LoadBmp(const std::string& path) {
    // Stride stays zero after Release, so RowBytes treats these packed rows as width * 3 apart.
    Release();
    int32_t w = 0;
    int32_t h = 0;
    // Read in BMP order: for a 24-bit file the rows as they are, without the trip through
    // picture order and back.
    PixelBuffer read = ReadBmpForConversion(path, w, h, PixelOrder::Bmp);
    if (!read) {
        return false;
    }
    pixels = std::move(read);
    width = w;
    height = h;
    return true;
}

bool myjepg::BmpToJpeg(const std::string& bmpPath, const std::string& jpegPath, int quality) {
    // Cleared first so an earlier conversion's message is not reported for this one.
    SetConversionError({});
    if (!FileExists(bmpPath)) {
        SetConversionError("There is no file " + bmpPath);
        return false;
    }
    // The reader gives picture order, which is what the encoder takes: no round trip through
    // BMP order is needed.
    Release();
    int32_t w = 0;
    int32_t h = 0;
    PixelBuffer read = ReadBmpForConversion(bmpPath, w, h);
    if (!read) {
        return false;
    }
    if (!JpegEncode(jpegPath, read.get(), w, h, 1, quality)) {
        SetConversionError("Can't write the JPEG file " + jpegPath);
        // On a failed encode the read pixels are kept, in picture order with stride zero; on
        // success they are freed with read, leaving the object empty.
        pixels = std::move(read);
        width = w;
        height = h;
        return false;
    }
    return true;
}

bool myjepg::OverlayFile(const std::string& path, const Settings& s) {
    if (!OverlayWanted(s)) {
        return true;
    }
    if (!LoadBmp(path)) {
        return false;
    }
    if (!StampTexts(pixels.get(), width, height, RowBytes(), s, LocalTimeNow())) {
        Release();
        return false;
    }
    // Written beside the picture and renamed over it, so a full disk never costs the picture.
    const std::string temporary = path + ".stamp.tmp";
    BmpFile bmp;
    bool ok = bmp.Write24(temporary, pixels.get(), width, height);
    // rename runs only after a successful write; on either failure the temporary file is removed
    // and the original picture stays as it was.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        SetConversionError(path + ": " +
                           (ok ? std::string("cannot replace the file") : bmp.status));
        std::remove(temporary.c_str());
        ok = false;
    }
    Release();
    return ok;
}

bool myjepg::OverlayBuffer(const Settings& s) {
    if (!OverlayWanted(s)) {
        return true;
    }
    if (!pixels) {
        return false;
    }
    // Stamps in place with the current local time; an empty object fails only when some overlay is
    // wanted.
    return StampTexts(pixels.get(), width, height, RowBytes(), s, LocalTimeNow());
}

}  // namespace vigilaro
