#include "app/subcommands.h"

namespace vigilaro {

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> commands = {
        {"settings", "[FILE]", "print every field of a settings file (default vglr.dat), passwords masked",
         RunSettingsCommand},
        {"convert", "BMP [--jpg] [--gif] [--quality N] [--overlay]",
         "convert a BMP picture to JPEG and/or GIF (picture settings of vglr.dat unless options "
         "override them); --overlay first stamps the chosen date, time and text into the BMP",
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
