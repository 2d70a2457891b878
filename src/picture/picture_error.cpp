/*
 * Keeps one error text per thread; setting non-empty text also logs it at debug level, while empty
 * text clears it silently.
 */
#include "picture/picture_error.h"

#include <utility>

#include "base/log.h"

namespace vigilaro {

namespace {
thread_local std::string lastError;
}

const std::string& ConversionError() {
    return lastError;
}

void SetConversionError(std::string text) {
    if (!text.empty()) {
        LogDebug(LogCategory::Picture, text);
    }
    lastError = std::move(text);
}

}  // namespace vigilaro
