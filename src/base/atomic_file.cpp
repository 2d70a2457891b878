/*
 * Writes files through a locked temporary file beside the target: the bytes are flushed, the final
 * mode is set, and the temporary is renamed over the target, so readers see either the whole old
 * file or the whole new one. Links are resolved first, so the rename lands on the file a link
 * names. Temporaries are named "<target>.tmp" plus six characters and stay locked while open.
 * RemoveStaleTemporaryFiles checks name, owner, age and lock before removing one. ReplacementFile
 * splits the same steps so that another writer can fill the temporary by its name between Prepare
 * and Commit.
 */
#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/unique_fd.h"

namespace vigilaro {

// Loops because write may store fewer bytes than asked. EINTR retries; any other error returns
// false with errno left set. A size of zero returns true without writing.
bool WriteAllToFd(int fd, const void* bytes, size_t size) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
// stat follows links, so a link to a missing file counts as missing.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Reads the mask once, in octal, from the "Umask:" line of /proc/self/status and caches the result
// for the process. Without the file or the line it assumes 022. For example, umask 027 gives 0640.
// A later umask change is not seen.
unsigned NewFileMode() {
    static const unsigned mode = [] {
        unsigned mask = 022;
        if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                    break;
                }
            }
            std::fclose(f);
        }
        return 0666u & ~mask;
    }();
    return mode;
}

namespace {

constexpr const char kTempInfix[] = ".tmp";
constexpr size_t kTempRandomChars = 6;  // mkstemp's XXXXXX
// A writer locks its temporary file right after creating it; a file this old that nobody holds
// is surely left over, whatever program version wrote it.
constexpr time_t kStaleAfterSeconds = 60;

// Returns the folder part of a path: "a/b" gives "a", "/b" gives "/", and "b" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Accepts exactly targetName, then ".tmp", then six ASCII letters or digits; for "conf.ini", that
// is "conf.ini.tmpA1b2C3". Other lengths, other characters and names that only share the prefix
// are rejected, so the cleaner never looks at them.
bool IsOurTemporaryName(const std::string& name, const std::string& targetName) {
    const std::string prefix = targetName + kTempInfix;
    if (name.size() != prefix.size() + kTempRandomChars || name.compare(0, prefix.size(), prefix)) {
        return false;
    }
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
}

// Lets unique_ptr close the directory stream on every return path.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// Follows at most 40 links. A relative link target is joined to the link's folder, so "/etc/x"
// pointing to "y" gives "/etc/y". The first path that is not a link, or does not exist, is
// returned. A failing readlink, or a target that fills PATH_MAX bytes, gives nullopt.
std::optional<std::string> ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<size_t>(n));
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    return std::nullopt;  // a loop of links
}

// A missing file is not protected. The access check uses the effective ids (AT_EACCESS), and both
// checks follow links.
bool IsWriteProtected(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    return (st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

// mkostemp replaces the six X's and opens with O_CLOEXEC, so child processes do not inherit the
// descriptor. When the lock cannot be taken at once, the new file is removed and an invalid
// descriptor is returned, so no temporary file exists unlocked on return.
UniqueFd CreateTemporaryBeside(const std::string& target, std::string& tmpPath) {
    tmpPath = target + kTempInfix + std::string(kTempRandomChars, 'X');
    UniqueFd fd(::mkostemp(tmpPath.data(), O_CLOEXEC));
    if (fd.Get() >= 0 && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlink(tmpPath.c_str());
        fd.Reset();
    }
    return fd;
}

// When the target has no slash, rfind gives npos, and npos plus one wraps to 0, so the whole name
// is used. A folder that cannot be opened counts as nothing removed.
int RemoveStaleTemporaryFiles(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string targetName = target.substr(target.rfind('/') + 1);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return 0;
    }
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!IsOurTemporaryName(name, targetName)) {
            continue;
        }
        const std::string candidate = folder + "/" + name;
        // O_NOFOLLOW skips links, and O_NONBLOCK keeps a FIFO with a matching name from blocking
        // the open. Only regular files owned by this user and at least 60 seconds old pass the
        // check.
        UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || now - st.st_mtime < kStaleAfterSeconds) {
            continue;
        }
        // A writer still at work holds the lock; one that was killed released it.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        struct stat current {};
        // Remove only the file we checked, not one put in its place meanwhile.
        if (::lstat(candidate.c_str(), &current) == 0 && current.st_ino == st.st_ino &&
            current.st_dev == st.st_dev && ::unlink(candidate.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

// Steps in order: resolve links, refuse a write-protected target, pick the mode, clear stale
// temporaries, write, fsync, fchmod, close, rename. The fsync comes before the rename, so after a
// crash the target holds either the old contents or the complete new ones. Any failure returns
// false with errno from the failing step.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         FileAccess access) {
    // Through a link to the file it names: replacing the link itself would cut the user's link.
    const std::optional<std::string> target = ResolveLinks(path);
    if (!target) {
        errno = ELOOP;
        return false;
    }
    if (IsWriteProtected(*target)) {
        errno = EACCES;
        return false;
    }
    // Keep the permissions of an existing file; a new one gets the usual 0666 less the umask
    // (mkstemp alone would leave it at 0600).
    mode_t mode = 0;
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = static_cast<mode_t>(NewFileMode());
    }
    // OwnerOnly keeps only the special bits and the owner bits: 0644 becomes 0600.
    if (access == FileAccess::OwnerOnly) {
        mode &= 07700;
    }
    RemoveStaleTemporaryFiles(*target);
    std::string tmp;
    UniqueFd fd = CreateTemporaryBeside(*target, tmp);
    if (fd.Get() < 0) {
        return false;
    }
    const bool ok = WriteAllToFd(fd.Get(), bytes.data(), bytes.size()) && ::fsync(fd.Get()) == 0 &&
                    ::fchmod(fd.Get(), mode) == 0;
    // Closing releases the lock; the fresh modification time still keeps cleaners away.
    if (!fd.Close() || !ok || std::rename(tmp.c_str(), target->c_str()) != 0) {
        // errno is saved because unlink may overwrite it.
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

// Passes the string's bytes as a view without copying them. The string's length is used, so
// embedded zero bytes are written too.
bool WriteFileAtomically(const std::string& path, const std::string& text, FileAccess access) {
    return WriteFileAtomically(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        access);
}

// The reserve is capped at maxBytes, so a large size reported by fstat allocates no more than will
// be read. Reading stops at end of file or at maxBytes, so a file that grows is cut there. Files
// that are not regular give nullopt.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, size_t maxBytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    data.reserve(std::min(static_cast<size_t>(st.st_size), maxBytes));
    uint8_t buf[65536];
    while (data.size() < maxBytes) {
        const ssize_t n = ::read(fd.Get(), buf, std::min(sizeof buf, maxBytes - data.size()));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

// Discards any temporary from an earlier Prepare, so one object can be reused. A missing target is
// allowed and gets the new-file mode. The mode is set now, on the empty temporary, because the
// other writer then fills it only by name.
bool ReplacementFile::Prepare(const std::string& path) {
    Discard();
    error_.clear();
    const std::optional<std::string> target = ResolveLinks(path);
    if (!target) {
        error_ = path + ": " + std::strerror(ELOOP);
        return false;
    }
    target_ = *target;
    mode_t mode = static_cast<mode_t>(NewFileMode());
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error_ = path + " is not a regular file; it is left as it is";
            return false;
        }
        mode = st.st_mode & 07777;
    }
    RemoveStaleTemporaryFiles(target_);
    std::string tmp;
    UniqueFd fd = CreateTemporaryBeside(target_, tmp);
    // errno is taken before unlink can change it. A temporary that was made but could not be given
    // its mode is removed.
    if (fd.Get() < 0 || ::fchmod(fd.Get(), mode) != 0) {
        const int err = errno;
        if (fd.Get() >= 0) {
            ::unlink(tmp.c_str());
        }
        error_ = "cannot create a file beside " + target_ + ": " + std::strerror(err);
        return false;
    }
    tmp_ = tmp;
    return true;
}

// Without a prepared temporary, returns false and leaves error_ unchanged. On success tmp_ is
// cleared, so neither Discard nor the destructor removes the committed file.
bool ReplacementFile::Commit() {
    if (tmp_.empty()) {
        return false;
    }
    if (std::rename(tmp_.c_str(), target_.c_str()) != 0) {
        error_ = "cannot rename " + tmp_ + " to " + target_ + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    tmp_.clear();
    return true;
}

// Calling it again does nothing, because tmp_ is cleared after the unlink.
void ReplacementFile::Discard() {
    if (!tmp_.empty()) {
        ::unlink(tmp_.c_str());
        tmp_.clear();
    }
}

}  // namespace vigilaro
