// The network cameras' part of the program controller: their tick, the camera list at start-up
// and exit, and around the Settings sheet.

#include "app/program_controller.h"
#include "video/camera_table.h"
#include "video/ipcam_list.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

void ProgramController::TickIpCameras() {
    for (auto& camera : Cameras().ip) {
        if (camera) {
            camera->Tick();
        }
    }
}

void ProgramController::StartIpCameras() {
    IpCamList& list = TheIpCamList();
    ReadIpCamList(list);
    ApplyIpCamList(list, true);
    if (list.count == 0) {
        return;
    }
    // The capture camera stays the selected one.
    if (state_.hasCaptureCamera) {
        DeselectAllCameras();
        SelectFirstCamera();
    }
    RefreshCameraTitles();
    UpdateButtons();
}

bool ProgramController::WriteIpCams() {
    return WriteIpCamList(TheIpCamList());
}

void ProgramController::BeforeSettingsSheet() {
    SaveIpCamListCopy(TheIpCamList());
}

void ProgramController::AfterSettingsSheet() {
    ApplyIpCamList(TheIpCamList(), false);
    WriteIpCams();
}

void ProgramController::SetEffectiveSaveToDisk(bool on) {
    SettingsHost::SetEffectiveSaveToDisk(on);
    SetIpCamSaveToDisk(on);
}

}  // namespace vigilaro
