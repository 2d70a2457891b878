#pragma once
// `vigilaro convert BMP [--jpg] [--gif] [--quality N] [--overlay]`.

#include <string>
#include <vector>

namespace vigilaro {

// Returns the process exit code.
int RunConvertCommand(const std::vector<std::string>& args);

}  // namespace vigilaro
