// The network cameras' part of the program controller: their tick, the camera list at start-up
// and exit, and around the Settings sheet.

#include <array>

#include "app/program_controller.h"
#include "settings/toml_settings.h"
#include "video/camera_table.h"
#include "video/ipcam_list.h"
#include "video/preview_holder.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

void ProgramController::TickIpCameras() {
    for (auto& camera : cameras_.ip) {
        if (camera) {
            camera->Tick();
        }
    }
}

void ProgramController::StartIpCameras() {
    IpCamList& list = model_.ipCams;
    ReadIpCamList(list, cameras_.Windows().Metrics());
    AppendStreamRows(list, extraSettings_.streamCameras);
    ApplyIpCamList(cameras_, list, true);
    if (list.count == 0) {
        return;
    }
    // The capture camera stays the selected one.
    if (state_.hasCaptureCamera) {
        cameras_.DeselectAllCameras();
        cameras_.SelectFirstCamera();
    }
    cameras_.RefreshCameraTitles();
    UpdateButtons();
}

bool ProgramController::WriteIpCams() {
    bool ok = WriteIpCamList(model_.ipCams);
    std::vector<StreamCamera> streams = StreamRowsOf(model_.ipCams);
    if (streams != extraSettings_.streamCameras) {
        // Stream cameras live in vigilaro.toml.
        ok = WriteExtraSettingsPart([&streams](ExtraSettings& s) { s.streamCameras = streams; }) &&
             ok;
        extraSettings_.streamCameras = std::move(streams);
    }
    return ok;
}

void ProgramController::BeforeSettingsSheet() {
    // The camera dialog shows each row's watch switch, which for ipcam.dat rows lives in
    // [watch].
    LoadRowWatches(model_.ipCams, extraSettings_);
    SaveIpCamListCopy(model_.ipCams);
}

void ProgramController::AfterSettingsSheet() {
    auto& slots = cameras_.ip;
    std::array<const VG_camera0*, kIpSlots> before{};
    for (size_t i = 0; i < slots.size(); ++i) {
        before[i] = slots[i].get();
    }
    ApplyIpCamList(cameras_, model_.ipCams, false);
    // A camera added on the sheet has no place of its own yet.
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] && slots[i].get() != before[i] && slots[i]->holder) {
            view_.PlaceBesideMainWindow(*slots[i]->holder);
        }
    }
    WriteIpCams();
    if (StoreWatchChoices(extraSettings_, WatchChoicesOf(model_.ipCams))) {
        WriteWatchSwitches();
    }
}

void ProgramController::SetEffectiveSaveToDisk(bool on) {
    SettingsHost::SetEffectiveSaveToDisk(on);
    cameras_.SetIpCamSaveToDisk(on);
}

}  // namespace vigilaro
