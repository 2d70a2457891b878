#pragma once
// What one running program holds: the settings record, the run state, the camera table, the
// network camera list, the mask, the current picture and the picture counter. The program
// controller owns it and hands each part to the code that needs it, so two controllers (two
// tests) share nothing. Main thread only.

#include <cstdint>

#include "app/program_state.h"
#include "motion/relevant_mask.h"
#include "picture/myjepg.h"
#include "settings/settings_record.h"
#include "video/camera_table.h"
#include "video/ipcam_list.h"

namespace vigilaro {

struct ProgramModel {
    // host is the window the cameras reach (the controller owning this model).
    explicit ProgramModel(CameraHost& host) : cameras(host, settings, currentPicture) {}
    ProgramModel(const ProgramModel&) = delete;
    ProgramModel& operator=(const ProgramModel&) = delete;

    Settings settings;
    ProgramState state;
    // The mask of the selected camera's frame size, which the detector compares with.
    Mask mask;
    // The picture a network camera showed last (its clips append it).
    myjepg currentPicture;
    // Declared after what it borrows, so its cameras go first.
    CameraTable cameras;
    IpCamList ipCams;
    // The numbered pictures Take A Picture has written.
    uint32_t pictureCounter = 0;
};

}  // namespace vigilaro
