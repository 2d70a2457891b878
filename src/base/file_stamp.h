#pragma once
// What a file looked like at one moment: which file it was, its size and its modification
// time. A file is deleted after sending only when it still looks as it did before it was read,
// so a picture that grew or was replaced meanwhile is kept for the next run.

#include <cstdint>
#include <optional>
#include <string>

namespace vigilaro {

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at path (symbolic links followed); nullopt when it cannot be
// read or is not a regular file.
std::optional<FileStamp> StampOfFile(const std::string& path);

// True when the file at path still has the stamp taken before.
bool FileUnchanged(const std::string& path, const FileStamp& before);

}  // namespace vigilaro
