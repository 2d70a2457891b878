#pragma once
// Path helpers. On Linux only '/' separates the parts of a path: a '\' is an ordinary
// character of a file name, so "a\dup.jpg" and "b\dup.jpg" stay two different names.

#include <string>

namespace vigilaro {

// What follows the last '/' (the whole path when there is none).
std::string FileNamePart(const std::string& path);

// Position of the dot that starts the file name's extension, or npos when the file-name part
// has none.
size_t ExtensionDot(const std::string& path);

}  // namespace vigilaro
