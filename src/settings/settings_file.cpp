#include "settings/settings_file.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "settings/byte_codec.h"
#include "settings/password_forms.h"

namespace vigilaro {

namespace {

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
                    // password in the clear.
                    const bool scrambled = f.number != 157;
                    text = PasswordFromStoredForm(text, scrambled);
                }
                s.*member = CutToLimit(std::move(text), f.maxLength);
                return true;
            } else {
                return in.Bytes((s.*member).data(), (s.*member).size());
            }
        },
        f.member);
}

void WriteField(ByteWriter& out, const FieldInfo& f, const Settings& s) {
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
                const std::string text = CutToLimit(s.*member, f.maxLength);
                out.String(f.kind == FieldKind::Password ? StoredPasswordForm(text) : text);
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
        if (f.number > lastField || !ReadField(in, f, s)) {
            break;
        }
        result.fieldsRead = f.number;
        result.bytesUsed = in.Offset();
        if (!host) {
            continue;
        }
        switch (f.number) {
            case 89:
                // The switch state at exit is not restored; the startup option decides.
                host->SetTransferSwitch(s.start_transfer);
                break;
            case 190:
                if (!s.tr_ppm_on && !s.tr_mail_on && !s.tr_ftp_on) {
                    host->SetTransferSwitch(false);
                }
                break;
            case 197:
                rect = {s.view_main_left, s.view_main_top, s.view_main_right, s.view_main_bottom};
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
    const auto bytes = ReadWholeFile(path);
    if (!bytes) {
        return {};
    }
    LoadResult result = ReadFields(s, host, bytes->data(), bytes->size(), lastField);
    if (result.fieldsRead < lastField) {
        LogWarning(LogCategory::Settings, path + " ends before field " +
                                              std::to_string(result.fieldsRead + 1) +
                                              "; the fields from there on keep their defaults");
    }
    return result;
}

}  // namespace

LoadResult ReadStartupFlags(Settings& s, const std::string& path) {
    return ReadFile(s, nullptr, path, 3);
}

LoadResult LoadSettings(Settings& s, SettingsHost& host, const std::string& path) {
    return ReadFile(s, &host, path, kFieldCount);
}

LoadResult LoadSettingsFromBytes(Settings& s, SettingsHost& host, const uint8_t* data,
                                 size_t size) {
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
    const std::vector<uint8_t> bytes = EncodeSettings(s, host);
    if (!WriteFileAtomically(path, bytes)) {
        LogWarning(LogCategory::Settings, "cannot write " + path + "; the previous file is kept");
        return false;
    }
    return true;
}

}  // namespace vigilaro
