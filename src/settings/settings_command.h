#pragma once
// `vigilaro settings [FILE]`: prints every field of a settings file and every key of the
// vigilaro.toml beside it, passwords masked.

#include <string>
#include <vector>

namespace vigilaro {

// Returns the process exit code.
// urlForDisplay hides passwords in the URLs vigilaro.toml holds.
int RunSettingsCommand(const std::vector<std::string>& args,
                       std::string (*urlForDisplay)(const std::string&));

}  // namespace vigilaro
