/*
 * Loads and saves the binary settings file. Each entry of SettingsFields is read or written in
 * table order through ByteReader and ByteWriter, dispatched on the type of the member it points
 * to. Loading stops at the first field the bytes cannot fill and reports in a LoadResult how far
 * it got; some fields also drive the SettingsHost as soon as they are read. Settings::fileMemory
 * links loading and saving: it holds the stored forms of the passwords read, so unchanged ones are
 * written back as read, and the identity of a file that loaded in part, so that file is kept aside
 * before it is overwritten.
 */
#include "settings/settings_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/log.h"
#include "platform/key_store.h"
#include "settings/byte_codec.h"
#include "settings/file_copy.h"
#include "settings/password_forms.h"

namespace vigilaro {

namespace {

SettingsFileMemory::StoredPassword& PasswordMemory(Settings& s, const FieldInfo& f) {
    // Fields 94 and 102 use slots 0 and 1; every other password field shares slot 2.
    return s.fileMemory.passwords[f.number == 94 ? 0 : f.number == 102 ? 1 : 2];
}

// Reads one field into the record; false when the bytes end first (the field keeps its value).
bool ReadField(ByteReader& in, const FieldInfo& f, Settings& s) {
    return std::visit(
        [&](auto member) -> bool {
            using T = std::remove_reference_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                return in.Flag(s.*member);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                return in.Int32(s.*member);
            } else if constexpr (std::is_same_v<T, int16_t>) {
                return in.Int16(s.*member);
            } else if constexpr (std::is_same_v<T, float>) {
                return in.Float32(s.*member);
            } else if constexpr (std::is_same_v<T, std::string>) {
                std::string text;
                if (!in.String(text)) {
                    return false;
                }
                if (f.kind == FieldKind::Password) {
                    // The dial-up and FTP passwords were once stored scrambled; the mail
                    // password in the clear. Only a protected form is worth keeping as it is.
                    const bool scrambled = f.number != 157;
                    const bool isProtected = IsProtectedForm(text);
                    std::string plain =
                        CutToLimit(PasswordFromStoredForm(text, scrambled), f.maxLength);
                    // An unprotected stored form is not remembered, so the next save writes that
                    // password protected.
                    PasswordMemory(s, f) = {plain, isProtected ? std::move(text) : std::string()};
                    s.*member = std::move(plain);
                    return true;
                }
                // Ordinary strings are cut to the field's maxLength as they are read.
                s.*member = CutToLimit(std::move(text), f.maxLength);
                return true;
            } else {
                // A fixed block reads exactly as many bytes as the member holds.
                return in.Bytes((s.*member).data(), (s.*member).size());
            }
        },
        f.member);
}

// The stored text of a password field: the form it was read from while the value is unchanged,
// else a newly protected form. When nothing can protect a changed password, the form read
// before is kept: the older password is better than none, and none is ever written in the clear.
std::string StoredPassword(Settings& s, const FieldInfo& f, const std::string& plain) {
    SettingsFileMemory::StoredPassword& memory = PasswordMemory(s, f);
    // An unchanged password is written back byte for byte as it was read or last protected,
    // without calling the key store again.
    if (!memory.stored.empty() && memory.plain == plain) {
        return memory.stored;
    }
    if (auto stored = ProtectedPasswordForm(plain)) {
        memory = {plain, *stored};
        return *stored;
    }
    LogWarning(LogCategory::Settings, "field " + std::to_string(f.number) + " (" + f.name +
                                          "): the changed password cannot be protected and is "
                                          "not saved; the one stored before is kept");
    // Empty when nothing protected was read before, so the field is then stored empty.
    return memory.stored;
}

void WriteField(ByteWriter& out, const FieldInfo& f, Settings& s) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                out.Flag(s.*member);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                out.Int32(s.*member);
            } else if constexpr (std::is_same_v<T, int16_t>) {
                out.Int16(s.*member);
            } else if constexpr (std::is_same_v<T, float>) {
                out.Float32(s.*member);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Cut the same way ReadField cut the remembered plain text, so an untouched
                // over-long password still matches it.
                const std::string text = CutToLimit(s.*member, f.maxLength);
                out.String(f.kind == FieldKind::Password ? StoredPassword(s, f, text) : text);
            } else {
                out.Bytes((s.*member).data(), (s.*member).size());
            }
        },
        f.member);
}

LoadResult ReadFields(Settings& s, SettingsHost* host, const uint8_t* data, size_t size,
                      int lastField) {
    LoadResult result;
    result.fileFound = true;
    result.fileSize = size;
    ByteReader in(data, size);
    WindowRect rect;
    for (const FieldInfo& f : SettingsFields()) {
        // The loop stops at lastField or at the first field the bytes cannot fill; that field and
        // every later one keep their values.
        if (f.number > lastField || !ReadField(in, f, s)) {
            break;
        }
        // Updated only after a field is read whole, so bytesUsed is where the last complete field
        // ends.
        result.fieldsRead = f.number;
        result.bytesUsed = in.Offset();
        // Without a host, as when the startup flags are read, only the values are read.
        if (!host) {
            continue;
        }
        switch (f.number) {
            case 89:
                // The switch state at exit is not restored; the startup option decides.
                host->SetTransferSwitch(s.start_transfer);
                break;
            case 190:
                // Once field 190 is read, if tr_ppm_on, tr_mail_on and tr_ftp_on are all off, the
                // switch that field 89 set is turned off again.
                if (!s.tr_ppm_on && !s.tr_mail_on && !s.tr_ftp_on) {
                    host->SetTransferSwitch(false);
                }
                break;
            case 197:
                rect = {s.view_main_left, s.view_main_top, s.view_main_right, s.view_main_bottom};
                // The rect always holds the read coordinates, but the window is moved only when
                // start_last_position is set.
                if (s.start_last_position) {
                    host->MoveMainWindow(rect);
                }
                break;
            case 199:
                host->SetEffectiveSaveToDisk(s.ipcam_save_to_disk);
                break;
            default:
                break;
        }
    }
    return result;
}

LoadResult ReadFile(Settings& s, SettingsHost* host, const std::string& path, int lastField) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A missing path, or one that is not a plain file, gives an empty result and leaves
        // fileMemory unchanged.
        return {};
    }
    const bool wholeLoad = lastField == kFieldCount;
    LoadResult result;
    // A file that is too large is refused without reading a byte, so every field keeps its value.
    if (static_cast<uint64_t>(st.st_size) > kMaxSettingsFileSize) {
        result.fileFound = true;
        result.refused = true;
        result.fileSize = static_cast<size_t>(st.st_size);
    } else {
        // The first three fields are flags: twelve bytes.
        const auto bytes = ReadWholeFile(path, wholeLoad ? kMaxSettingsFileSize : 12);
        if (!bytes) {
            return {};
        }
        result = ReadFields(s, host, bytes->data(), bytes->size(), lastField);
    }
    // Only a whole load records the damage and the file's device and inode; ReadStartupFlags
    // leaves fileMemory alone.
    if (wholeLoad) {
        s.fileMemory.damaged = result.Damaged();
        s.fileMemory.device = st.st_dev;
        s.fileMemory.inode = st.st_ino;
        if (result.Damaged()) {
            LogWarning(LogCategory::Settings, DescribeDamage(result, path));
        }
    }
    return result;
}

// Before a file that loaded only in part is replaced, it is kept under a name of its own; an
// earlier kept copy is never replaced.
bool KeepDamagedFile(Settings& s, const std::string& target) {
    struct stat st {};
    // Nothing is kept when the load was whole, when the file is gone, or when another file now
    // stands at target (its device or inode differs); only the very file that loaded in part is
    // kept.
    if (!s.fileMemory.damaged || ::stat(target.c_str(), &st) != 0 ||
        st.st_dev != s.fileMemory.device || st.st_ino != s.fileMemory.inode) {
        return true;
    }
    const std::string kept = vigilaro::KeepDamagedFile(target, kMaxSettingsFileSize);
    if (kept.empty()) {
        return false;
    }
    LogWarning(LogCategory::Settings,
               "the settings file that loaded only in part is kept as " + kept);
    // Cleared so that later saves in this session do not keep the rewritten file again.
    s.fileMemory.damaged = false;
    return true;
}

}  // namespace

LoadResult ReadStartupFlags(Settings& s, const std::string& path) {
    // 3 is the number of the last field read, the third of the leading flags.
    return ReadFile(s, nullptr, path, 3);
}

LoadResult LoadSettings(Settings& s, SettingsHost& host, const std::string& path) {
    return ReadFile(s, &host, path, kFieldCount);
}

LoadResult LoadSettingsFromBytes(Settings& s, SettingsHost& host, const uint8_t* data,
                                 size_t size) {
    // Works on memory only, so no stat is made and fileMemory's damage and file identity stay as
    // they were.
    return ReadFields(s, &host, data, size, kFieldCount);
}

std::vector<uint8_t> EncodeSettings(Settings& s, SettingsHost& host) {
    // Fields that record the program's state at the moment of writing.
    s.tr_switch_at_exit = host.TransferSwitch();
    s.view_preview_on_top = host.PreviewOnTopSwitch(s);
    s.md_running_at_exit = host.DetectorRunning();
    const WindowRect rect = host.MainWindowRect(s);
    s.view_main_left = rect.left;
    s.view_main_top = rect.top;
    s.view_main_right = rect.right;
    s.view_main_bottom = rect.bottom;
    host.SetEffectiveSaveToDisk(s.ipcam_save_to_disk);

    ByteWriter out;
    for (const FieldInfo& f : SettingsFields()) {
        WriteField(out, f, s);
    }
    return out.Data();
}

bool SaveSettings(Settings& s, SettingsHost& host, const std::string& path) {
    // Writes go to the file the links lead to, so a link stays a link.
    const std::optional<std::string> target = ResolveLinks(path);
    if (!target) {
        LogWarning(LogCategory::Settings,
                   path + " is a loop of links; the settings are not written");
        return false;
    }
    if (IsWriteProtected(*target)) {
        LogWarning(LogCategory::Settings,
                   path +
                       " is read-only, so it is left as it is and the settings of this session "
                       "are not written; make it writable to keep changes");
        return false;
    }
    const std::vector<uint8_t> bytes = EncodeSettings(s, host);
    // If the damaged file cannot be kept, nothing is written and the old file stays in place.
    if (!KeepDamagedFile(s, *target)) {
        LogWarning(LogCategory::Settings, "cannot keep a copy of the damaged " + path +
                                              "; it is left as it is and the settings are not "
                                              "written");
        return false;
    }
    if (!WriteFileAtomically(*target, bytes)) {
        LogWarning(LogCategory::Settings, "cannot write " + path + "; the previous file is kept");
        return false;
    }
    return true;
}

std::string DescribeDamage(const LoadResult& r, const std::string& path) {
    if (!r.Damaged()) {
        return {};
    }
    if (r.refused) {
        // kMaxSettingsFileSize >> 20 gives the limit in whole MiB.
        return path + " holds " + std::to_string(r.fileSize) +
               " bytes, more than a settings file can (" +
               std::to_string(kMaxSettingsFileSize >> 20) +
               " MiB); it is not read and every setting keeps its default.";
    }
    // Every field was read, but bytes remain after the last one.
    if (r.Complete()) {
        return path + " has " + std::to_string(r.fileSize - r.bytesUsed) +
               " bytes after field 199 that no field takes; the fields may be misread.";
    }
    // Indexed by fieldsRead; when no field was read this is the first entry of the table.
    const FieldInfo& f = SettingsFields()[static_cast<size_t>(r.fieldsRead)];
    const std::string where = std::to_string(f.number) + " (" + f.name + ")";
    const std::string rest = "; that field and the ones after it keep their defaults.";
    // Every byte was used, so the file ended exactly where the previous field ended.
    if (r.bytesUsed == r.fileSize) {
        return path + " ends before field " + where + rest;
    }
    // A field that is not a string or password can fail only by running out of bytes, so the file
    // ended inside it.
    if (f.kind != FieldKind::String && f.kind != FieldKind::Password) {
        return path + " ends inside field " + where + rest;
    }
    return path + " is damaged at field " + where + ", byte " + std::to_string(r.bytesUsed) +
           ": its length runs past the end of the file" + rest;
}

}  // namespace vigilaro
