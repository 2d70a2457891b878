/*
 * Splits paths on the last '/' only.
 */
#include "base/path.h"

namespace vigilaro {

std::string FileNamePart(const std::string& path) {
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

size_t ExtensionDot(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "a.b/c" has no extension, while "a/b.c"
    // gives 3.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string::npos;
    }
    return dot;
}

}  // namespace vigilaro
