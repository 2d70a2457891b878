#pragma once
// What the Settings sheet's pages do beyond editing their copy of the settings: the drivers to
// choose from and binding one to the selected camera, what the selected camera can record, its
// clip sound and rate, and the picture Preview takes. The sheet displays and forwards; this
// class, handed to it by the program controller, does the work on the controller's cameras.
// Main thread only.

#include <string>
#include <vector>

namespace vigilaro {

class CameraTable;
struct Settings;

// What the selected camera means for the AVI page.
struct ClipAbilities {
    bool audio = false;    // the camera can record sound
    bool noSound = false;  // no sound can be recorded: the sound choice is shown off
    bool ipcam = false;    // an active network camera: duplication and codec apply
};

class SettingsSheetActions {
public:
    explicit SettingsSheetActions(CameraTable& cameras) : cameras_(cameras) {}

    // "name version" of every driver found, in the order found.
    std::vector<std::string> DriverNames() const;
    // Binds the selected camera to the driver of that name (the first one when none has it).
    void SelectDriver(const std::string& name);

    ClipAbilities SelectedClipAbilities() const;
    // The AVI page's sound, rate and duplication belong to the selected camera, which takes
    // sound and rate at once; without a camera they are dropped (edited keeps its values).
    void ApplyClipChoices(Settings& edited, bool audio, int fps, int duplicate);

    // Preview: the selected camera's picture into edited.pic_file_name, with the date, time and
    // text the edited settings choose. Without a camera the file is left as it is.
    void TakePreviewPicture(const Settings& edited);

private:
    CameraTable& cameras_;
};

}  // namespace vigilaro
