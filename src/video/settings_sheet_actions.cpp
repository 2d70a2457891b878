/*
 * Links the Settings sheet to the CameraTable by reading the driver list or the selected camera,
 * then either reporting or applying the change; only the table reference is stored.
 */
#include "video/settings_sheet_actions.h"

#include "picture/myjepg.h"
#include "settings/settings_record.h"
#include "video/camera_table.h"
#include "video/vg_camera0.h"

namespace vigilaro {

std::vector<std::string> SettingsSheetActions::DriverNames() const {
    std::vector<std::string> names;
    for (const DriverEntry& e : cameras_.drivers) {
        // Each entry gives entryCount names, one per position; an entry with zero gives none.
        for (int position = 0; position < e.entryCount; ++position) {
            names.push_back(e.DisplayName(position));
        }
    }
    return names;
}

void SettingsSheetActions::SelectDriver(const std::string& name) {
    cameras_.SelectDriverByName(name);
}

ClipAbilities SettingsSheetActions::SelectedClipAbilities() const {
    ClipAbilities a;
    const VG_camera0* camera = cameras_.SelectedCamera();
    a.audio = camera != nullptr && camera->audioFlag;
    // Sound is shown off only without audio, and then only when no driver exists or a capture
    // camera is selected.
    a.noSound = !a.audio && (cameras_.drivers.empty() || cameras_.SelectedIsCaptureCamera());
    a.ipcam = cameras_.SelectedIsActiveIpCamera();
    return a;
}

void SettingsSheetActions::ApplyClipChoices(Settings& edited, bool audio, int fps, int duplicate) {
    VG_camera0* camera = cameras_.SelectedCamera();
    if (!camera) {
        return;
    }
    edited.avi_audio = audio;
    if (audio) {
        camera->AudioOn();
    } else {
        camera->AudioOff();
    }
    edited.avi_fps = fps;
    camera->SetRecordingRate(fps);
    // For any other camera, edited keeps its previous duplication value.
    if (cameras_.SelectedIsActiveIpCamera()) {
        edited.avi_ipcam_duplicate = duplicate;
    }
}

void SettingsSheetActions::TakePreviewPicture(const Settings& edited) {
    if (VG_camera0* camera = cameras_.SelectedCamera()) {
        const std::string& file = edited.pic_file_name;
        // The grabbed file is then overwritten in place with the date, time and text overlay.
        camera->GrabToFile(file);
        myjepg work;
        work.OverlayFile(file, edited);
    }
}

}  // namespace vigilaro
