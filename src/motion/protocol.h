#pragma once
// The detector's protocol: a text file emptied when the detector starts and given one line per
// detection, "Nr.:001   DATE: 15-12-26   TIME: 12:30:05 " (day-month-year).

#include <cstdint>
#include <ctime>
#include <set>
#include <string>

#include "base/event_bus.h"
#include "base/thread_annotations.h"

namespace vigilaro {

// Creates the file, or empties an existing one. False when it cannot be written.
bool CreateProtocolFile(const std::string& path);

// The line for detection number `number` at local time `when`, with its line end. A watched
// camera other than the selected one has its name after the time ("... TIME: 12:30:05 Yard").
std::string ProtocolLine(int32_t number, const std::tm& when, const std::string& camera = {});

// Appends the line; false (logged) when the file cannot be written.
bool AppendProtocolLine(const std::string& path, int32_t number, const std::tm& when,
                        const std::string& camera = {});

// A line that tells the reader of the protocol something the detector did on its own (a mask
// reloaded for a new picture size), "Note:    DATE: 15-12-26   TIME: 12:30:05   <text>".
std::string ProtocolNoteLine(const std::string& text, const std::tm& when);
bool AppendProtocolNote(const std::string& path, const std::string& text, const std::tm& when);

// Writes the protocol from the detector's events on a bus thread of its own, so a slow disk
// never holds up the detector: at each start the run's file is emptied, then its notes and
// detection lines follow in the order they happened. The bus outlives the writer.
class ProtocolWriter {
public:
    explicit ProtocolWriter(EventBus& bus);
    // Returns when what was published before the call is written (tests).
    void WaitWritten() { subscription_.WaitIdle(); }
    // The watched cameras besides the selected one: their detection lines name them.
    void SetWatchedCameras(std::set<std::string> cameras);

private:
    // On the writer's own thread.
    void Write(const Event& event);

    Mutex mutex_;
    std::set<std::string> watched_ GUARDED_BY(mutex_);
    std::string path_;                     // the present run's protocol; empty when it keeps none
    EventBus::Subscription subscription_;  // last: it ends before path_ goes
};

}  // namespace vigilaro
