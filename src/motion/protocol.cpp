/*
 * Formats and appends the detector's protocol lines, and writes them from bus events. Each append
 * opens the file, writes one line and closes it again, so nothing stays open between events.
 * ProtocolWriter learns the run's file from a DetectorStarted event and empties it. Until the next
 * start it then appends detection and note lines to that file. The watched-camera set is the only
 * state it shares with other threads, and it is kept under the writer's mutex.
 */
#include "motion/protocol.h"

#include <cstdio>

#include "base/file_ptr.h"
#include "base/log.h"

namespace vigilaro {

bool CreateProtocolFile(const std::string& path) {
    // Opening with "w" truncates an existing file, and the FilePtr closes it again at once, so
    // only whether it could be opened is reported.
    return FilePtr(std::fopen(path.c_str(), "w")) != nullptr;
}

namespace {

std::string DateAndTime(const std::tm& when) {
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, so the month gets one added and the year keeps
    // only its last two digits.
    std::snprintf(text, sizeof text, "DATE: %02d-%02d-%02d   TIME: %02d:%02d:%02d", when.tm_mday,
                  when.tm_mon + 1, when.tm_year % 100, when.tm_hour, when.tm_min, when.tm_sec);
    return text;
}

bool Append(const std::string& path, const std::string& line) {
    FilePtr file(std::fopen(path.c_str(), "a"));
    const bool written =
        file && std::fputs(line.c_str(), file.get()) >= 0 && std::fclose(file.release()) == 0;
    if (!written) {
        LogWarning(LogCategory::Motion, "the protocol line could not be written to " + path);
    }
    return written;
}

}  // namespace

std::string ProtocolLine(int32_t number, const std::tm& when, const std::string& camera) {
    char nr[32];
    // At least three digits: number 7 gives "Nr.:007" and 1234 gives "Nr.:1234"; the cast to long
    // matches %ld.
    std::snprintf(nr, sizeof nr, "Nr.:%03ld   ", static_cast<long>(number));
    std::string name = camera;
    // A line break in a camera name would split the entry in two, so it becomes a space.
    for (char& c : name) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return nr + DateAndTime(when) + " " + name + "\n";
}

bool AppendProtocolLine(const std::string& path, int32_t number, const std::tm& when,
                        const std::string& camera) {
    return Append(path, ProtocolLine(number, when, camera));
}

std::string ProtocolNoteLine(const std::string& text, const std::tm& when) {
    std::string line = "Note:    " + DateAndTime(when) + "   " + text;
    // One line per note, whatever the text holds.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line + "\n";
}

bool AppendProtocolNote(const std::string& path, const std::string& text, const std::tm& when) {
    return Append(path, ProtocolNoteLine(text, when));
}

namespace {
// A detection a tick: this holds many seconds of them while the disk is slow.
constexpr size_t kProtocolQueue = 1024;
}  // namespace

ProtocolWriter::ProtocolWriter(EventBus& bus)
    : subscription_(bus.Subscribe("protocol", kProtocolQueue,
                                  [this](const Event& event) { Write(event); })) {}

void ProtocolWriter::SetWatchedCameras(std::set<std::string> cameras) {
    MutexLock lock(mutex_);
    watched_ = std::move(cameras);
}

void ProtocolWriter::Write(const Event& event) {
    if (const auto* started = std::get_if<DetectorStarted>(&event)) {
        path_ = started->protocol;
        // The detector made sure at Start that the file can be written; lines of an earlier run
        // that arrived after that must not stay in the new one.
        if (!path_.empty() && !CreateProtocolFile(path_)) {
            LogWarning(LogCategory::Motion, "the protocol " + path_ + " could not be emptied");
        }
    } else if (path_.empty()) {
        return;
    } else if (const auto* motion = std::get_if<MotionDetected>(&event)) {
        bool watched = false;
        {
            MutexLock lock(mutex_);
            // Only cameras in the watched set are named; any other gets an empty name and its line
            // ends after the time.
            watched = watched_.count(motion->camera) != 0;
        }
        AppendProtocolLine(path_, motion->number, motion->when,
                           watched ? motion->camera : std::string());
    } else if (const auto* note = std::get_if<DetectorNote>(&event)) {
        AppendProtocolNote(path_, note->text, note->when);
    }
}

}  // namespace vigilaro
