#pragma once
// Camera tables for tests without a main window. The host allows camera switches and counts
// the rest.

#include "picture/myjepg.h"
#include "settings/settings_record.h"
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

// The table a camera a test makes on its own belongs to. A camera class derives from this
// before its camera base, so the table is there first and goes last.
struct OwnCameraTable {
    Settings settings;
    myjepg currentPicture;
    CountingCameraHost host;
    CameraTable table{host, settings, currentPicture};
};

}  // namespace vigilaro::test
