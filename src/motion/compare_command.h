#pragma once
// `vigilaro compare START AKT [--mask FILE] [--pixel-diff N]`: the detector's comparison of two
// pictures from a shell.

#include <string>
#include <vector>

namespace vigilaro {

// Prints the changed percentage (-1 when no comparison can be made) and returns 0; 1 with a
// message when a file cannot be read; 2 on a usage error.
int RunCompareCommand(const std::vector<std::string>& args);

}  // namespace vigilaro
