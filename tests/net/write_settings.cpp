// write_settings FILE name=value...: writes a settings file with the defaults and the given
// fields, for the tests of the subcommands.

#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "settings/settings_file.h"

int main(int argc, char** argv) {
    using namespace vigilaro;
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_settings FILE name=value...\n");
        return 2;
    }
    Settings s;
    SettingsHost host;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const FieldInfo* f = eq == std::string::npos ? nullptr : FindField(arg.substr(0, eq));
        if (!f) {
            std::fprintf(stderr, "write_settings: no field %s\n", arg.c_str());
            return 2;
        }
        const std::string value = arg.substr(eq + 1);
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(s.*member)>;
                if constexpr (std::is_same_v<T, bool>) {
                    s.*member = value == "1";
                } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int16_t>) {
                    s.*member = static_cast<T>(std::stol(value));
                } else if constexpr (std::is_same_v<T, float>) {
                    s.*member = std::stof(value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    s.*member = value;
                }
            },
            f->member);
    }
    return SaveSettings(s, host, argv[1]) ? 0 : 1;
}
