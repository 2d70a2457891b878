#pragma once
// Owner of a C stdio stream: closes it on every return path.

#include <cstdio>
#include <memory>

namespace vigilaro {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace vigilaro
