#pragma once
// Writes a stored file of the program so that a crash or a full disk never loses the old one:
// the bytes go to a temporary file beside it, are flushed, and only then renamed over it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vigilaro {

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);
bool WriteFileAtomically(const std::string& path, const std::string& text);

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

}  // namespace vigilaro
