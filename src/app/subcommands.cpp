#include "app/subcommands.h"

namespace vigilaro {

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> commands = {
        {"settings", "[FILE]", "print every field of a settings file (default vglr.dat), passwords masked",
         RunSettingsCommand},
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
