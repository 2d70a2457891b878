#pragma once
// The program's one file copy. Copies never overlap: all of them take the same lock, so a
// network-camera thread and the detector cannot copy at the same time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vigilaro {

// May run on any thread. True when both files could be opened and the whole source was copied.
// The destination is written under a temporary name and renamed, so a failed copy leaves an
// existing destination as it was.
bool CopyFileLocked(const std::string& source, const std::string& destination);

// Keeps the file at source also under the name destination (a hard link where the file system
// allows, else a copy readable by the owner only, made only up to maxCopyBytes). Never replaces
// anything: false, with errno EEXIST, when destination exists.
bool KeepCopyAs(const std::string& source, const std::string& destination,
                size_t maxCopyBytes = SIZE_MAX);

// Keeps a damaged file before the program replaces it: as "<path>.damaged", or ".damaged.1",
// ".damaged.2" ... when earlier copies hold those names (they are never replaced). The name it
// got, or nullopt (errno set) when it could not be kept.
std::optional<std::string> KeepDamagedCopy(const std::string& path, size_t maxCopyBytes = SIZE_MAX);

}  // namespace vigilaro
