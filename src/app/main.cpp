// Entry of the vigilaro executable: global options, then a subcommand or the desktop program.

#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/subcommands.h"
#include "app/vigilaro_app.h"
#include "platform/qt_audio_input.h"
#include "video/capture_backend.h"

// The exit code is 2 for a bad command line, 1 when the working folder cannot be entered or no
// display is found, and 0 for help and version. Otherwise it is the code returned by the
// subcommand or the desktop program.
int main(int argc, char** argv) {
    using namespace vigilaro;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine cl = ParseCommandLine(args);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "vigilaro: %s (see vigilaro --help)\n", cl.error.c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (cl.version) {
        std::puts("Vigilaro 7.2");
        return 0;
    }
    // The working folder is entered before any subcommand or the program runs, so the relative
    // paths they use are taken from it.
    if (!cl.workdir.empty() && ::chdir(cl.workdir.c_str()) != 0) {
        std::fprintf(stderr, "vigilaro: cannot change into %s: %s\n", cl.workdir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The test driver is switched on before both paths below, so subcommands and the desktop
    // program both see it.
    if (cl.testCamera) {
        EnableTestCaptureDriver(true);
    }
    if (!cl.subcommand.empty()) {
        const Subcommand* command = FindSubcommand(cl.subcommand);
        if (!command->withSound) {
            return command->run(cl.subcommandArgs);
        }
        // Sound comes from Qt Multimedia, which needs the application object (no window).
        QCoreApplication app(argc, argv);
        // The provider is registered only for the length of the run. It is cleared before it and
        // the application object go out of scope.
        QtAudioInputProvider sound;
        SetAudioInputProvider(&sound);
        const int code = command->run(cl.subcommandArgs);
        SetAudioInputProvider(nullptr);
        return code;
    }
    // With --headless, Qt is sent to its offscreen platform. Without it, having none of the three
    // variables stops the start here with a hint, before Qt is started.
    if (cl.headless) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
               !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "vigilaro: no display found; start it with --headless, or under a virtual "
                     "display (xvfb-run vigilaro)\n");
        return 1;
    }
    return CVigilaroApp::InitInstance(argc, argv, cl);
}
