/*
 * Decides from the changed share and the brightness shift whether a detection is a change of
 * light, and words it for the protocol.
 */
#include "motion/light_guard.h"

#include <cmath>
#include <cstdio>

namespace vigilaro {

// For example, at 60 % and step 25, a 70 % change from 100 to 140 is light; 100 to 120 is not.
bool IsLightChange(const LightGuard& guard, float difference, float before, float after) {
    if (!guard.on || before < 0 || after < 0) {
        return false;
    }
    return difference >= static_cast<float>(guard.changedPct) &&
           std::fabs(after - before) > static_cast<float>(guard.brightnessStep);
}

std::string LightChangeText(float difference, float before, float after) {
    // snprintf cuts a longer line to fit the 160 bytes.
    char text[160];
    std::snprintf(text, sizeof text,
                  "The light changed (%.1f %% of the picture, brightness %.0f to %.0f): no "
                  "detection, the reference picture is taken anew.",
                  static_cast<double>(difference), static_cast<double>(before),
                  static_cast<double>(after));
    return text;
}

}  // namespace vigilaro
