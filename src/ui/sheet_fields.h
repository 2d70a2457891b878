#pragma once
// Numbers in the edit fields of the settings sheets, read and shown one way in every sheet.

#include <QString>

#include <cstdint>

namespace vigilaro {

// Numbers as the user typed them: an optional sign and digits (and for decimals a point or a
// comma and more digits) at the start of the text; anything after them is ignored and no
// digits read as 0. Values beyond what the setting can hold are cut to its range instead of
// wrapping around.
int32_t ReadInteger(const QString& text);
int16_t ReadShort(const QString& text);
float ReadDecimal(const QString& text);
// ReadInteger limited to [low, high]; no number counts as 0 and so as below a range from 1.
int32_t ReadIntegerInRange(const QString& text, int32_t low, int32_t high);
// "%1.1f", "%d" and "%02d".
QString ShowDecimal(float value);
QString ShowInteger(int32_t value);
QString ShowMinute(int32_t value);

}  // namespace vigilaro
