#pragma once
// What the controller tells the rest of the program through the event bus (base/event_bus.h).
// Plain data, copied freely: a subscriber gets its own view of each event on its own thread.

#include <cstdint>
#include <ctime>
#include <string>
#include <variant>
#include <vector>

namespace vigilaro {

struct MotionDetected {
    std::string camera;
    float percent = 0;               // the difference that was over the threshold
    std::vector<std::string> files;  // the picture and the clip this detection wrote
    int32_t number = 0;              // counted from 1 in each run of the detector
    std::tm when{};                  // local time
};
struct DetectorStarted {
    std::string protocol;  // the protocol file of this run, emptied; empty when there is none
};
// Something the detector did on its own that the protocol tells its reader (a mask reloaded).
struct DetectorNote {
    std::string text;
    std::tm when{};  // local time
};
// The three status texts of the main window changed.
struct DetectorStatus {
    float difference = 0;
    int32_t detected = 0;
    int32_t tested = 0;
};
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
// What the transfer status window shows: a run begins (the window is shown and cleared), a
// line, or the window is hidden.
struct TransferStatus {
    enum class Kind { Show, Line, Hide };
    Kind kind = Kind::Line;
    std::string line;
};
struct SettingsChanged {};
struct DiskLow {
    std::string path;
    uint64_t freeBytes = 0;
};
// A server showed a certificate that no authority vouches for and the user has not listed, or
// one other than the one listed: the window may ask whether to trust it.
struct CertificateRefused {
    std::string section;  // its table in vigilaro.toml: "mail", "ftp" or "cameras"
    std::string host;
    std::string fingerprint;  // SHA-256, "AB:CD:..."
    std::string subject;
    std::string issuer;
    bool changed = false;  // another certificate was trusted for this server before
};

// The person filter's outcome for a detection, published after that detection's MotionDetected
// once the check has ended.
struct PersonChecked {
    struct Box {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    std::string camera;
    int32_t number = 0;  // the detection's MotionDetected::number
    std::tm when{};      // the detection's local time
    std::string picture;
    int32_t persons = -1;  // -1: the picture could not be checked
    std::vector<Box> boxes;
    bool actionsWaited = false;  // the actions that can wait ran only now, and only for a person
};

using Event =
    std::variant<MotionDetected, DetectorStarted, DetectorStopped, DetectorNote, DetectorStatus,
                 CameraLost, CameraBack, PictureWritten, ClipWritten, TransferDone, TransferStatus,
                 SettingsChanged, DiskLow, CertificateRefused, PersonChecked>;

// A short name of the event's kind, for the log ("motion detected").
const char* EventName(const Event& event);

}  // namespace vigilaro
