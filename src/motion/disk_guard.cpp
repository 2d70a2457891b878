/*
 * Keeps a floor of free space and an optional ceiling on the room the program's own pictures and
 * clips take, by deleting the oldest of them. OwnFilePatterns turns the settings' file names into
 * folder, stem, numbering and extension patterns, and IsOwnFile tests a path against them.
 * ListOwnFiles gathers matching regular files, oldest first. DiskGuard::Check probes each pattern
 * folder's free space, deletes old enough files on that folder's disk until the floor holds, then
 * trims the remaining list under the ceiling. low_ carries over between calls, so raiseLow is set
 * only when the floor first fails.
 */
#include "motion/disk_guard.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "base/log.h"
#include "settings/settings_record.h"

namespace vigilaro {

namespace fs = std::filesystem;

// f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize; for example
// 1000 blocks of 4096 bytes give 4,096,000 bytes.
std::optional<uint64_t> StatvfsProbe::FreeBytes(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return uint64_t{st.f_bavail} * uint64_t{st.f_frsize};
}

namespace {

// Any of these endings matches a picture pattern, whichever one the setting itself names.
const std::vector<std::string> kPictureExtensions = {".bmp", ".jpg", ".gif"};
const std::vector<std::string> kClipExtensions = {".avi", ".mp4"};

// As the detector and the main window number their files: the name without its last four
// characters, then the counter's digits and the extension.
void AddPattern(std::vector<OwnFilePattern>& out, const std::string& name, bool numbered,
                const std::vector<std::string>& extensions, const fs::path& work) {
    // A name of four characters or fewer leaves no stem, so it gives no pattern; this keeps the
    // stem non-empty.
    if (name.size() <= 4) {
        return;
    }
    // For example "pics/alarm.jpg" in work "/home/x" gives folder "/home/x/pics" and stem "alarm";
    // an absolute base ignores work.
    const std::string base = name.substr(0, name.size() - 4);
    std::error_code ec;
    const fs::path full = fs::absolute(work / base, ec).lexically_normal();
    // A name such as "pics/.bmp" leaves a base ending in a separator, which has no filename and is
    // skipped.
    if (ec || !full.has_filename() || full.filename().empty()) {
        return;
    }
    OwnFilePattern p;
    p.folder = full.parent_path().string();
    p.stem = full.filename().string();
    p.numbered = numbered;
    p.extensions = extensions;
    // A name of the user's own ending (not ".bmp") is written as it stands.
    const std::string ending = name.substr(name.size() - 4);
    // For example "alarm.png" adds ".png" to the picture endings.
    if (std::find(extensions.begin(), extensions.end(), ending) == extensions.end()) {
        p.extensions.push_back(ending);
    }
    out.push_back(std::move(p));
}

struct OwnFile {
    std::string path;
    uint64_t size = 0;
    fs::file_time_type written;
};

// The program's own files in the patterns' folders (regular files only, links not followed),
// oldest first.
std::vector<OwnFile> ListOwnFiles(const std::vector<OwnFilePattern>& patterns) {
    // Each folder is listed once, even when several patterns share it, so no file enters the list
    // twice.
    std::set<std::string> folders;
    for (const OwnFilePattern& p : patterns) {
        folders.insert(p.folder);
    }
    std::vector<OwnFile> files;
    for (const std::string& folder : folders) {
        std::error_code ec;
        // An error opening or advancing the listing ends that folder quietly; the files found up
        // to then are kept.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fileEc;
            // is_regular_file follows links, so a link to a regular file passes it; the is_symlink
            // test leaves such links out.
            if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc) ||
                !IsOwnFile(patterns, it->path().string())) {
                continue;
            }
            OwnFile f;
            f.path = it->path().string();
            f.size = it->file_size(fileEc);
            f.written = it->last_write_time(fileEc);
            // A file with any error on its entry is left out rather than counted with a zero size
            // or time.
            if (!fileEc) {
                files.push_back(std::move(f));
            }
        }
    }
    // Ties in write time are ordered by path, so the order of deletion does not depend on the
    // listing's order.
    std::sort(files.begin(), files.end(), [](const OwnFile& a, const OwnFile& b) {
        return a.written != b.written ? a.written < b.written : a.path < b.path;
    });
    return files;
}

// For example, with 60 seconds a file written 30 seconds ago is kept; a write time in the future
// is also kept.
bool OldEnough(const OwnFile& f, uint64_t seconds) {
    return fs::file_time_type::clock::now() - f.written >= std::chrono::seconds(seconds);
}

std::optional<dev_t> DeviceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}

// A failed removal, including a file already gone, is only logged; check.deleted takes paths in
// the order they were removed.
bool Delete(const OwnFile& f, DiskCheck& check, const char* why) {
    std::error_code ec;
    if (!fs::remove(f.path, ec)) {
        LogWarning(LogCategory::Motion, "disk guard: " + f.path + " could not be deleted");
        return false;
    }
    LogInfo(LogCategory::Motion, std::string("disk guard: ") + why + ", deleted " + f.path);
    check.deleted.push_back(f.path);
    return true;
}

}  // namespace

// ppm_pic_file is never treated as numbered.
std::vector<OwnFilePattern> OwnFilePatterns(const Settings& s, const std::string& workFolder) {
    const fs::path work(workFolder);
    std::vector<OwnFilePattern> out;
    AddPattern(out, s.md_pic_file, s.md_pic_numbered, kPictureExtensions, work);
    AddPattern(out, s.pic_file_name, s.pic_numbered, kPictureExtensions, work);
    AddPattern(out, s.ppm_pic_file, false, kPictureExtensions, work);
    AddPattern(out, s.md_avi_file, s.md_avi_numbered, kClipExtensions, work);
    AddPattern(out, s.avi_file_name, s.avi_numbered, kClipExtensions, work);
    return out;
}

// Folders are compared as strings, so path must be given in the same absolute, normalized form as
// the patterns. For example, with the numbered stem "alarm", "alarm0042.jpg" leaves ".jpg" and
// matches, while "alarm12.jpg" has too few digits. Endings are compared case-sensitively.
bool IsOwnFile(const std::vector<OwnFilePattern>& patterns, const std::string& path) {
    const fs::path p(path);
    const std::string folder = p.parent_path().string();
    const std::string name = p.filename().string();
    for (const OwnFilePattern& pattern : patterns) {
        if (pattern.folder != folder || name.compare(0, pattern.stem.size(), pattern.stem) != 0) {
            continue;
        }
        std::string rest = name.substr(pattern.stem.size());
        if (pattern.numbered) {
            size_t digits = 0;
            while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
                ++digits;
            }
            if (digits < 3) {
                continue;
            }
            rest.erase(0, digits);
        }
        if (std::find(pattern.extensions.begin(), pattern.extensions.end(), rest) !=
            pattern.extensions.end()) {
            return true;
        }
    }
    return false;
}

DiskCheck DiskGuard::Check(const Settings& s, const std::string& workFolder,
                           const DiskGuardLimits& limits) {
    DiskCheck check;
    // With no limits low_ is cleared, so a floor set later can raise "disk low" again.
    if (limits.freeMinBytes == 0 && limits.ownMaxBytes == 0) {
        low_ = false;
        return check;
    }
    const std::vector<OwnFilePattern> patterns = OwnFilePatterns(s, workFolder);
    std::vector<OwnFile> files;  // listed when a limit is passed
    bool listed = false;
    auto list = [&] {
        if (!listed) {
            files = ListOwnFiles(patterns);
            listed = true;
        }
    };
    bool held = true;
    if (limits.freeMinBytes > 0) {
        std::set<std::string> folders;
        for (const OwnFilePattern& p : patterns) {
            folders.insert(p.folder);
        }
        for (const std::string& folder : folders) {
            std::optional<uint64_t> free = probe_.FreeBytes(folder);
            // A folder whose free space cannot be read is neither deleted from nor reported low.
            if (!free || *free >= limits.freeMinBytes) {
                continue;
            }
            list();
            const std::optional<dev_t> device = DeviceOf(folder);
            // Files are tried oldest first, and free space is probed again after each deletion, so
            // the loop stops as soon as the floor is reached.
            for (auto it = files.begin(); it != files.end() && *free < limits.freeMinBytes;) {
                // Only files on this folder's disk make room on it.
                if (!OldEnough(*it, limits.keepNewerThanSeconds) || DeviceOf(it->path) != device ||
                    !Delete(*it, check, "free space low")) {
                    ++it;
                    continue;
                }
                // Deleted files leave the shared list, so later folders and the ceiling pass
                // neither count nor retry them.
                it = files.erase(it);
                free = probe_.FreeBytes(folder);
                if (!free) {
                    break;
                }
            }
            // With several low folders, lowFolder and lowFreeBytes describe the last one in sorted
            // order.
            if (free && *free < limits.freeMinBytes) {
                held = false;
                check.lowFolder = folder;
                check.lowFreeBytes = *free;
            }
        }
    }
    // The ceiling counts all listed files across folders. For example, a limit of 1000 with files
    // of 400, 400 and 400 deletes the oldest old enough file, leaving 800.
    if (limits.ownMaxBytes > 0) {
        list();
        uint64_t total = 0;
        for (const OwnFile& f : files) {
            total += f.size;
        }
        // Files kept for being too new or failing to delete still count, so total may stay over
        // the limit.
        for (auto it = files.begin(); it != files.end() && total > limits.ownMaxBytes;) {
            if (!OldEnough(*it, limits.keepNewerThanSeconds) ||
                !Delete(*it, check, "own files over their limit")) {
                ++it;
                continue;
            }
            total -= it->size;
            it = files.erase(it);
        }
    }
    // raiseLow is set on the change from held to not held only; later failing checks stay quiet
    // until one holds.
    if (!held && !low_) {
        check.raiseLow = true;
    }
    low_ = !held;
    return check;
}

}  // namespace vigilaro
