#pragma once
// The detector's protocol: a text file emptied when the detector starts and given one line per
// detection, "Nr.:001   DATE: 15-12-26   TIME: 12:30:05 " (day-month-year).

#include <cstdint>
#include <ctime>
#include <string>

namespace vigilaro {

// Creates the file, or empties an existing one. False when it cannot be written.
bool CreateProtocolFile(const std::string& path);

// The line for detection number `number` at local time `when`, with its line end.
std::string ProtocolLine(int32_t number, const std::tm& when);

// Appends the line; false (logged) when the file cannot be written.
bool AppendProtocolLine(const std::string& path, int32_t number, const std::tm& when);

// A line that tells the reader of the protocol something the detector did on its own (a mask
// reloaded for a new picture size), "Note:    DATE: 15-12-26   TIME: 12:30:05   <text>".
std::string ProtocolNoteLine(const std::string& text, const std::tm& when);
bool AppendProtocolNote(const std::string& path, const std::string& text, const std::tm& when);

}  // namespace vigilaro
