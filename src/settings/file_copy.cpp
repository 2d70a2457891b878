/*
 * Copies and keeps files under one process-wide mutex, so no two copies run at once.
 * CopyFileLocked streams the source into a temporary beside the destination and renames it over.
 * KeepCopyAs first tries a hard link and falls back to an exclusive copy only when that fails.
 * KeepDamagedFile looks for the first free ".damaged" name and hands it to KeepCopyAs.
 */
#include "settings/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/atomic_file.h"
#include "base/unique_fd.h"

namespace vigilaro {

namespace {

std::mutex& FileCopyLock() {
    static std::mutex lock;
    return lock;
}

// Copies in 64 KiB blocks until read returns 0; an interrupted read is retried, and any other read
// or write error ends the copy with false.
bool CopyContents(int in, int out) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteAllToFd(out, buf.data(), static_cast<size_t>(got))) {
            return false;
        }
    }
}

}  // namespace

bool CopyFileLocked(const std::string& source, const std::string& destination) {
    std::lock_guard guard(FileCopyLock());
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) {
        return false;
    }
    std::string tmp;
    UniqueFd out = CreateTemporaryBeside(destination, tmp);
    if (out.Get() < 0) {
        return false;
    }
    // Both the copy and the mode change must succeed before the rename, so the destination is
    // untouched until the whole file is in place.
    const bool ok = CopyContents(in.Get(), out.Get()) &&
                    ::fchmod(out.Get(), static_cast<mode_t>(NewFileMode())) == 0;
    // The result of close is checked because it can report a write that failed late; on any
    // failure the temporary is removed.
    if (!out.Close() || !ok || std::rename(tmp.c_str(), destination.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool KeepCopyAs(const std::string& source, const std::string& destination, size_t maxCopyBytes) {
    // A second name for the same bytes costs nothing and cannot fail half-way.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // An existing destination is never overwritten; errno stays EEXIST so that KeepDamagedFile
    // tries the next name.
    if (errno == EEXIST) {
        return false;
    }
    // Other file systems, or ones without hard links: a real copy, created exclusively.
    std::lock_guard guard(FileCopyLock());
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) {
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > maxCopyBytes) {
        errno = EFBIG;
        return false;
    }
    // O_EXCL makes the open fail if the destination appeared after the link attempt, so nothing is
    // replaced.
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
        return false;
    }
    if (!CopyContents(in.Get(), out.Get()) || ::fsync(out.Get()) != 0 || !out.Close()) {
        ::unlink(destination.c_str());
        return false;
    }
    return true;
}

std::string KeepDamagedFile(const std::string& target, size_t maxCopyBytes) {
    // Tries ".damaged", then ".damaged.1" up to ".damaged.999"; only EEXIST moves on to the next
    // name, and any other failure, EFBIG included, gives up at once.
    for (int n = 0; n < 1000; ++n) {
        std::string kept = target + ".damaged" + (n ? "." + std::to_string(n) : "");
        // A file too large to read is too large to copy: kept by a second name, or not replaced.
        if (KeepCopyAs(target, kept, maxCopyBytes)) {
            return kept;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

}  // namespace vigilaro
