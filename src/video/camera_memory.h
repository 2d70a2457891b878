#pragma once
// What the user chose for a capture camera in Video Format (size and pixel format) and Video
// Source (brightness, contrast, ...), kept per device in "camera_<name>.ini" in the working
// folder beside the masks, and given back to the device when the camera connects. The file is
// plain "key=value" lines:
//
//   format=YUYV 4:2:2
//   width=640
//   height=480
//   control.9963776=128
//
// A file that is not of this form is kept as "<file>.damaged" and the device keeps its own
// settings. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "video/capture_backend.h"

namespace vigilaro {

struct CameraMemory {
    std::optional<CaptureFormatChoice> format;
    std::map<uint32_t, int32_t> controls;  // control id -> value
};

// "camera_Integrated_Camera.ini": the device name with every character but letters, digits,
// '-' and '.' replaced by '_'.
std::string CameraMemoryFile(const std::string& deviceName);

std::string FormatCameraMemory(const CameraMemory& memory);
// False for text that is not a camera memory (memory then untouched).
bool ParseCameraMemory(const std::string& text, CameraMemory& memory);

// Reads the file; nullopt when it is missing or damaged (a damaged one is renamed first).
std::optional<CameraMemory> ReadCameraMemory(const std::string& path);
bool WriteCameraMemory(const std::string& path, const CameraMemory& memory);

// Keeps the device's current format and control values (buttons have no value to keep).
bool RememberCameraSettings(CaptureBackend& backend, const std::string& deviceName);
// Gives the device what was kept for it: the format, and each control it still offers, within
// the control's range. Nothing happens without a file.
void RestoreCameraSettings(CaptureBackend& backend, const std::string& deviceName);

}  // namespace vigilaro
