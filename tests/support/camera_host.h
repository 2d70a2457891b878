#pragma once
// A camera table's host for tests without a main window: camera switches are allowed and the
// rest is counted.

#include "video/camera_table.h"

namespace vigilaro::test {

class CountingCameraHost : public CameraHost {
public:
    bool CameraSwitchAllowed() override { return allowed; }
    void ToggleMainWindow() override { ++toggles; }
    void CamerasChanged() override { ++changes; }
    bool allowed = true;
    int toggles = 0;
    int changes = 0;
};

}  // namespace vigilaro::test
