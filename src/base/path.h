#pragma once
// Path helpers. Paths are split at the last '/' or '\', so names written on another system
// still give their file-name part.

#include <string>

namespace vigilaro {

// What follows the last '/' or '\' (the whole path when there is none).
std::string FileNamePart(const std::string& path);

// Position of the dot that starts the file name's extension, or npos when the file-name part
// has none.
size_t ExtensionDot(const std::string& path);

}  // namespace vigilaro
