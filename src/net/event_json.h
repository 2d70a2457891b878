#pragma once
// One JSON text per event that leaves the program (MQTT, webhooks, the web view), so every
// receiver reads the same fields. Strings are escaped, and bytes that are not UTF-8 (a file
// name on Linux may hold any) become U+FFFD, so the text is always valid JSON.

#include <ctime>
#include <string>

#include "base/events.h"

namespace vigilaro {

// The kind a receiver subscribes to: "motion", "person_check" (the person filter's outcome
// for a motion that came before), "camera_offline", "camera_back", "transfer_done",
// "transfer_failed" or "disk_low"; null for events that stay inside.
const char* OutgoingEventKind(const Event& event);

// Which events EventJson encodes: those that leave the program (MQTT, webhooks), or those
// besides that the web view lists too ("picture", "clip", "armed", "disarmed").
enum class EventSet { Outgoing, Shown };

// {"event": kind, ..., "time": ISO 8601}; empty for events outside the set. now stamps the
// events that carry no time of their own.
std::string EventJson(const Event& event, std::time_t now, EventSet set = EventSet::Outgoing);

// A JSON string literal (with its quotes).
std::string JsonString(const std::string& text);

// Local time as ISO 8601 with its offset: "2026-05-01T14:03:09+02:00".
std::string IsoTime(const std::tm& when);

}  // namespace vigilaro
