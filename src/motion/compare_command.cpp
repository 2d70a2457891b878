/*
 * Parses the compare command's arguments, loads both BMP pictures, builds a mask from a file or
 * one covering the whole reference picture, and takes the pixel threshold from the option or the
 * folder's settings. It then prints the detector's changed percentage. Usage errors return 2,
 * unreadable files 1, each with a message on stderr.
 */
#include "motion/compare_command.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/atomic_file.h"
#include "motion/frame_compare.h"
#include "settings/settings_file.h"

namespace vigilaro {

namespace {

int UsageError(const std::string& message) {
    std::fprintf(stderr,
                 "vigilaro compare: %s\n"
                 "usage: vigilaro compare START AKT [--mask FILE] [--pixel-diff N]\n",
                 message.c_str());
    return 2;
}

int ReadError(const std::string& message) {
    std::fprintf(stderr, "vigilaro compare: %s\n", message.c_str());
    return 1;
}

// Only one to three decimal digits pass, so signs and spaces fail; "255" gives 255, "256" fails
// the limit, "1000" fails the length.
bool ParsePixelDiff(const std::string& text, int16_t& value) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int n = std::atoi(text.c_str());
    if (n > 255) {
        return false;
    }
    value = static_cast<int16_t>(n);
    return true;
}

// The detector's pixel threshold as vglr.dat in the working folder holds it (the default
// without one), so the command counts as the detector of this folder does.
int16_t PixelDiffOfTheSettings() {
    Settings settings;
    if (FileExists(kSettingsFileName)) {
        SettingsHost host;
        LoadSettings(settings, host, kSettingsFileName);
    }
    return settings.md_pixel_diff;
}

}  // namespace

int RunCompareCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string maskPath;
    std::optional<int16_t> pixelDiff;
    // Options may stand before, between or after the two files; a later --mask or --pixel-diff
    // replaces an earlier one.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--mask") {
            if (i + 1 >= args.size()) {
                return UsageError("--mask takes a mask file");
            }
            maskPath = args[++i];
        } else if (a == "--pixel-diff") {
            int16_t value = 0;
            if (i + 1 >= args.size() || !ParsePixelDiff(args[i + 1], value)) {
                return UsageError("--pixel-diff takes a number from 0 to 255");
            }
            pixelDiff = value;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    // The first file is the reference picture, the second the new one.
    if (files.size() != 2) {
        return UsageError("give the reference picture and the new picture");
    }
    const RawDib reference = LoadRawDib(files[0]);
    if (!reference) {
        return ReadError(files[0] + ": cannot be read as a BMP picture");
    }
    const RawDib newest = LoadRawDib(files[1]);
    if (!newest) {
        return ReadError(files[1] + ": cannot be read as a BMP picture");
    }
    Mask mask;
    if (!maskPath.empty()) {
        if (!ReadMaskFile(maskPath, std::nullopt, mask)) {
            return ReadError(maskPath + ": not a readable mask file");
        }
    } else {
        // Without a mask every pixel of the reference picture is relevant.
        const BitmapInfoHeader h = reference.Header();
        // Sizes must be positive and fit int16_t; a negative biHeight or a larger picture leaves
        // the mask empty.
        if (h.biWidth > 0 && h.biHeight > 0 && h.biWidth <= 32767 && h.biHeight <= 32767) {
            mask.width = static_cast<int16_t>(h.biWidth);
            mask.height = static_cast<int16_t>(h.biHeight);
            // One relevant byte per pixel: 640x480 gives 307200 ones.
            mask.bytes.assign(static_cast<size_t>(h.biWidth) * static_cast<size_t>(h.biHeight), 1);
        }
    }
    // The settings file is read only when no --pixel-diff was given.
    if (!pixelDiff) {
        pixelDiff = PixelDiffOfTheSettings();
    }
    std::printf("%.6f\n", static_cast<double>(CompareDibs(reference, newest, mask, *pixelDiff)));
    return 0;
}

}  // namespace vigilaro
