/*
 * Turns the argument list into a CommandLine and builds the usage text. Options are read until the
 * first known subcommand; every argument after it, options included, goes to that subcommand
 * untouched. The first unknown option or command, or a --workdir without a folder, stops parsing
 * with error set, and the fields read so far are kept.
 */
#include "app/command_line.h"

#include <cstdio>

#include "app/subcommands.h"

namespace vigilaro {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!cl.subcommand.empty()) {
            cl.subcommandArgs.push_back(a);
        } else if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (a == "--version") {
            cl.version = true;
        } else if (a == "--headless") {
            cl.headless = true;
        } else if (a == "--test-camera") {
            cl.testCamera = true;
        } else if (a == "--workdir" || a.starts_with("--workdir=")) {
            if (a.size() > 9) {
                cl.workdir = a.substr(10);
            } else if (i + 1 < args.size()) {
                cl.workdir = args[++i];
            }
            if (cl.workdir.empty()) {
                cl.error = "--workdir needs a folder";
                return cl;
            }
        } else if (a.starts_with("-")) {
            cl.error = "unknown option " + a;
            return cl;
        } else if (FindSubcommand(a)) {
            cl.subcommand = a;
        } else {
            cl.error = "unknown command " + a;
            return cl;
        }
    }
    return cl;
}

std::string UsageText() {
    std::string text =
        "Usage: vigilaro [--workdir DIR] [--headless] [--test-camera]\n"
        "       vigilaro [--workdir DIR] [--test-camera] COMMAND [ARGS]\n"
        "\n"
        "Vigilaro 7.2, a surveillance program for a local camera and network cameras.\n"
        "Without a command it starts the desktop program in the working folder, where it keeps\n"
        "vglr.dat and its other files.\n"
        "\n"
        "Options:\n"
        "  --workdir DIR   change into DIR first\n"
        "  --headless      run without a display (detector and transfers only)\n"
        "  --test-camera   list the built-in test camera beside the video devices (also\n"
        "                  VIGILARO_TEST_CAMERA=1, or a folder of pictures to replay)\n"
        "  --help          show this text\n"
        "  --version       show the version\n"
        "\n"
        "Commands:\n";
    // The name and usage fill a 28-character column; a longer one gets a line of its own, and the
    // summary starts on the next line, indented 28. Words are added while the line stays within 80
    // characters, and a word alone on a line is kept even if it is longer.
    constexpr size_t kIndent = 28;
    constexpr size_t kWidth = 80;
    for (const Subcommand& c : Subcommands()) {
        std::string line = std::string("  ") + c.name + " " + c.usage;
        if (line.size() < kIndent) {
            line.resize(kIndent, ' ');
        } else {
            text += line + "\n";
            line = std::string(kIndent, ' ');
        }
        // Word-wrap the summary into the right-hand column.
        const std::string summary = c.summary;
        size_t pos = 0;
        bool lineHasWords = false;
        while (pos < summary.size()) {
            size_t end = summary.find(' ', pos);
            if (end == std::string::npos) {
                end = summary.size();
            }
            const std::string word = summary.substr(pos, end - pos);
            if (lineHasWords && line.size() + 1 + word.size() > kWidth) {
                text += line + "\n";
                line = std::string(kIndent, ' ');
                lineHasWords = false;
            }
            line += (lineHasWords ? " " : "") + word;
            lineHasWords = true;
            // Two spaces in a row give an empty word, which still adds a single space.
            pos = end + 1;
        }
        text += line + "\n";
    }
    text +=
        "\n"
        "Encryption (vigilaro.toml in the working folder; the File-transfer sheet sets it too,\n"
        "and send-mail and ftp-upload use it as the program does):\n"
        "  [mail]     security = \"starttls\" (port 587), \"tls\" (port 465) or \"none\"\n"
        "  [ftp]      security = \"explicit\" (AUTH TLS), \"implicit\" (port 990) or \"none\"\n"
        "  A certificate no authority of the system vouches for (self-signed) is refused until\n"
        "  its SHA-256 fingerprint is listed in the table of the server ([mail], [ftp] or\n"
        "  [cameras] for https cameras):\n"
        "    trusted_fingerprints = [\"AB:CD:...\"]\n"
        "  A refusal logs the exact line to add; `openssl x509 -noout -fingerprint -sha256`\n"
        "  prints a certificate's fingerprint.\n";
    return text;
}

}  // namespace vigilaro
