#pragma once
// Program-wide run states and remembered folders, owned by the application core and read by
// the subsystems. Main thread only.

#include <string>

namespace vigilaro {

struct ProgramState {
    std::string startFolder;    // restored after every file dialog
    std::string programFolder;  // restored after picture taking and recording
    bool hasCaptureCamera = false;
    bool transferOn = false;  // the Activate File Transfer switch
    bool mainHidden = false;
    bool detectorRunning = false;
    bool aviRecording = false;
};

ProgramState& TheProgramState();

}  // namespace vigilaro
