// vigilaro settings [FILE]: prints what a settings file holds, field by field.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fourcc.h"
#include "base/log.h"
#include "platform/key_store.h"
#include "settings/settings_command.h"
#include "settings/settings_file.h"
#include "settings/toml_settings.h"

namespace vigilaro {

namespace {

// Puts a backslash before each quote and backslash, and turns control bytes and DEL into \xHH, so
// a newline prints as \x0A; bytes from 0x80 up pass unchanged.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The vigilaro.toml of the same folder, key by key; problems are printed, nothing is kept.
void PrintExtraSettings(const std::string& folder,
                        std::string (*urlForDisplay)(const std::string&)) {
    const std::string path =
        (folder.empty() ? std::string() : folder + "/") + kExtraSettingsFileName;
    ExtraSettings extra;
    // Logging is silenced while the file is read, because its problems are printed below from the
    // result; the nullptr call afterwards resets the sink.
    SetLogSink([](LogCategory, LogLevel, const std::string&) {});
    const ExtraLoadResult result = ReadExtraSettings(path, extra, false);
    SetLogSink(nullptr);
    if (!result.fileFound) {
        std::printf("%s: none, every key has its default\n", path.c_str());
        return;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), result.fileSize);
    for (const auto& [key, value] : DescribeExtraSettings(extra, urlForDisplay)) {
        std::printf("    %-32s %s\n", key.c_str(), value.c_str());
    }
    // The keys are printed even when the file is damaged; this line then says that the defaults
    // are used.
    if (result.damaged) {
        std::printf("%s: %s; the defaults are used\n", path.c_str(), result.damage.c_str());
    }
    for (const std::string& warning : result.warnings) {
        std::printf("%s: %s\n", path.c_str(), warning.c_str());
    }
}

}  // namespace

std::string FormatSettingsValue(const FieldInfo& f, const Settings& s) {
    return std::visit(
        [&](auto member) -> std::string {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            // The branch is chosen by the type of the member that f.member points to.
            const T& v = s.*member;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? "1" : "0";
            } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int16_t>) {
                // Fields 111 and 112 print as eight hex digits of the 32-bit pattern, so -1 shows
                // as 0xFFFFFFFF.
                if (f.number == 111 || f.number == 112) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(v));
                    return buf;
                }
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, float>) {
                char buf[32];
                // Seven significant digits, trailing zeros dropped: 0.1f prints as 0.1.
                std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
                return buf;
            } else if constexpr (std::is_same_v<T, std::string>) {
                // A password value is never printed, only whether one is set or that it cannot be
                // opened in this process.
                if (f.kind == FieldKind::Password) {
                    if (PasswordUnreadable(s, f)) {
                        return "(set, cannot be read here)";
                    }
                    return v.empty() ? "(empty)" : "******** (set)";
                }
                return Quoted(v);
            } else {
                // Eleven 32-bit values; the codec code is shown as its four characters too.
                std::string out;
                for (size_t i = 0; i < 11; ++i) {
                    // Bytes 4i to 4i+3 form word i, least significant first; the word at index 1,
                    // when nonzero, is also shown through FourCcText.
                    const uint32_t word = static_cast<uint32_t>(v[4 * i]) |
                                          static_cast<uint32_t>(v[4 * i + 1]) << 8 |
                                          static_cast<uint32_t>(v[4 * i + 2]) << 16 |
                                          static_cast<uint32_t>(v[4 * i + 3]) << 24;
                    out += (i ? " " : "") + std::to_string(word);
                    if (i == 1 && word != 0) {
                        out += " (" + FourCcText(word) + ")";
                    }
                }
                return out;
            }
        },
        f.member);
}

int RunSettingsCommand(const std::vector<std::string>& args,
                       std::string (*urlForDisplay)(const std::string&)) {
    // Exit code 2 for a wrong call, 1 when the file is missing, unreadable or refused, and 0 once
    // the fields are printed, damaged or not.
    if (args.size() > 1) {
        std::fprintf(stderr, "vigilaro settings: give at most one file\n");
        return 2;
    }
    const std::string path = args.empty() ? kSettingsFileName : args[0];
    struct stat st {};
    // A path that does not exist gets its own message; one that exists but cannot be loaded gets
    // the cannot-read message below.
    if (::stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "vigilaro settings: there is no settings file %s\n", path.c_str());
        return 1;
    }
    // A file of another working folder: passwords a service protected there open with that
    // folder's key, which lies beside the file.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // An empty parent path means the current folder.
    AlsoReadKeysOfFolder(folder.empty() ? "." : folder);
    // Start from the values the program holds before it reads the file.
    Settings s;
    SettingsHost host;
    // What is wrong with the file is printed below, once; the loader's own warning would repeat it.
    SetLogSink([](LogCategory, LogLevel, const std::string&) {});
    const LoadResult result = LoadSettings(s, host, path);
    SetLogSink(nullptr);
    if (!result.fileFound) {
        std::fprintf(stderr, "vigilaro settings: cannot read %s\n", path.c_str());
        return 1;
    }
    if (result.refused) {
        std::fprintf(stderr, "vigilaro settings: %s\n", DescribeDamage(result, path).c_str());
        return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), result.fileSize);
    for (const FieldInfo& f : SettingsFields()) {
        // fieldsRead is the number of the last field read, so a field up to it came from the file
        // and one after it holds the value of a fresh Settings, marked as default.
        const bool fromFile = f.number <= result.fieldsRead;
        std::printf("%3d %-24s %s%s\n", f.number, f.name, FormatSettingsValue(f, s).c_str(),
                    fromFile ? "" : "  (default)");
    }
    // A damaged file still has all its fields listed above before the damage is described.
    if (result.Damaged()) {
        std::printf("%s\n", DescribeDamage(result, path).c_str());
    }
    // The extra settings file is looked for in the folder of the given file.
    PrintExtraSettings(folder, urlForDisplay);
    return 0;
}

}  // namespace vigilaro
