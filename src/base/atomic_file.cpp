#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include "base/unique_fd.h"

namespace vigilaro {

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
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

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

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    // Keep the permissions of an existing file; a new one gets the usual 0666 less the umask
    // (mkstemp alone would leave it at 0600).
    mode_t mode = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = static_cast<mode_t>(NewFileMode());
    }
    std::string tmp = path + ".tmpXXXXXX";
    UniqueFd fd(::mkstemp(tmp.data()));
    if (fd.Get() < 0) {
        return false;
    }
    const bool ok = WriteAllToFd(fd.Get(), bytes.data(), bytes.size()) && ::fsync(fd.Get()) == 0 &&
                    ::fchmod(fd.Get(), mode) == 0;
    if (!fd.Close() || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    return WriteFileAtomically(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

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

}  // namespace vigilaro
