#pragma once
// Subcommands of the vigilaro executable: thin calls of the same code the program uses, for
// scripts and for checking the engines from a shell. They run without a window system.

#include <string>
#include <vector>

namespace vigilaro {

struct Subcommand {
    const char* name;
    const char* usage;    // arguments after the name, e.g. "[FILE]"
    const char* summary;  // one line for --help
    // Returns the process exit code; messages go to standard output and standard error.
    int (*run)(const std::vector<std::string>& args);
    // Records sound: the audio input needs Qt's application object.
    bool withSound = false;
};

const std::vector<Subcommand>& Subcommands();
const Subcommand* FindSubcommand(const std::string& name);

}  // namespace vigilaro
