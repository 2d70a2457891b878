#pragma once
// The signals that end the program the way Quit does: a service manager's stop (SIGTERM),
// Ctrl-C (SIGINT) and a closed terminal (SIGHUP). The desktop program and the script commands
// both handle all three, so none of them ends without its files written.

#include <csignal>

namespace vigilaro {

inline constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace vigilaro
