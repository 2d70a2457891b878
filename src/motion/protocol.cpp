#include "motion/protocol.h"

#include <cstdio>

#include "base/file_ptr.h"
#include "base/log.h"

namespace vigilaro {

bool CreateProtocolFile(const std::string& path) {
    return FilePtr(std::fopen(path.c_str(), "w")) != nullptr;
}

std::string ProtocolLine(int32_t number, const std::tm& when) {
    char line[96];
    std::snprintf(line, sizeof line, "Nr.:%03ld   DATE: %02d-%02d-%02d   TIME: %02d:%02d:%02d \n",
                  static_cast<long>(number), when.tm_mday, when.tm_mon + 1, when.tm_year % 100,
                  when.tm_hour, when.tm_min, when.tm_sec);
    return line;
}

bool AppendProtocolLine(const std::string& path, int32_t number, const std::tm& when) {
    const std::string line = ProtocolLine(number, when);
    FilePtr file(std::fopen(path.c_str(), "a"));
    const bool written =
        file && std::fputs(line.c_str(), file.get()) >= 0 && std::fclose(file.release()) == 0;
    if (!written) {
        LogWarning(LogCategory::Motion, "the protocol line could not be written to " + path);
    }
    return written;
}

}  // namespace vigilaro
