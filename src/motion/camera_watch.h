#pragma once
// Tells when a camera falls silent and when its pictures flow again. A camera that has not
// delivered a picture for the set time is offline, said once; a camera whose device is gone
// (unplugged) is offline at once. A camera that never delivered is still starting: not offline.
// Main thread only.

#include <cstdint>
#include <map>
#include <string>

namespace vigilaro {

class CameraWatch {
public:
    enum class Change { None, Lost, Back };

    // One look at a camera by its name. present: its device is there (false: gone for sure);
    // delivered: a new picture came since the last look, or the camera is not expected to
    // deliver now (a preview that is off sends nothing, and says nothing about the camera).
    Change Look(const std::string& camera, bool present, bool delivered, uint64_t nowMs,
                uint64_t offlineAfterMs);
    bool Offline(const std::string& camera) const;

private:
    struct State {
        bool everDelivered = false;
        bool offline = false;
        uint64_t lastPictureMs = 0;
    };
    std::map<std::string, State> cameras_;
};

}  // namespace vigilaro
