#pragma once
// The disk guard: keeps a floor of free space on the disks the program writes its pictures and
// clips to, and optionally a ceiling for the room those files take, by deleting the oldest of
// them. It deletes only names the program writes (detection pictures and clips, pictures and
// clips of the main window's buttons, the permanent picture), derived from the settings' file
// names and numbering, never any other file. "Disk low" is raised once when the floor cannot
// be held, and again only after it held. Main thread only; a check is a statvfs per folder, and
// a folder listing only when a limit is passed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vigilaro {

struct Settings;

// Free space as the program sees it; tests put a probe of their own in place.
class FreeSpaceProbe {
public:
    virtual ~FreeSpaceProbe() = default;
    // Bytes an unprivileged user may still write on the file system holding folder; nullopt
    // when it cannot be told.
    virtual std::optional<uint64_t> FreeBytes(const std::string& folder) = 0;
};

// statvfs.
class StatvfsProbe : public FreeSpaceProbe {
public:
    std::optional<uint64_t> FreeBytes(const std::string& folder) override;
};

// One kind of file the program writes: "<folder>/<stem><number><extension>" when numbered
// (three or more digits), else "<folder>/<stem><extension>".
struct OwnFilePattern {
    std::string folder;  // absolute
    std::string stem;    // never empty
    bool numbered = false;
    std::vector<std::string> extensions;
};

// The patterns of the settings' file names; relative names are in workFolder.
std::vector<OwnFilePattern> OwnFilePatterns(const Settings& s, const std::string& workFolder);
// True when the file's name is one of the patterns'.
bool IsOwnFile(const std::vector<OwnFilePattern>& patterns, const std::string& path);

struct DiskGuardLimits {
    uint64_t freeMinBytes = 0;  // 0: no floor
    uint64_t ownMaxBytes = 0;   // 0: no ceiling
    // Files written more recently are kept: a clip may still be written, a picture be sent.
    uint64_t keepNewerThanSeconds = 60;
};

struct DiskCheck {
    std::vector<std::string> deleted;  // oldest first
    // The floor could not be held: raise "disk low" (only once until it holds again).
    bool raiseLow = false;
    std::string lowFolder;
    uint64_t lowFreeBytes = 0;
};

class DiskGuard {
public:
    explicit DiskGuard(FreeSpaceProbe& probe) : probe_(probe) {}
    DiskCheck Check(const Settings& s, const std::string& workFolder,
                    const DiskGuardLimits& limits);
    bool Low() const { return low_; }

private:
    FreeSpaceProbe& probe_;
    bool low_ = false;
};

}  // namespace vigilaro
