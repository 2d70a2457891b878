#pragma once
// The controls of the main control window as the program logic sees them: which are enabled,
// what the labels say, and the two switches. The controller changes them; the window shows
// them. No Qt, so the enable rules are tested without widgets.

#include <array>
#include <map>
#include <string>

namespace vigilaro {

// Control numbers of the main window.
enum ControlId : int {
    kQuit = 1,
    kRunVideo = 1000,
    kHaltVideo = 1001,
    kVideoSource = 1002,
    kVideoFormat = 1003,
    kVideoDisplay = 1004,
    kVideoCompression = 1005,
    kShowWindow = 1006,
    kHideWindow = 1007,
    kStartAviRecord = 1010,
    kStopAviRecord = 1011,
    kAviNameLabel = 1012,
    kSelectAviFile = 1013,
    kTakePicture = 1014,
    kSelectPictureFile = 1015,
    kPictureNameLabel = 1016,
    kDetectorStart = 1040,
    kDetectorStop = 1041,
    kDetectorAdjust = 1042,
    kViewPicture = 1056,
    kDifferenceLabel = 1058,
    kAbout = 1063,
    kDetectedLabel = 1064,
    kTestedLabel = 1065,
    kActivateTransfer = 1067,
    kTransferAdjust = 1068,
    kOnlyPreview = 1094,
    kHideMain = 1095,
    kFpsUp = 1108,
    kFpsDown = 1109,
    kPreviewOnTop = 1112,
    kFullscreen = 1123,
    kViewAvi = 1251,
    kFpsLabel = 2009,
    kSettings = 2017,
    kWatchLabel = 2101,  // the watched cameras besides the selected one, with their states
};

// The controls a detector or file-transfer sheet disables while it is open, in the order their
// states are saved.
inline constexpr std::array<int, 26> kSavedAroundSheets = {
    kActivateTransfer, kDetectorStop,   kDetectorStart, kDetectorAdjust,   kAbout,
    kVideoSource,      kVideoFormat,    kVideoDisplay,  kVideoCompression, kFpsUp,
    kFpsDown,          kStartAviRecord, kSelectAviFile, kTakePicture,      kSelectPictureFile,
    kViewPicture,      kOnlyPreview,    kFullscreen,    kRunVideo,         kHaltVideo,
    kShowWindow,       kHideWindow,     kQuit,          kTransferAdjust,   kHideMain,
    kPreviewOnTop};

class MainPanel {
public:
    void Enable(int id, bool on = true) { enabled_[id] = on; }
    void Disable(int id) { enabled_[id] = false; }
    template <class... Ids>
    void EnableAll(bool on, Ids... ids) {
        (Enable(ids, on), ...);
    }
    // Controls never touched are enabled, as in a new dialog.
    bool IsEnabled(int id) const {
        // View AVI plays the clip as View Picture shows the picture: both are off while a clip
        // or the detector writes and while there is no camera.
        if (id == kViewAvi) {
            id = kViewPicture;
        }
        const auto it = enabled_.find(id);
        return it == enabled_.end() || it->second;
    }
    void SetText(int id, const std::string& text) { texts_[id] = text; }
    std::string Text(int id) const {
        const auto it = texts_.find(id);
        return it == texts_.end() ? std::string() : it->second;
    }

    bool previewOnTop = false;

private:
    std::map<int, bool> enabled_;
    std::map<int, std::string> texts_;
};

// A name shortened for a label of 33 characters: whole when it fits; else the start of the
// path, "..." and the file-name part while that part is shorter than 30 characters; else the
// file-name part alone.
std::string ShortenedName(const std::string& name);

}  // namespace vigilaro
