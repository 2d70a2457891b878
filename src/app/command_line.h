#pragma once
// The program's command line: global options, then an optional subcommand with its arguments.

#include <string>
#include <vector>

namespace vigilaro {

struct CommandLine {
    std::string workdir;      // --workdir DIR
    bool headless = false;    // --headless
    bool testCamera = false;  // --test-camera
    bool help = false;        // --help / -h
    bool version = false;     // --version
    std::string subcommand;   // empty: start the desktop program
    std::vector<std::string> subcommandArgs;
    std::string error;  // set when the command line is not understood
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace vigilaro
