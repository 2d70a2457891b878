#pragma once
// What the controller tells the rest of the program through the event bus (base/event_bus.h).
// Plain data, copied freely: a subscriber gets its own view of each event on its own thread.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vigilaro {

struct MotionDetected {
    std::string camera;
    float percent = 0;               // the difference that was over the threshold
    std::vector<std::string> files;  // the picture and the clip this detection wrote
};
struct DetectorStarted {};
struct DetectorStopped {};
struct CameraLost {
    std::string camera;
};
struct CameraBack {
    std::string camera;
};
struct PictureWritten {
    std::string file;
};
struct ClipWritten {
    std::string file;
};
struct TransferDone {
    enum class Kind { Mail, Ftp };
    Kind kind = Kind::Ftp;
    std::string what;  // the file or the request; never a password or a URL with one
    bool ok = false;
    std::string why;  // empty when it went through
};
struct SettingsChanged {};
struct DiskLow {
    std::string path;
    uint64_t freeBytes = 0;
};

using Event = std::variant<MotionDetected, DetectorStarted, DetectorStopped, CameraLost, CameraBack,
                           PictureWritten, ClipWritten, TransferDone, SettingsChanged, DiskLow>;

// A short name of the event's kind, for the log ("motion detected").
const char* EventName(const Event& event);

}  // namespace vigilaro
