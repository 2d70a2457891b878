/*
 * Holds the fixed table of subcommands and the lookup of one by name. The table is built once, on
 * the first call of Subcommands, as a function-local static, so every later call and every pointer
 * FindSubcommand returns refer to the same elements for the rest of the process. Each entry pairs
 * a name, a usage line and a summary with a run function that takes the remaining arguments; only
 * "record" sets withSound.
 */
#include "app/subcommands.h"

#include "motion/compare_command.h"
#include "net/net_commands.h"
#include "net/secret_mask.h"
#include "net/web_user_command.h"
#include "picture/convert_command.h"
#include "settings/settings_command.h"
#include "video/camera_subcommands.h"

namespace vigilaro {

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> commands = {
        {"settings", "[FILE]",
         "print every field of a settings file (default vglr.dat) and every key of the "
         "vigilaro.toml beside it, passwords masked",
         [](const std::vector<std::string>& args) {
             // The table's run field is a plain function pointer taking only the arguments, so
             // this captureless lambda binds UrlForDisplay as RunSettingsCommand's second argument
             // and still converts to that pointer.
             return RunSettingsCommand(args, UrlForDisplay);
         }},
        {"convert", "BMP [--jpg] [--gif] [--quality N] [--overlay]",
         "make the JPEG and/or GIF of a BMP picture as vglr.dat's picture settings say, or as "
         "the options say; --overlay first stamps the date, time and text into the BMP",
         RunConvertCommand},
        {"compare", "START AKT [--mask FILE] [--pixel-diff N]",
         "print the percentage of relevant pixels that differ between two BMP pictures as the "
         "motion detector counts them (-1 when they cannot be compared)",
         RunCompareCommand},
        {"snapshot", "[STREAM-URL] FILE",
         "take a picture as Take A Picture does (with the picture settings of vglr.dat) from the "
         "first video device, from the test camera with --test-camera, or from a stream camera "
         "(rtsp://...)",
         RunSnapshotCommand},
        {"record", "[STREAM-URL] FILE --seconds N",
         "record a clip as Start AVI Record does (at avi_fps, with the stored codec) for N "
         "seconds from the first video device, from the test camera with --test-camera, or from "
         "a stream camera",
         RunRecordCommand, true},
        {"ftp-upload", "FILE...",
         "log on to the FTP server of vglr.dat, change directory and upload the files",
         RunFtpUploadCommand},
        {"send-mail", "[FILE...]",
         "send the e-mail of vglr.dat to the addresses of email_to.dat, the files attached",
         RunSendMailCommand},
        {"web-user", "add|remove|token NAME | list",
         "manage the users of the web view (web_users.txt): add asks for the password (or reads "
         "one line of standard input), token prints a new API token",
         RunWebUserCommand},
    };
    // The vector is static and const, so the returned reference stays valid and its contents never
    // change.
    return commands;
}

// Linear search by exact, case-sensitive comparison with each name in table order; the first match
// wins, and an unknown or empty name, or "Settings" with a capital, gives nullptr.
const Subcommand* FindSubcommand(const std::string& name) {
    for (const Subcommand& c : Subcommands()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace vigilaro
