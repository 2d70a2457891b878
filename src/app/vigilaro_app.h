#pragma once
// The application object: one running instance per user, the main window run as a modal
// dialog, and an orderly end however the program is stopped.

#include "app/command_line.h"

namespace vigilaro {

class CVigilaroApp {
public:
    // Returns the process exit code. A second instance ends at once, silently, with 0.
    static int InitInstance(int argc, char** argv, const CommandLine& commandLine);
};

}  // namespace vigilaro
