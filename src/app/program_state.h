#pragma once
// The run states and remembered folders of one program, part of its model. Whether the detector
// runs is the detector's own state. Main thread only.

#include <string>

namespace vigilaro {

struct ProgramState {
    std::string startFolder;    // restored after every file dialog
    std::string programFolder;  // restored after picture taking and recording
    bool hasCaptureCamera = false;
    bool transferOn = false;  // the Activate File Transfer switch
    bool mainHidden = false;
    bool aviRecording = false;
    bool ppmButtonsLocked = false;   // the permanent picture mode holds the camera buttons
    bool transferSheetOpen = false;  // guard of the File-transfer sheet

    // Requests the detector leaves for the transfer jobs, which take them up on their tick.
    bool pendingDetectionMail = false;
    bool pendingDetectionFtp = false;
};

}  // namespace vigilaro
