/*
 * Takes a regular file's stamp with stat, and compares a fresh stamp with an earlier one to tell
 * whether the file was left alone since.
 */
#include "base/file_stamp.h"

#include <sys/stat.h>

namespace vigilaro {

std::optional<FileStamp> StampOfFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds join into one count: 5 s and 20 ns give 5000000020.
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool FileUnchanged(const std::string& path, const FileStamp& before) {
    const auto now = StampOfFile(path);
    return now && *now == before;
}

}  // namespace vigilaro
