#include "video/camera_subcommands.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/atomic_file.h"
#include "base/stopwatch.h"
#include "net/secret_mask.h"
#include "picture/conversions.h"
#include "picture/myjepg.h"
#include "platform/stop_signals.h"
#include "settings/settings_file.h"
#include "video/camera_table.h"
#include "video/stream_camera.h"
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

// A script has no main window: nothing to switch or show.
class ScriptCameraHost : public CameraHost {
public:
    bool CameraSwitchAllowed() override { return false; }
    void ToggleMainWindow() override {}
    void CamerasChanged() override {}
};

// What a script works with: the settings of the working folder and a camera table of its own.
struct ScriptCameras {
    ScriptCameras() {
        struct stat st {};
        if (::stat(kSettingsFileName, &st) == 0) {
            SettingsHost settingsHost;
            LoadSettings(settings, settingsHost, kSettingsFileName);
        }
    }
    Settings settings;
    myjepg currentPicture;
    ScriptCameraHost host;
    CameraTable table{host, settings, currentPicture};
};

// Opens the camera a script works with: the test driver when it is enabled, else the stored
// driver (the first one when that is not there). Null with a message when there is none.
VG_camera* OpenScriptCamera(ScriptCameras& script, const char* command) {
    CameraTable& cameras = script.table;
    cameras.Clear();
    if (!cameras.CreateStartupCamera()) {
        Fail(command, "no video device found (give --test-camera to use the built-in test camera)");
        return nullptr;
    }
    std::string name = script.settings.cam_driver_name;
    if (TestCaptureDriverEnabled()) {
        name = cameras.drivers.back().DisplayName(0);
    }
    cameras.SelectDriverByName(name);
    VG_camera* cam = cameras.FirstCaptureCamera();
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

// A stream's first picture comes after its open and its first key frame.
constexpr uint32_t kFirstStreamPictureWaitMs = 15000;

// An address among a script's arguments: the stream camera to read instead of the device.
bool TakeStreamAddress(std::vector<std::string>& args, std::string& url) {
    for (size_t i = 0; i < args.size(); ++i) {
        // Only an address with a scheme: "clip.mp4" is the file to write (a local stream
        // file is given as file:///path).
        if (args[i].find("://") != std::string::npos) {
            url = args[i];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Opens a stream camera and waits for its first picture. Null with a message when none came.
VG_StreamCamera* OpenStreamCamera(ScriptCameras& script, const std::string& url,
                                  const char* command) {
    VG_StreamCamera* cam = script.table.CreateStreamCamera();
    if (!cam) {
        return nullptr;
    }
    cam->SetStream("", url, "", "tcp");
    cam->Connect();
    cam->PreviewOn();
    Stopwatch wait;
    wait.Start();
    while (!cam->HasPicture()) {
        if (wait.ElapsedMs(kFirstStreamPictureWaitMs)) {
            Fail(command, UrlForDisplay(url) + " delivers no picture");
            return nullptr;
        }
        cam->Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cam;
}

}  // namespace

int RunSnapshotCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    std::string url;
    const bool stream = TakeStreamAddress(args, url);
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fprintf(stderr, "Usage: vigilaro snapshot [STREAM-URL] FILE\n");
        return 2;
    }
    const std::string& path = args[0];
    ScriptCameras script;
    VG_camera0* cam = stream ? static_cast<VG_camera0*>(OpenStreamCamera(script, url, "snapshot"))
                             : OpenScriptCamera(script, "snapshot");
    if (!cam) {
        script.table.Release();
        return 1;
    }
    std::string problem;
    const bool taken = TakePicture(cam, script.settings, path, &problem);
    script.table.Release();
    if (!taken) {
        return Fail("snapshot", problem);
    }
    if (!problem.empty()) {
        return Fail("snapshot", "the picture was kept as " + path + ": " + problem);
    }
    const Settings& s = script.settings;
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

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) {
    stopRequested = 1;
}

void CatchStopSignals() {
    // Ctrl-C, a stop from a service manager or a closed terminal ends the clip properly.
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigemptyset(&stop.sa_mask);
    for (int sig : kStopSignals) {
        sigaction(sig, &stop, nullptr);
    }
}

// A stream camera's clip, as Start AVI Record records a network camera: each picture shown is
// appended, at the clip's frame rate.
int RecordStream(ScriptCameras& script, const std::string& url, const std::string& path,
                 int seconds) {
    VG_StreamCamera* cam = OpenStreamCamera(script, url, "record");
    if (!cam) {
        script.table.Release();
        return 1;
    }
    cam->SetRecordingRate(script.settings.avi_fps);
    ReplacementFile clip;
    if (!clip.Prepare(path)) {
        script.table.Release();
        return Fail("record", clip.Error());
    }
    CatchStopSignals();
    if (!cam->StartRecordingFor(clip.TemporaryPath(), seconds)) {
        script.table.Release();
        return Fail("record", "the camera does not record to " + path);
    }
    Stopwatch recorded;
    recorded.Start();
    while (cam->IsRecording() && !stopRequested) {
        cam->Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The clip ends before its time only when the camera stopped sending.
    const bool whole =
        stopRequested || recorded.ElapsedMs(static_cast<uint32_t>(seconds) * 1000u - 500u);
    cam->StopRecording();
    script.table.Release();
    struct stat st {};
    if (::stat(clip.TemporaryPath().c_str(), &st) != 0 || st.st_size == 0) {
        return Fail("record", "no clip was written to " + path);
    }
    if (!clip.Commit()) {
        return Fail("record", clip.Error());
    }
    if (!whole) {
        return Fail("record", "the clip " + path + " ended early");
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
}  // namespace

int RunRecordCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    std::string url;
    const bool stream = TakeStreamAddress(args, url);
    std::string path;
    long seconds = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size()) {
            char* end = nullptr;
            seconds = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || seconds < 1 || seconds > 65535) {
                seconds = 0;
            }
        } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
            path = args[i];
        } else {
            seconds = 0;
            break;
        }
    }
    if (path.empty() || seconds <= 0) {
        std::fprintf(
            stderr, "Usage: vigilaro record [STREAM-URL] FILE --seconds N   (N from 1 to 65535)\n");
        return 2;
    }
    ScriptCameras script;
    if (stream) {
        return RecordStream(script, url, path, static_cast<int>(seconds));
    }
    VG_camera* cam = OpenScriptCamera(script, "record");
    if (!cam) {
        script.table.Release();
        return 1;
    }
    // As the program does: sound when the settings ask for it and an input exists.
    script.settings.avi_audio ? cam->AudioOn() : cam->AudioOff();
    cam->SetRecordingRate(script.settings.avi_fps);
    // The clip becomes path only when it is complete; a FIFO or a device there stays untouched.
    ReplacementFile clip;
    if (!clip.Prepare(path)) {
        script.table.Release();
        return Fail("record", clip.Error());
    }
    CatchStopSignals();
    if (!cam->StartRecordingFor(clip.TemporaryPath(), static_cast<int>(seconds))) {
        const std::string why = cam->Backend()->CaptureError();
        script.table.Release();
        return Fail("record",
                    "the camera does not record to " + path + (why.empty() ? "" : ": " + why));
    }
    while (cam->IsRecording() && !stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cam->StopRecording();
    const std::string why = cam->Backend()->CaptureError();
    script.table.Release();
    struct stat st {};
    if (::stat(clip.TemporaryPath().c_str(), &st) != 0 || st.st_size == 0) {
        return Fail("record", "no clip was written to " + path + (why.empty() ? "" : ": " + why));
    }
    // What was recorded plays: it replaces path even when the recording ended early.
    if (!clip.Commit()) {
        return Fail("record", clip.Error());
    }
    if (!why.empty()) {
        return Fail("record", "the clip " + path + " ended early: " + why);
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace vigilaro
