/*
 * Turns a camera's chosen capture format and control values into "key=value" text and back, and
 * moves that text between the device and a per-device file. RememberCameraSettings reads the
 * backend, FormatCameraMemory renders the text and WriteCameraMemory stores it atomically.
 * RestoreCameraSettings runs the other way: ReadCameraMemory and ParseCameraMemory rebuild a
 * CameraMemory, and only values that differ from the device's are set. A file that is too large,
 * holds a NUL byte or fails to parse is handed to KeepDamaged, and the device keeps its own
 * settings.
 */
#include "video/camera_memory.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "settings/file_copy.h"

namespace vigilaro {

namespace {

// A memory file is a few dozen lines; anything far larger is not one.
constexpr size_t kMaxMemoryBytes = 64 * 1024;
// sizeof kControlKey - 1 is this prefix's length without the terminating NUL, 8 characters, and is
// used to cut the id off the key.
constexpr char kControlKey[] = "control.";

// True only when the whole text is a number of type T: from_chars must report no error and consume
// every character. So "12x", "-1" for an unsigned T, and a value beyond T's range all fail, and
// empty text is refused outright.
template <typename T>
bool WholeNumber(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Strips spaces, tabs and carriage returns at both ends, so lines of a CRLF file parse like LF
// ones. All-blank text gives an empty string. For example, "  width = 640\r" becomes "width =
// 640".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A damaged file is set aside under a name of its own, so the user can still look at it and the
// next start does not read it again.
void KeepDamaged(const std::string& path) {
    // The original is removed and the warning logged only when a copy was made; otherwise the file
    // stays where it is.
    if (const auto kept = KeepDamagedCopy(path, kMaxMemoryBytes + 1)) {
        std::remove(path.c_str());
        LogWarning(LogCategory::Video,
                   path + " is damaged: kept as " + *kept + "; the camera keeps its own settings");
    }
}

}  // namespace

// The u < 0x80 test keeps bytes above ASCII out even where the locale's isalnum accepts them, so
// each byte of a multi-byte character becomes its own '_'. For example, "Integrated Camera (1)"
// gives "camera_Integrated_Camera__1_.ini".
std::string CameraMemoryFile(const std::string& deviceName) {
    std::string name = deviceName;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) && u < 0x80) && c != '-' && c != '.') {
            c = '_';
        }
    }
    return "camera_" + name + ".ini";
}

// The three format lines appear only when a format is kept. Controls follow in ascending id order,
// because they come from a std::map.
std::string FormatCameraMemory(const CameraMemory& memory) {
    std::ostringstream out;
    if (memory.format) {
        out << "format=" << memory.format->format << "\n"
            << "width=" << memory.format->width << "\n"
            << "height=" << memory.format->height << "\n";
    }
    for (const auto& [id, value] : memory.controls) {
        out << kControlKey << id << "=" << value << "\n";
    }
    return out.str();
}

// Everything is built in locals and assigned only at the end, so any failing line leaves memory
// unchanged. Each line is split at its first '=', so a format value may itself contain '='. A
// repeated key keeps its last value.
bool ParseCameraMemory(const std::string& text, CameraMemory& memory) {
    CameraMemory read;
    std::optional<std::string> format;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        uint32_t number = 0;
        if (key == "format") {
            format = value;
        } else if (key == "width" || key == "height") {
            // Zero, or anything that is not a plain unsigned 32-bit number, fails the whole parse.
            if (!WholeNumber(value, number) || number == 0) {
                return false;
            }
            (key == "width" ? width : height) = number;
        } else if (key.rfind(kControlKey, 0) == 0) {
            int32_t controlValue = 0;
            // The id after the prefix must be a uint32 and the value an int32. For example,
            // "control.9963776=128" stores controls[9963776] = 128.
            if (!WholeNumber(key.substr(sizeof kControlKey - 1), number) ||
                !WholeNumber(value, controlValue)) {
                return false;
            }
            read.controls[number] = controlValue;
        }
        // Keys of later versions are passed over.
    }
    // Format, width and height come as a set. Any one of them without the other two fails the
    // parse; none of them leaves format empty.
    if (format || width || height) {
        if (!format || !width || !height) {
            return false;
        }
        read.format = CaptureFormatChoice{*format, *width, *height};
    }
    memory = std::move(read);
    return true;
}

// A missing file gives nullopt with no warning. Reading one byte past the limit lets an oversized
// file be recognised by its size. When the read itself fails, the file is left in place.
std::optional<CameraMemory> ReadCameraMemory(const std::string& path) {
    if (!FileExists(path)) {
        return std::nullopt;
    }
    const auto bytes = ReadWholeFile(path, kMaxMemoryBytes + 1);
    CameraMemory memory;
    if (!bytes || bytes->size() > kMaxMemoryBytes ||
        std::find(bytes->begin(), bytes->end(), uint8_t{0}) != bytes->end() ||
        !ParseCameraMemory(std::string(bytes->begin(), bytes->end()), memory)) {
        if (bytes) {
            KeepDamaged(path);
        }
        return std::nullopt;
    }
    return memory;
}

bool WriteCameraMemory(const std::string& path, const CameraMemory& memory) {
    if (!WriteFileAtomically(path, FormatCameraMemory(memory))) {
        LogWarning(LogCategory::Video, "cannot write " + path);
        return false;
    }
    return true;
}

bool RememberCameraSettings(CaptureBackend& backend, const std::string& deviceName) {
    CameraMemory memory;
    const CaptureFormatChoice current = backend.CurrentFormat();
    // A format with zero width or height is not kept, so the file then holds controls only.
    if (current.width > 0 && current.height > 0) {
        memory.format = current;
    }
    for (const CaptureControl& c : backend.Controls()) {
        if (c.kind != CaptureControl::Kind::Button) {
            memory.controls[c.id] = c.value;
        }
    }
    return WriteCameraMemory(CameraMemoryFile(deviceName), memory);
}

void RestoreCameraSettings(CaptureBackend& backend, const std::string& deviceName) {
    const std::optional<CameraMemory> memory = ReadCameraMemory(CameraMemoryFile(deviceName));
    if (!memory) {
        return;
    }
    // SetFormat is called only when the kept format differs from the current one.
    if (memory->format && !(backend.CurrentFormat() == *memory->format)) {
        backend.SetFormat(*memory->format);
    }
    // The loop runs over the controls the device offers now, so ids in the file that the device no
    // longer has are passed over.
    for (const CaptureControl& c : backend.Controls()) {
        const auto kept = memory->controls.find(c.id);
        if (kept == memory->controls.end() || c.kind == CaptureControl::Kind::Button) {
            continue;
        }
        // std::max keeps std::clamp valid for a control whose maximum is below its minimum; the
        // value is then pinned to the minimum. For example, a kept 300 with range 0..255 is set as
        // 255.
        const int32_t value = std::clamp(kept->second, c.minimum, std::max(c.minimum, c.maximum));
        if (value != c.value) {
            backend.SetControl(c.id, value);
        }
    }
}

}  // namespace vigilaro
