#pragma once
// The application object: one running instance per user, the main window run as a modal
// dialog, and an orderly end however the program is stopped.

#include "app/command_line.h"

namespace vigilaro {

class CVigilaroApp {
public:
    // Returns the process exit code. A second instance ends at once with 1, after saying so on
    // stderr (and, on the desktop, bringing the running copy's window forward).
    static int InitInstance(int argc, char** argv, const CommandLine& commandLine);
};

}  // namespace vigilaro
