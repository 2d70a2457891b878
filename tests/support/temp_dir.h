/*
 * Makes a private folder under the system temp directory with mkdtemp and hands out paths inside
 * it. On destruction it first returns to the working directory saved by Enter, then deletes the
 * whole folder tree. If mkdtemp fails, the path stays empty and the destructor removes nothing.
 * WriteFile and ReadFile move whole files as raw bytes.
 */
#pragma once
// A fresh folder for one test, removed afterwards; optionally the working directory meanwhile.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vigilaro::test {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vigilaro-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        // The old working directory comes back before removal, so the process is not left standing
        // inside the folder being deleted.
        if (!oldCwd_.empty()) {
            std::filesystem::current_path(oldCwd_);
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Enter() {
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }

private:
    std::string path_;
    std::filesystem::path oldCwd_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    // A missing or unreadable file leaves the stream failed, so the iterator range is empty and an
    // empty string comes back.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vigilaro::test
