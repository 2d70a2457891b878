#pragma once
// The program's log. Core code logs here; the desktop program routes it into Qt's logging
// categories ("vigilaro.<category>"), so one set of rules switches all of it on or off.
// Never pass a password or a URL with one in it.

#include <functional>
#include <string>

namespace vigilaro {

enum class LogCategory { App, Settings, Picture, Video, Motion, Net, Ui };
enum class LogLevel { Debug, Info, Warning };

const char* LogCategoryName(LogCategory category);

using LogSink = std::function<void(LogCategory, LogLevel, const std::string&)>;

// Replaces where messages go; an empty sink restores the default (standard error, debug
// messages only when VIGILARO_DEBUG is set).
void SetLogSink(LogSink sink);

void Log(LogCategory category, LogLevel level, const std::string& message);
inline void LogDebug(LogCategory c, const std::string& m) {
    Log(c, LogLevel::Debug, m);
}
inline void LogInfo(LogCategory c, const std::string& m) {
    Log(c, LogLevel::Info, m);
}
inline void LogWarning(LogCategory c, const std::string& m) {
    Log(c, LogLevel::Warning, m);
}

}  // namespace vigilaro
