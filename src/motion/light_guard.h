#pragma once
// The light-switch guard: a lamp switched on or off, the sun behind a cloud or a camera's night
// switch changes most of the picture at once and moves its brightness, where a moving object
// changes a part of it. Such a change makes the detector take a new reference instead of firing.

#include <cstdint>
#include <string>

namespace vigilaro {

struct LightGuard {
    bool on = true;
    // A change counts as one of light when at least this share of the relevant pixels changed
    // (percent)...
    int64_t changedPct = 60;
    // ...and the mean brightness of the relevant pixels moved by more than this (0 to 255)
    // between the two pictures.
    int64_t brightnessStep = 25;
};

// True when the guard takes a difference of `difference` percent, with mean brightness
// `before` in the reference and `after` in the newest picture, for a change of light.
bool IsLightChange(const LightGuard& guard, float difference, float before, float after);

// The protocol's line for such a change.
std::string LightChangeText(float difference, float before, float after);

}  // namespace vigilaro
