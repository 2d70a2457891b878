#include "motion/protocol.h"

#include <cstdio>

#include "base/file_ptr.h"
#include "base/log.h"

namespace vigilaro {

bool CreateProtocolFile(const std::string& path) {
    return FilePtr(std::fopen(path.c_str(), "w")) != nullptr;
}

namespace {

std::string DateAndTime(const std::tm& when) {
    char text[64];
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

std::string ProtocolLine(int32_t number, const std::tm& when) {
    char nr[32];
    std::snprintf(nr, sizeof nr, "Nr.:%03ld   ", static_cast<long>(number));
    return nr + DateAndTime(when) + " \n";
}

bool AppendProtocolLine(const std::string& path, int32_t number, const std::tm& when) {
    return Append(path, ProtocolLine(number, when));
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

}  // namespace vigilaro
