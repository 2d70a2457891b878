#pragma once
// Why the last picture conversion of this thread failed, for messages to the user: the
// conversions themselves keep the bool results the rest of the program tests.

#include <string>

namespace vigilaro {

const std::string& ConversionError();
void SetConversionError(std::string text);

}  // namespace vigilaro
