#include "video/camera_subcommands.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/stopwatch.h"
#include "picture/conversions.h"
#include "settings/settings_file.h"
#include "video/camera_table.h"
#include "video/take_picture.h"
#include "video/test_capture.h"
#include "video/vg_camera.h"

namespace vigilaro {

namespace {

// A device needs a moment after it is opened before its first frame arrives.
constexpr uint32_t kFirstFrameWaitMs = 5000;

int Fail(const char* command, const std::string& message) {
    std::fprintf(stderr, "vigilaro %s: %s\n", command, message.c_str());
    return 1;
}

void LoadWorkingFolderSettings() {
    struct stat st {};
    if (::stat(kSettingsFileName, &st) == 0) {
        SettingsHost host;
        LoadSettings(ProgramSettings(), host, kSettingsFileName);
    }
}

// Opens the camera a script works with: the test driver when it is enabled, else the stored
// driver (the first one when that is not there). Null with a message when there is none.
VG_camera* OpenScriptCamera(const char* command) {
    ClearCameraTable();
    if (!CreateStartupCamera()) {
        Fail(command, "no video device found (give --test-camera to use the built-in test camera)");
        return nullptr;
    }
    std::string name = ProgramSettings().cam_driver_name;
    if (TestCaptureDriverEnabled()) {
        name = Cameras().drivers.back().DisplayName(0);
    }
    SelectDriverByName(name);
    VG_camera* cam = FirstCaptureCamera();
    if (!cam->Backend() || !cam->Backend()->Connected()) {
        Fail(command, "cannot open " + cam->GetName());
        return nullptr;
    }
    Stopwatch wait;
    wait.Start();
    CaptureFrame frame;
    while (!cam->Backend()->GrabFrame(frame)) {
        if (wait.ElapsedMs(kFirstFrameWaitMs)) {
            Fail(command, cam->GetName() + " delivers no picture");
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cam->QueryStatus();
    return cam;
}

}  // namespace

int RunSnapshotCommand(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fprintf(stderr, "Usage: vigilaro snapshot FILE\n");
        return 2;
    }
    const std::string& path = args[0];
    LoadWorkingFolderSettings();
    VG_camera* cam = OpenScriptCamera("snapshot");
    if (!cam) {
        ReleaseCameraTable();
        return 1;
    }
    const bool taken = TakePicture(path);
    ReleaseCameraTable();
    if (!taken) {
        return Fail("snapshot", "no picture could be taken from the camera");
    }
    const Settings& s = ProgramSettings();
    if (!s.pic_remove_bmp) {
        std::printf("%s\n", path.c_str());
    }
    for (const char* ext : {"gif", "jpg"}) {
        const std::string converted = ReplaceExtension(path, ext);
        struct stat st {};
        if ((ext[0] == 'g' ? s.pic_convert_gif : s.pic_convert_jpg) &&
            ::stat(converted.c_str(), &st) == 0) {
            std::printf("%s\n", converted.c_str());
        }
    }
    return 0;
}

int RunRecordCommand(const std::vector<std::string>&) {
    return Fail("record", "clip recording is not available yet");
}

}  // namespace vigilaro
