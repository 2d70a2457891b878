#pragma once
// vglr.dat: the 199 fields of the settings record in file order, little-endian, no header.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings_record.h"

namespace vigilaro {

inline constexpr const char* kSettingsFileName = "vglr.dat";

struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The program state outside the record that loading and saving read or set: the Activate File
// Transfer switch (and transfer_on with it), the Preview On Top switch, the detector-running
// state, the main window's rectangle and the IP cameras' effective save-to-disk flag. The
// defaults keep that state here, for callers without windows (tests, subcommands).
class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    virtual void SetTransferSwitch(bool on) { transferSwitch_ = on; }
    virtual bool TransferSwitch() const { return transferSwitch_; }
    virtual bool PreviewOnTopSwitch(const Settings& s) const { return s.view_preview_on_top; }
    virtual bool DetectorRunning() const { return false; }
    virtual WindowRect MainWindowRect(const Settings& s) const {
        return {s.view_main_left, s.view_main_top, s.view_main_right, s.view_main_bottom};
    }
    virtual void MoveMainWindow(const WindowRect&) {}
    virtual void SetEffectiveSaveToDisk(bool on) { saveToDisk_ = on; }

    bool EffectiveSaveToDisk() const { return saveToDisk_; }

private:
    bool transferSwitch_ = false;
    bool saveToDisk_ = false;
};

// A settings file larger than this is refused unread: no real one comes near it, and reading a
// file larger than memory would end the program.
inline constexpr size_t kMaxSettingsFileSize = 16u << 20;

struct LoadResult {
    bool fileFound = false;  // the file existed and could be opened
    int fieldsRead = 0;      // 199 when the file was complete
    size_t bytesUsed = 0;    // bytes of the file taken by those fields
    size_t fileSize = 0;
    bool refused = false;  // larger than kMaxSettingsFileSize: not read
    bool Complete() const { return fieldsRead == kFieldCount; }
    // Refused, ended or damaged before field 199, or followed by bytes no field takes.
    bool Damaged() const {
        return fileFound && fileSize > 0 && (refused || !Complete() || bytesUsed < fileSize);
    }
};

// What is wrong with a loaded file, naming the field where the damage is; empty when nothing is.
std::string DescribeDamage(const LoadResult& result, const std::string& path);

// Fields 1 to 3 only.
LoadResult ReadStartupFlags(Settings& s, const std::string& path = kSettingsFileName);
// A file that loads only in part is reported (DescribeDamage) and remembered in the record, so
// that the next save keeps it beside the new one.
LoadResult LoadSettings(Settings& s, SettingsHost& host,
                        const std::string& path = kSettingsFileName);
// Same as LoadSettings over bytes already in memory.
LoadResult LoadSettingsFromBytes(Settings& s, SettingsHost& host, const uint8_t* data, size_t size);

// The bytes SaveSettings writes.
std::vector<uint8_t> EncodeSettings(Settings& s, SettingsHost& host);
// Writes a temporary file and renames it over the old one; false (old file intact) on failure.
// A link is written through to its target; a read-only file is left as it is (the user protected
// it); a file that loaded only in part is first kept as "<file>.damaged" (or ".damaged.N").
bool SaveSettings(Settings& s, SettingsHost& host, const std::string& path = kSettingsFileName);

// True when the loaded file holds a password for this field that no key reachable here opens
// (it then reads as empty, and a save keeps its stored form).
bool PasswordUnreadable(const Settings& s, const FieldInfo& f);

}  // namespace vigilaro

namespace vigilaro {
// One field's value as `vigilaro settings` shows it; passwords are masked.
std::string FormatSettingsValue(const FieldInfo& field, const Settings& s);
}  // namespace vigilaro
