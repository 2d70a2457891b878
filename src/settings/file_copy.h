#pragma once
// The program's one file copy. Copies never overlap: all of them take the same lock, so a
// network-camera thread and the detector cannot copy at the same time.

#include <cstddef>
#include <cstdint>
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

// Before a stored file of the program that loaded only in part is written anew, it is kept as
// "<target>.damaged" (or ".damaged.N" where such a copy exists: an earlier kept copy is never
// replaced), through KeepCopyAs. Returns the name it is kept under; empty when it could not be
// kept (then the caller leaves the file as it is).
std::string KeepDamagedFile(const std::string& target, size_t maxCopyBytes);

}  // namespace vigilaro
