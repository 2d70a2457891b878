/*
 * Sends log messages to one replaceable sink, or to standard error when none is set. One mutex
 * guards both replacing the sink and every call through it, so Log calls from different threads
 * run one at a time.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vigilaro {

namespace {
// Function-local statics, built on first use whatever the order of static initialisation.
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}
LogSink& Sink() {
    static LogSink sink;
    return sink;
}
}  // namespace

const char* LogCategoryName(LogCategory category) {
    switch (category) {
        case LogCategory::App:
            return "app";
        case LogCategory::Settings:
            return "settings";
        case LogCategory::Picture:
            return "picture";
        case LogCategory::Video:
            return "video";
        case LogCategory::Motion:
            return "motion";
        case LogCategory::Net:
            return "net";
        case LogCategory::Ui:
            return "ui";
    }
    // Reached only for a value outside the enumerators.
    return "app";
}

void SetLogSink(LogSink sink) {
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

// May run on any thread.
void Log(LogCategory category, LogLevel level, const std::string& message) {
    // The sink runs with this lock held, so it must not call Log or SetLogSink itself.
    std::lock_guard lock(SinkMutex());
    if (Sink()) {
        Sink()(category, level, message);
        return;
    }
    // This filter applies only to the default path; a set sink gets every level.
    if (level == LogLevel::Debug && !std::getenv("VIGILARO_DEBUG")) {
        return;
    }
    const char* tag = level == LogLevel::Warning ? "warning"
                      : level == LogLevel::Info  ? "info"
                                                 : "debug";
    std::fprintf(stderr, "vigilaro.%s %s: %s\n", LogCategoryName(category), tag, message.c_str());
}

}  // namespace vigilaro
