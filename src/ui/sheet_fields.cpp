#include "ui/sheet_fields.h"

#include <algorithm>
#include <limits>

namespace vigilaro {

namespace {

// Large enough for any setting, small enough that the digits never overflow.
constexpr int64_t kReadCap = int64_t{1} << 40;

// Digits after an optional sign at pos; returns how far it read, the value in value (capped).
qsizetype ReadDigits(const QString& t, qsizetype pos, int64_t& value) {
    value = 0;
    const qsizetype start = pos;
    while (pos < t.size() && t[pos].isDigit() && t[pos].unicode() < 128) {
        value = std::min(value * 10 + t[pos].digitValue(), kReadCap);
        ++pos;
    }
    return pos - start;
}

int64_t ReadWide(const QString& text) {
    const QString t = text.trimmed();
    qsizetype pos = 0;
    bool negative = false;
    if (pos < t.size() && (t[pos] == '-' || t[pos] == '+')) {
        negative = t[pos] == '-';
        ++pos;
    }
    int64_t value = 0;
    ReadDigits(t, pos, value);
    return negative ? -value : value;
}

}  // namespace

int32_t ReadInteger(const QString& text) {
    return static_cast<int32_t>(std::clamp<int64_t>(
        ReadWide(text), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int16_t ReadShort(const QString& text) {
    return static_cast<int16_t>(std::clamp<int64_t>(
        ReadWide(text), std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

float ReadDecimal(const QString& text) {
    const QString t = text.trimmed();
    qsizetype pos = 0;
    bool negative = false;
    if (pos < t.size() && (t[pos] == '-' || t[pos] == '+')) {
        negative = t[pos] == '-';
        ++pos;
    }
    int64_t whole = 0;
    pos += ReadDigits(t, pos, whole);
    double value = static_cast<double>(whole);
    // A comma counts as the decimal point too, as many users type it.
    if (pos < t.size() && (t[pos] == '.' || t[pos] == ',')) {
        ++pos;
        double scale = 0.1;
        while (pos < t.size() && t[pos].isDigit() && t[pos].unicode() < 128 && scale > 1e-9) {
            value += t[pos].digitValue() * scale;
            scale /= 10;
            ++pos;
        }
    }
    return static_cast<float>(negative ? -value : value);
}

QString ShowDecimal(float value) {
    return QString::number(static_cast<double>(value), 'f', 1);
}

QString ShowInteger(int32_t value) {
    return QString::number(value);
}

QString ShowMinute(int32_t value) {
    return QString::asprintf("%02d", value);
}

int32_t ReadIntegerInRange(const QString& text, int32_t low, int32_t high) {
    return std::clamp(ReadInteger(text), low, high);
}

}  // namespace vigilaro
