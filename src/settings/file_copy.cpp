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
    std::string tmp = destination + ".tmpXXXXXX";
    UniqueFd out(::mkstemp(tmp.data()));
    if (out.Get() < 0) {
        return false;
    }
    const bool ok = CopyContents(in.Get(), out.Get()) &&
                    ::fchmod(out.Get(), static_cast<mode_t>(NewFileMode())) == 0;
    if (!out.Close() || !ok || std::rename(tmp.c_str(), destination.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace vigilaro
