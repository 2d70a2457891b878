/*
 * Keeps one state per camera name, made on its first look, and turns each look into a change: a
 * delivered picture stamps its time and reports Back for an offline camera. A camera that has
 * delivered before reports Lost once when its device is gone or it has been silent too long.
 */
#include "motion/camera_watch.h"

namespace vigilaro {

CameraWatch::Change CameraWatch::Look(const std::string& camera, bool present, bool delivered,
                                      uint64_t nowMs, uint64_t offlineAfterMs) {
    State& s = cameras_[camera];
    if (present && delivered) {
        s.everDelivered = true;
        s.lastPictureMs = nowMs;
        if (s.offline) {
            s.offline = false;
            return Change::Back;
        }
        return Change::None;
    }
    if (!s.everDelivered || s.offline) {
        return Change::None;
    }
    // With offlineAfterMs 5000 and the last picture at 10000, a look at 15000 reports Lost.
    if (!present || nowMs - s.lastPictureMs >= offlineAfterMs) {
        s.offline = true;
        return Change::Lost;
    }
    return Change::None;
}

bool CameraWatch::Offline(const std::string& camera) const {
    const auto it = cameras_.find(camera);
    return it != cameras_.end() && it->second.offline;
}

}  // namespace vigilaro
