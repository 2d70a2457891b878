// vigilaro convert BMP [--jpg] [--gif] [--quality N] [--overlay]: the conversions of a taken
// picture, from a shell.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/conversions.h"
#include "picture/convert_command.h"
#include "picture/myjepg.h"
#include "picture/picture_error.h"
#include "picture/text_overlay.h"
#include "settings/settings_file.h"

namespace vigilaro {

namespace {

// Exit code 2 marks a command-line mistake; a failed run returns 1 instead.
int UsageError(const std::string& message) {
    std::fprintf(stderr,
                 "vigilaro convert: %s\n"
                 "usage: vigilaro convert BMP [--jpg] [--gif] [--quality N] [--overlay]\n",
                 message.c_str());
    return 2;
}

// Only one to three decimal digits pass, so atoi cannot overflow and signs are refused: "007"
// gives 7, "101" is refused. On failure quality is left untouched.
bool ParseQuality(const std::string& text, int16_t& quality) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int value = std::atoi(text.c_str());
    if (value > 100) {
        return false;
    }
    quality = static_cast<int16_t>(value);
    return true;
}

}  // namespace

int RunConvertCommand(const std::vector<std::string>& args) {
    std::string bmpPath;
    bool jpg = false;
    bool gif = false;
    bool overlay = false;
    bool qualityGiven = false;
    int16_t quality = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--jpg") {
            jpg = true;
        } else if (a == "--gif") {
            gif = true;
        } else if (a == "--overlay") {
            overlay = true;
        } else if (a == "--quality") {
            // A missing or bad value ends the command; on success ++i skips the consumed value.
            if (i + 1 >= args.size() || !ParseQuality(args[i + 1], quality)) {
                return UsageError("--quality takes a number from 0 to 100");
            }
            qualityGiven = true;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else if (bmpPath.empty()) {
            bmpPath = a;
        } else {
            return UsageError("give one BMP file");
        }
    }
    if (bmpPath.empty()) {
        return UsageError("give the BMP file to convert");
    }

    // The picture settings of the working folder, as the program would use them.
    Settings s;
    struct stat st {};
    // Without a settings file in the working folder the defaults of Settings apply.
    if (::stat(kSettingsFileName, &st) == 0) {
        SettingsHost host;
        LoadSettings(s, host, kSettingsFileName);
    }
    // Giving either flag replaces both of the settings' choices, so --jpg alone turns off a GIF
    // the settings ask for; with neither flag the settings decide.
    if (jpg || gif) {
        s.pic_convert_jpg = jpg;
        s.pic_convert_gif = gif;
    }
    if (qualityGiven) {
        s.pic_jpg_quality = quality;
    }
    // --overlay alone is enough to do.
    if (!s.pic_convert_jpg && !s.pic_convert_gif && !overlay) {
        return UsageError("nothing to do: the settings choose no conversion; give --jpg or --gif");
    }
    // Checked after the options, so usage mistakes are reported first.
    if (::stat(bmpPath.c_str(), &st) != 0) {
        std::fprintf(stderr, "vigilaro convert: there is no file %s\n", bmpPath.c_str());
        return 1;
    }

    int exitCode = 0;
    // The stamp comes first, so the conversions below read the stamped BMP.
    if (overlay) {
        // No texts to stamp is only a warning; the exit code stays 0.
        if (!OverlayWanted(s)) {
            std::fprintf(stderr,
                         "vigilaro convert: the settings choose no date, time or text to stamp\n");
        } else if (myjepg work; !work.OverlayFile(bmpPath, s)) {
            const std::string& why = ConversionError();
            std::fprintf(stderr, "vigilaro convert: cannot stamp the texts into %s%s%s\n",
                         bmpPath.c_str(), why.empty() ? "" : ": ", why.c_str());
            exitCode = 1;
        } else {
            std::printf("%s: texts stamped\n", bmpPath.c_str());
        }
    }
    // Conversions run even after a failed stamp; either failure gives exit code 1, and on success
    // the new files' paths are printed.
    if (s.pic_convert_jpg || s.pic_convert_gif) {
        if (!ConvertPicture(bmpPath, s)) {
            std::fprintf(stderr, "vigilaro convert: %s\n", ConversionError().c_str());
            exitCode = 1;
        } else {
            if (s.pic_convert_gif) {
                std::printf("%s\n", ReplaceExtension(bmpPath, "gif").c_str());
            }
            if (s.pic_convert_jpg) {
                std::printf("%s\n", ReplaceExtension(bmpPath, "jpg").c_str());
            }
        }
    }
    return exitCode;
}

}  // namespace vigilaro
