// The watched cameras besides the selected one: while the detector runs, each of them hands its
// newest frame to the watch pool when its test is due, and a detection of one of them takes its
// picture and clip under the camera's own names and is published as the selected camera's is.

#include <cstdio>
#include <set>

#include "app/program_controller.h"
#include "base/log.h"
#include "base/stopwatch.h"
#include "motion/time_window.h"
#include "video/ipcam_list.h"
#include "video/stream_camera.h"
#include "video/take_picture.h"
#include "video/vg_camera.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

namespace {

// "move_.bmp" for camera "Yard" -> "move_Yard_001.bmp" (numbered) or "move_Yard.bmp".
std::string CameraFileName(const std::string& file, const std::string& camera, bool numbered,
                           int32_t number, const std::string& extension) {
    const std::string base = file.size() >= 4 ? file.substr(0, file.size() - 4) : file;
    std::string name = base + FileSafeCameraName(camera);
    if (numbered) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "_%03ld", static_cast<long>(number));
        name += digits;
    }
    return name + extension;
}

const char* WatchStateName(ProgramController::WatchState state) {
    switch (state) {
        case ProgramController::WatchState::Watching:
            return "watching";
        case ProgramController::WatchState::Motion:
            return "motion";
        case ProgramController::WatchState::Offline:
            return "offline";
    }
    return "";
}

}  // namespace

bool ProgramController::Watched(VG_camera0& cam) const {
    // A stream camera shows its address, not the name of its row: the row is found by the
    // address.
    const bool stream = dynamic_cast<VG_StreamCamera*>(&cam) != nullptr;
    return WatchedIn(extraSettings_, cam.GetName(), stream ? cam.GetUrl() : std::string());
}

std::vector<WatchChoice> ProgramController::CameraWatchChoices() {
    std::vector<WatchChoice> choices;
    for (const auto& cam : cameras_.capture) {
        if (cam && !cam->GetName().empty()) {
            WatchChoice c;
            c.camera = cam->GetName();
            c.selected = cam->selected;
            choices.push_back(std::move(c));
        }
    }
    for (WatchChoice& c : WatchChoicesOf(model_.ipCams)) {
        choices.push_back(std::move(c));
    }
    LoadWatchChoices(extraSettings_, choices);
    return choices;
}

void ProgramController::ApplyWatchChoices(const std::vector<WatchChoice>& edited) {
    if (!StoreWatchChoices(extraSettings_, edited)) {
        return;
    }
    // The stream rows of the camera list carry the switch too: a later write of the list
    // must not bring the old one back.
    LoadRowWatches(model_.ipCams, extraSettings_);
    WriteWatchSwitches();
}

void ProgramController::WriteWatchSwitches() {
    WriteExtraSettingsPart([this](ExtraSettings& s) {
        s.watch = extraSettings_.watch;
        s.streamCameras = extraSettings_.streamCameras;
    });
}

bool ProgramController::WriteExtraSettingsPart(const std::function<void(ExtraSettings&)>& change) {
    // Read anew, so the file's other keys stay as they are now.
    ExtraSettings stored;
    const ExtraLoadResult read = ReadExtraSettings(kExtraSettingsFileName, stored, true);
    if (!read.mayReplace) {
        // A damaged file that could not be kept aside is never replaced by a smaller one.
        LogWarning(LogCategory::Settings, std::string(kExtraSettingsFileName) +
                                              " is damaged and cannot be kept aside; it is not "
                                              "rewritten");
        return false;
    }
    change(stored);
    if (!WriteExtraSettings(kExtraSettingsFileName, stored)) {
        LogWarning(LogCategory::Settings,
                   std::string(kExtraSettingsFileName) + " could not be written");
        return false;
    }
    return true;
}

std::string ProgramController::WatchStatusText() const {
    std::string text;
    for (const auto& [camera, state] : watchStates_) {
        text += (text.empty() ? "" : "   ") + camera + ": " + WatchStateName(state);
    }
    return text;
}

void ProgramController::StopWatchingOthers() {
    watchPool_.reset();
    for (const auto& cam : cameras_.ip) {
        if (auto* ip = dynamic_cast<VG_IPcamera*>(cam.get())) {
            ip->SetWatchFetch(false);
        }
    }
    watchStates_.clear();
    protocol_.SetWatchedCameras({});
    ShowWatchStates();
}

void ProgramController::ShowWatchStates() {
    // The panel has room for one short line: how many cameras it watches besides the selected
    // one, and how many of them see motion or are offline.
    int motion = 0;
    int offline = 0;
    for (const auto& [camera, state] : watchStates_) {
        motion += state == WatchState::Motion ? 1 : 0;
        offline += state == WatchState::Offline ? 1 : 0;
    }
    std::string text;
    if (!watchStates_.empty()) {
        text = "OTHERS: " + std::to_string(watchStates_.size());
        if (motion > 0) {
            text += "  MOTION: " + std::to_string(motion);
        }
        if (offline > 0) {
            text += "  OFF: " + std::to_string(offline);
        }
    }
    if (panel_.Text(kWatchLabel) != text) {
        panel_.SetText(kWatchLabel, text);
        Changed();
    }
}

void ProgramController::WatchOtherCameras() {
    if (!detector_.Running()) {
        if (watchPool_) {
            StopWatchingOthers();
        }
        return;
    }
    // The cameras to watch now: every one marked, but the selected one (its own detector).
    std::map<std::string, VG_camera0*> watched;
    auto consider = [&](VG_camera0* cam, bool active) {
        if (cam && !cam->selected && active) {
            const std::string name = cam->GetName();
            if (Watched(*cam)) {
                watched.emplace(name, cam);
            }
        }
    };
    for (const auto& cam : cameras_.capture) {
        consider(cam.get(), cam && cam->ActiveFlag());
    }
    for (const auto& cam : cameras_.ip) {
        // Only one network camera is the active one; the others it watches download for it.
        auto* ip = dynamic_cast<VG_IPcamera*>(cam.get());
        if (ip) {
            ip->SetWatchFetch(!ip->selected && Watched(*ip));
        }
        consider(cam.get(), ip && ip->Fetching());
    }
    if (watched.empty() && !watchPool_) {
        return;
    }
    if (!watchPool_) {
        watchPool_ = std::make_unique<WatchPool>(std::string());
    }
    std::set<std::string> names;
    for (const std::string& known : watchPool_->Cameras()) {
        if (!watched.count(known)) {
            watchPool_->Forget(known);
            watchStates_.erase(known);
        }
    }
    const uint64_t now = ClockNowMs();
    const int32_t minute = LocalMinuteOfDay();
    for (const auto& [name, cam] : watched) {
        names.insert(name);
        watchPool_->Watch(name, WatchRuleFor(name, settings_, extraSettings_.watchOverrides));
        if (cameraWatch_.Offline(name)) {
            watchStates_[name] = WatchState::Offline;
            continue;
        }
        WatchState& state = watchStates_.try_emplace(name, WatchState::Watching).first->second;
        if (state == WatchState::Offline) {
            state = WatchState::Watching;
        }
        if (!cam->FrameReady() || cam->WaitingForFirstPicture() ||
            !watchPool_->Due(name, now, minute)) {
            continue;
        }
        // Each camera grabs into a file of its own; the detector's akt.bmp stays the selected
        // camera's.
        const std::string file = "watch_" + FileSafeCameraName(name) + ".bmp";
        std::remove(file.c_str());
        if (cam->GrabForDetection(file)) {
            watchPool_->Offer(name, LoadRawDib(file), now, minute);
        }
        RestoreProgramFolder();
    }
    protocol_.SetWatchedCameras(std::move(names));
    for (WatchResult& result : watchPool_->TakeResults()) {
        const auto cam = watched.find(result.camera);
        if (cam == watched.end()) {
            continue;
        }
        if (result.difference >= 0) {
            watchStates_[result.camera] =
                result.detected ? WatchState::Motion : WatchState::Watching;
        }
        if (result.detected) {
            WatchedCameraFired(*cam->second, result);
        }
    }
    ShowWatchStates();
}

void ProgramController::WatchedCameraFired(VG_camera0& cam, const WatchResult& result) {
    const std::string& camera = result.camera;
    const int32_t number = ++watchDetections_[camera];
    LogInfo(LogCategory::Motion,
            "motion detected at " + camera + " (" + DifferenceText(result.difference) + ")");
    // The sound does not hold up the other actions here: a second camera may fire meanwhile.
    if (settings_.md_act_sound && !SoundPlaying()) {
        PlaySound(settings_.md_sound_file, settings_.md_sound_loop);
    }
    std::vector<std::string> files;
    if (settings_.md_act_pic) {
        const std::string name = CameraFileName(settings_.md_pic_file, camera,
                                                settings_.md_pic_numbered, number, ".bmp");
        if (vigilaro::TakePicture(&cam, settings_, name)) {
            files.push_back(name);
            bus_.Publish(PictureWritten{name});
        } else {
            NoteLowDisk(name);
        }
        RestoreProgramFolder();
    }
    if (settings_.md_act_avi && !cam.IsRecording()) {
        const std::string clip = CameraFileName(
            settings_.md_avi_file, camera, settings_.md_avi_numbered, number, ClipFileExtension());
        std::remove(clip.c_str());
        if (cam.StartRecordingFor(clip, std::max<int>(settings_.md_avi_length_s, 1))) {
            files.push_back(clip);
        }
        RestoreProgramFolder();
    }
    const bool waitForPerson = PersonFilterFor(extraSettings_, camera) &&
                               extraSettings_.events.personFilterWait &&
                               !PersonCheckPicture(files).empty();
    if (!waitForPerson) {
        detector_.StartDetectionProgram();
    }
    bus_.Publish(MotionDetected{camera, result.difference, std::move(files), number, LocalTime()});
}

}  // namespace vigilaro
