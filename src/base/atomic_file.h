#pragma once
// Writes a stored file of the program so that a crash or a full disk never loses the old one:
// the bytes go to a temporary file beside it, are flushed, and only then renamed over it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace vigilaro {

// A symbolic link at path is written through: its target is replaced and the link stays. A file
// the user made read-only (IsWriteProtected) is left as it is: false with errno EACCES. Stale
// temporary files of an earlier, killed write of the same file are removed first.
// FileAccess::OwnerOnly is for files that hold secrets: group and others lose every permission
// bit, also on an existing file.
enum class FileAccess { Keep, OwnerOnly };
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         FileAccess access = FileAccess::Keep);
bool WriteFileAtomically(const std::string& path, const std::string& text,
                         FileAccess access = FileAccess::Keep);

// The file a write through path reaches: symbolic links followed, relative targets taken from
// the link's folder; a link to a missing file gives the missing file's path. nullopt for a loop.
std::optional<std::string> ResolveLinks(const std::string& path);

// True when path names an existing file without any write permission bit, or one this process
// may not write. Root may write anything, so the permission bits are what tell us the user's wish.
bool IsWriteProtected(const std::string& path);

// Creates the temporary file for writing target: "<target>.tmpXXXXXX" in the same folder (so
// the rename stays on one file system), holding an exclusive lock for as long as it is open.
// tmpPath receives its name. An invalid descriptor on failure.
UniqueFd CreateTemporaryBeside(const std::string& target, std::string& tmpPath);

// Removes temporary files of our naming beside target that nobody holds locked and that are
// older than a minute: what a write killed part-way (kill -9, power loss) left behind. Files of
// other names, other owners or a live writer are never touched. Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::string& target);

// Writes all bytes to a file descriptor, resuming after short writes and interruptions.
bool WriteAllToFd(int fd, const void* data, size_t size);

// Permissions for a new file: 0666 less the process's umask, read without changing the umask
// (changing it, even briefly, would race with other threads creating files).
unsigned NewFileMode();

// True when something exists at path.
bool FileExists(const std::string& path);

// Reads a whole file; nullopt when it cannot be opened or read. Never reads more than the
// file holds (and at most maxBytes).
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path,
                                                  size_t maxBytes = SIZE_MAX);

// A file that another writer fills by its name (a camera's grab, a clip): it is written to a
// temporary file beside the file path reaches (links followed) and renamed over it only when
// complete, so an existing regular file is replaced whole, and anything else at path (a FIFO, a
// device, a folder) is neither written nor removed.
class ReplacementFile {
public:
    ReplacementFile() = default;
    // Removes the temporary file unless it was committed.
    ~ReplacementFile() { Discard(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Makes the (empty) temporary file, with the permissions of the file it replaces or of a new
    // file. False with Error() when path names anything but a regular file, or when no file can
    // be made beside it.
    bool Prepare(const std::string& path);
    const std::string& TemporaryPath() const { return tmp_; }
    // The file the rename replaces: path with its links followed.
    const std::string& Target() const { return target_; }
    // Renames the temporary file over the target. False with Error(); the temporary file is
    // removed then.
    bool Commit();
    void Discard();
    const std::string& Error() const { return error_; }

private:
    std::string tmp_;
    std::string target_;
    std::string error_;
};

}  // namespace vigilaro
