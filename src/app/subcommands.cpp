#include "app/subcommands.h"

namespace vigilaro {

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> commands = {
        {"settings", "[FILE]", "print every field of a settings file (default vglr.dat), passwords masked",
         RunSettingsCommand},
        {"convert", "BMP [--jpg] [--gif] [--quality N] [--overlay]",
         "make the JPEG and/or GIF of a BMP picture as vglr.dat's picture settings say, or as "
         "the options say; --overlay first stamps the date, time and text into the BMP",
         RunConvertCommand},
    };
    return commands;
}

const Subcommand* FindSubcommand(const std::string& name) {
    for (const Subcommand& c : Subcommands()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace vigilaro
