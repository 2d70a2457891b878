/*
 * Builds the names of the main window's pictures from the settings and makes the GIF and JPEG
 * forms of a taken BMP. ConvertPicture runs BmpToGif and myjepg::BmpToJpeg, each writing beside
 * the BMP under ReplaceExtension, and merges their ConversionError texts into one. The name
 * helpers share BaseName; NumberedPictureName advances the caller's counter before formatting, so
 * the first picture gets 001.
 */
#include "picture/conversions.h"

#include <cstdio>

#include "base/path.h"
#include "picture/gif_writer.h"
#include "picture/myjepg.h"
#include "picture/picture_error.h"

namespace vigilaro {

namespace {

std::string BaseName(const Settings& s) {
    const std::string& name = s.pic_file_name;
    // A name of 4 characters or fewer gives an empty base: "pic.bmp" gives "pic", "a.bm" gives "".
    return name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
}

std::string Numbered(const std::string& base, uint32_t number, const char* extension) {
    char digits[16];
    // At least three digits, zero-padded: 7 gives "007", 1234 gives "1234"; 16 bytes hold any
    // uint32_t.
    std::snprintf(digits, sizeof digits, "%03ld", static_cast<long>(number));
    return base + digits + extension;
}

}  // namespace

std::string FileExtension(const std::string& path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    const size_t dot = ExtensionDot(path);
    if (dot == std::string::npos) {
        return path + "." + extension;
    }
    return path.substr(0, dot + 1) + extension;
}

bool ConvertPicture(const std::string& bmpPath, const Settings& s) {
    // Both conversions run even when the first fails; the reasons of both are kept.
    std::string errors;
    bool ok = true;
    if (s.pic_convert_gif && !BmpToGif(bmpPath, ReplaceExtension(bmpPath, "gif"))) {
        ok = false;
        errors = ConversionError();
    }
    myjepg work;
    if (s.pic_convert_jpg &&
        !work.BmpToJpeg(bmpPath, ReplaceExtension(bmpPath, "jpg"), s.pic_jpg_quality)) {
        ok = false;
        // A second failure's reason follows the first on a new line.
        errors += (errors.empty() ? "" : "\n") + ConversionError();
    }
    // Set even when empty, so after a full success ConversionError() reports nothing.
    SetConversionError(errors);
    return ok;
}

std::string NumberedPictureName(const Settings& s, uint32_t& counter) {
    return Numbered(BaseName(s), ++counter, ".bmp");
}

std::string LastPictureName(const Settings& s, uint32_t counter) {
    const char* extension = s.pic_convert_jpg ? ".jpg" : ".bmp";
    if (!s.pic_numbered) {
        return BaseName(s) + extension;
    }
    // Counter 0 (no numbered picture yet) falls back to 1, the name the first NumberedPictureName
    // call gives.
    return Numbered(BaseName(s), counter == 0 ? 1 : counter, extension);
}

}  // namespace vigilaro
