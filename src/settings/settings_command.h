#pragma once
// `vigilaro settings [FILE]`: prints every field of a settings file, passwords masked.

#include <string>
#include <vector>

namespace vigilaro {

// Returns the process exit code.
int RunSettingsCommand(const std::vector<std::string>& args);

}  // namespace vigilaro
