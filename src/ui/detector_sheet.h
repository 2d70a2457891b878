#pragma once
// "Adjust Motion Detector": the sheet of ten pages that edits every setting of the motion
// detector. Each page loads the settings when it is shown and stores them, with its limits,
// when it is left; the detector takes them up at its next start. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/watch_switches.h"

class QWidget;

namespace vigilaro {

struct Settings;
class sheet2;

// One file-name button's dialog: open or save, the current value as the initial name, the
// extension added to a name typed without one, and the filter in "(*.avi)|*.avi|" form.
struct FileRequest {
    bool save = true;
    std::string initial;
    std::string extension;
    std::string filter;
};

// What the sheet opens beside its own pages. Empty members use the desktop's dialogs; tests
// put their own in, so no real dialog opens.
struct DetectorSheetTools {
    // The file dialog; nullopt when cancelled.
    std::function<std::optional<std::string>(QWidget* parent, const FileRequest& request)>
        chooseFile;
    // "Select the Relevant Picture Areas": the selected camera's areas, and those of another
    // camera of the "Cameras watched" list, by the name it shows.
    std::function<void(QWidget* parent)> selectAreas;
    std::function<void(QWidget* parent, const std::string& camera)> selectCameraAreas;
    // The list dialogs of the detector's FTP run ("files_md.dat") and e-mail
    // ("attach_md.dat"); given the list file. Without them the buttons are disabled.
    std::function<void(QWidget* parent, const std::string& listFile)> chooseTransferFiles;
    std::function<void(QWidget* parent, const std::string& listFile)> chooseAttachments;
};

// The desktop's file dialog for a request. The folder the program works in stays the current
// folder, and a file inside it is given by its relative name, as the settings keep it.
std::optional<std::string> ChooseFileWithDialog(QWidget* parent, const FileRequest& request);

// The sheet with its ten pages, not yet shown. cameras: the cameras the program knows with their
// watch switches, which the General page lists; they are edited on a copy that replaces
// *cameras only when the sheet is closed with OK. Null: no list.
std::unique_ptr<sheet2> MakeDetectorSheet(QWidget* parent, Settings& settings,
                                          DetectorSheetTools tools = {},
                                          std::vector<WatchChoice>* cameras = nullptr);
// Builds the sheet and runs it modally; the dialog's result (accepted or rejected).
int RunDetectorSheet(QWidget* parent, Settings& settings, DetectorSheetTools tools = {},
                     std::vector<WatchChoice>* cameras = nullptr);

}  // namespace vigilaro
