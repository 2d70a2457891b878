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

// An optional sign at pos, stepped over; true for a minus.
bool ReadSign(const QString& t, qsizetype& pos) {
    if (pos < t.size() && (t[pos] == '-' || t[pos] == '+')) {
        return t[pos++] == '-';
    }
    return false;
}

int64_t ReadWide(const QString& text) {
    const QString t = text.trimmed();
    qsizetype pos = 0;
    const bool negative = ReadSign(t, pos);
    int64_t value = 0;
    ReadDigits(t, pos, value);
    return negative ? -value : value;
}

// Beyond what T holds: its end of the range, not a wrapped-around value.
template <typename T>
T CutTo(int64_t value) {
    return static_cast<T>(
        std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

int32_t ReadInteger(const QString& text) {
    return CutTo<int32_t>(ReadWide(text));
}

int16_t ReadShort(const QString& text) {
    return CutTo<int16_t>(ReadWide(text));
}

float ReadDecimal(const QString& text) {
    const QString t = text.trimmed();
    qsizetype pos = 0;
    const bool negative = ReadSign(t, pos);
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
