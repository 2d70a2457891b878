#pragma once
// Owns a POSIX file descriptor (file, socket, pipe) and closes it on every path.

#include <unistd.h>

#include <utility>

namespace vigilaro {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        Close();
        fd_ = fd;
    }
    // Closes now; false when close reported an error (for written files: data may be lost).
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const bool ok = ::close(std::exchange(fd_, -1)) == 0;
        return ok;
    }

private:
    int fd_ = -1;
};

}  // namespace vigilaro
