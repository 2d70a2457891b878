#include "motion/detection_cycle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/log.h"
#include "motion/frame_compare.h"
#include "motion/protocol.h"
#include "motion/time_window.h"
#include "settings/file_copy.h"

namespace vigilaro {

namespace {

constexpr const char* kCannotStart = "Can't start motion detection !";
// After the detector's clip the camera gets this long before the next test grabs from it.
constexpr uint32_t kHoldAfterClipMs = 800;
// No alarm sound holds the detection's further actions longer than this, whatever the file
// claims.
constexpr uint32_t kLongestSoundMs = 5 * 60 * 1000;
// How long a grab waits, tick by tick, for a camera that has no frame yet.
constexpr uint32_t kFrameWaitMs = 500;

uint32_t NonNegative(int64_t value) {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX / 1000));
}

// Deletes `path`; true when it is gone afterwards (deleted now or not there before).
bool RemoveOrAbsent(const char* path) {
    return std::remove(path) == 0 || !FileExists(path);
}

}  // namespace

std::string DifferenceText(float difference) {
    char text[64];
    std::snprintf(text, sizeof text,
                  difference >= 100 ? "DIFFERENCE: %3.1f %%" : "DIFFERENCE: %3.2f %%",
                  static_cast<double>(difference));
    return text;
}

std::string DetectedText(int32_t detected) {
    char text[32];
    std::snprintf(text, sizeof text, "DETECTED: %3ld", static_cast<long>(detected));
    return text;
}

std::string TestedText(int32_t tested) {
    char text[32];
    std::snprintf(text, sizeof text, "TESTED: %3ld", static_cast<long>(tested));
    return text;
}

std::tm DetectorHost::LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

MotionDetector::MotionDetector(DetectorHost& host, Settings& settings, Mask& mask)
    : host_(host), settings_(settings), mask_(mask) {}

void MotionDetector::UpdateStatus() {
    Publish(DetectorStatus{difference_, detectedCount_, testedCount_});
}

MaskLoad MotionDetector::LoadMaskForCamera() {
    const std::optional<FrameSize> camera = host_.CameraFrameSize();
    const MaskLoad load = LoadMask(mask_, camera);
    maskSize_ = camera.value_or(FrameSize{mask_.width, mask_.height});
    return load;
}

void MotionDetector::Note(const std::string& text) {
    Publish(DetectorNote{text, host_.LocalTime()});
}

bool MotionDetector::FollowFrameSize() {
    const std::optional<FrameSize> camera = host_.CameraFrameSize();
    if (!camera || (camera->width == maskSize_.width && camera->height == maskSize_.height)) {
        return false;
    }
    const std::string from =
        std::to_string(maskSize_.width) + "x" + std::to_string(maskSize_.height);
    const std::string to = std::to_string(camera->width) + "x" + std::to_string(camera->height);
    const MaskLoad load = LoadMaskForCamera();
    std::string text = "The picture size changed from " + from + " to " + to + ". ";
    if (load.result == MaskLoad::Read) {
        text += "The mask for " + to + " is read from " +
                MaskFileName(camera->width, camera->height) + ".";
    } else {
        text += load.note;
    }
    const bool anyRelevant =
        std::any_of(mask_.bytes.begin(), mask_.bytes.end(), [](uint8_t b) { return b != 0; });
    if (load.result == MaskLoad::Read && !anyRelevant) {
        text += " It marks no area: nothing is detected until areas are selected for " + to + ".";
    }
    text += " The reference picture is taken anew.";
    LogWarning(LogCategory::Motion, text);
    Note(text);
    // The pictures of the old size can no longer be compared with the new ones.
    std::remove(kNoDetectionPicture);
    std::remove(kReferencePicture);
    host_.GrabToFileNamed(kReferencePicture);
    return true;
}

bool MotionDetector::StartChecks() {
    const MaskLoad load = LoadMaskForCamera();
    // No mask at all refuses the start below, or waits for a network camera's first picture.
    startNote_ = load.result == MaskLoad::Empty && !load.damagedFileKept ? "" : load.note;
    const bool anyRelevant =
        std::any_of(mask_.bytes.begin(), mask_.bytes.end(), [](uint8_t b) { return b != 0; });
    // A network camera that has not sent its first picture cannot have its mask yet.
    const bool ipCameraWaiting = host_.SelectedIsActiveIpCamera() && !host_.CameraHasPicture();
    if (!anyRelevant && !ipCameraWaiting) {
        host_.ShowMessage("Select the area for the motion detection !", kCannotStart);
        return false;
    }
    const Settings& s = settings_;
    if (!(s.md_act_avi || s.md_act_pic || s.md_act_sound || s.md_act_exec || s.md_act_protocol ||
          s.md_act_ftp || s.md_act_mail || s.md_act_window_front)) {
        host_.ShowMessage("Please select first an action at detection !", kCannotStart);
        return false;
    }
    return true;
}

bool MotionDetector::StartDetector() {
    confirmCount_ = 0;
    settings_.md_act_ftp_at_start = settings_.md_act_ftp;
    settings_.md_act_mail_at_start = settings_.md_act_mail;
    holdWatch_.Clear();
    if (settings_.md_start_wait) {
        startWaitWatch_.Start();
        startPictureTaken_ = false;
    }
    if (settings_.md_pause) {
        pauseWatch_.Clear();  // no pause pending
    }
    if (!StartChecks()) {
        return false;
    }
    testWatch_.Start();
    aviWatch_.Start();
    if (settings_.md_act_protocol && !CreateProtocolFile(settings_.md_protocol_file)) {
        host_.ShowMessage("Can't create protocol file !", kCannotStart);
        return false;
    }
    // First on the bus: the protocol's writer empties the file again before the run's notes.
    // It writes on its own thread, so the name must not depend on the current folder then.
    std::string protocol;
    if (settings_.md_act_protocol) {
        std::error_code ec;
        protocol = std::filesystem::absolute(settings_.md_protocol_file, ec).string();
    }
    Publish(DetectorStarted{protocol});
    if (!startNote_.empty()) {
        Note(startNote_);
    }
    detectedCount_ = 0;
    testedCount_ = 0;
    host_.SetAviRecording(false);
    aviStopRequested_ = true;
    programStarted_ = false;
    if (settings_.md_reset_numbers) {
        settings_.md_counter_1 = 0;
        settings_.md_counter_2 = 0;
    }
    referencePending_ = false;
    waitingForFrame_ = false;
    if (!settings_.md_start_wait) {
        if (host_.CameraFrameReady()) {
            host_.GrabToFileNamed(kReferencePicture);
        } else {
            referencePending_ = true;  // taken on a later tick
        }
    }
    if (host_.SelectedIsActiveIpCamera() && !host_.CameraHasPicture()) {
        startPictureTaken_ = false;  // the reference is taken when the first picture arrives
    }
    running_ = true;
    LogInfo(LogCategory::Motion, "motion detector started");
    host_.DetectorStarted();
    return true;
}

void MotionDetector::StopDetector() {
    if (actionsPending_) {
        // A Stop during the alarm sound still gets the detection's pictures and messages out.
        FinishDetection();
    }
    if (host_.AviRecording()) {
        host_.StopRecording();
    }
    ClipEnded();
    host_.SetAviRecording(false);
    aviStopRequested_ = true;
    const bool wasRunning = running_;
    running_ = false;
    host_.DetectorStopped();
    host_.StopSound();
    detectedCount_ = 0;
    testedCount_ = 0;
    difference_ = 0;
    UpdateStatus();
    if (wasRunning) {
        LogInfo(LogCategory::Motion, "motion detector stopped");
        Publish(DetectorStopped{});
    }
}

void MotionDetector::DetectionStep() {
    if (!running_) {
        return;
    }
    if (actionsPending_) {
        if (host_.SoundPlaying() && !soundWatch_.ElapsedMs(kLongestSoundMs)) {
            return;
        }
        FinishDetection();
        if (settings_.md_until_first) {
            StopDetector();
        }
        return;
    }
    if (referencePending_) {
        if (!GrabDue()) {
            return;
        }
        host_.GrabToFileNamed(kReferencePicture);
        referencePending_ = false;
    }
    const Settings& s = settings_;
    if (s.md_start_wait) {
        if (!startWaitWatch_.ElapsedSeconds(NonNegative(s.md_start_wait_s))) {
            return;
        }
        if (!startPictureTaken_) {
            if (!GrabDue()) {
                return;
            }
            host_.GrabToFileNamed(kReferencePicture);
            startPictureTaken_ = true;
        }
    }
    if (s.md_pause && !pauseWatch_.ElapsedSeconds(NonNegative(s.md_pause_s))) {
        return;
    }
    if (host_.AviRecording()) {
        if (aviWatch_.ElapsedSeconds(NonNegative(s.md_avi_length_s))) {
            if (!aviStopRequested_) {
                host_.StopRecording();
            }
            aviStopRequested_ = true;
        }
        if (aviStopRequested_ && !host_.IsRecording()) {
            ClipEnded();
            host_.ShowNameAsTitle();
            host_.SetAviRecording(false);
            host_.RestoreProgramFolder();
            holdWatch_.Start();
            testWatch_.Start();
        }
    }
    if (host_.SelectedIsActiveIpCamera()) {
        if (!host_.CameraHasPicture()) {
            return;
        }
        if (!startPictureTaken_) {
            host_.GrabToFileNamed(kReferencePicture);
            startPictureTaken_ = true;
            const MaskLoad load = LoadMaskForCamera();
            if (load.result == MaskLoad::Empty && !load.damagedFileKept) {
                LogWarning(LogCategory::Motion, load.note);  // the mask logs it only for debugging
            }
            if (!load.note.empty()) {
                Note(load.note);
            }
        }
    }
    const std::tm now = host_.LocalTime();
    if (!TimeActiveAt(DetectorWindow(s), now.tm_hour * 60 + now.tm_min)) {
        return;
    }
    // Whole milliseconds: 0.25 s is 250 ms.
    const double intervalMs = std::floor(static_cast<double>(s.md_interval_s) * 1000.0);
    const uint32_t t = static_cast<uint32_t>(std::clamp(intervalMs, 0.0, double{UINT32_MAX}));
    const bool due = (s.md_often && holdWatch_.ElapsedMs(kHoldAfterClipMs)) ||
                     (s.md_until_first && detectedCount_ == 0 && testWatch_.ElapsedMs(t)) ||
                     (s.md_every && testWatch_.ElapsedMs(t));
    if (!due) {
        return;
    }
    if (host_.AviRecording()) {
        difference_ = 0;
        return;
    }
    if (!GrabDue()) {
        return;
    }
    Test();
}

bool MotionDetector::GrabDue() {
    if (host_.CameraFrameReady()) {
        waitingForFrame_ = false;
        return true;
    }
    if (!waitingForFrame_) {
        waitingForFrame_ = true;
        frameWatch_.Start();
    }
    if (!frameWatch_.ElapsedMs(kFrameWaitMs)) {
        return false;
    }
    waitingForFrame_ = false;  // this grab fails; the next one waits anew
    return true;
}

void MotionDetector::Test() {
    const Settings& s = settings_;
    testWatch_.Start();
    if (FollowFrameSize()) {
        // Not a test: the next one compares pictures of the new size.
        difference_ = 0;
        confirmCount_ = 0;
        UpdateStatus();
        return;
    }
    ++testedCount_;
    // A grab that fails must not leave an older picture to be compared as the newest.
    std::remove(kNewestPicture);
    host_.GrabToFileNamed(kNewestPicture);
    const bool haveNewest = FileExists(kNewestPicture);
    if (!haveNewest || !FileExists(kReferencePicture)) {
        // Not counted; the next tick tries again.
        difference_ = 0;
        --testedCount_;
        testWatch_.Clear();
    } else {
        difference_ = CompareFrames(mask_, s.md_pixel_diff, kReferencePicture, kNewestPicture);
    }
    if (haveNewest && difference_ >= s.md_threshold_pct && LightChanged()) {
        confirmCount_ = 0;
        UpdateStatus();
        return;
    }
    if (haveNewest) {
        // The policies see a difference equal to the threshold as no motion.
        MoveReference(difference_ > s.md_threshold_pct);
    }
    if (difference_ < s.md_threshold_pct) {
        UpdateStatus();
        confirmCount_ = 0;
        return;
    }
    if (s.md_pause) {
        pauseWatch_.Start();
    }
    ++confirmCount_;
    if (confirmCount_ < s.md_confirm_count) {
        UpdateStatus();
        return;
    }
    Detection();
}

bool MotionDetector::LightChanged() {
    float before = -1;
    float after = -1;
    if (!lightGuard_.on ||
        !MeanBrightnessOfFiles(mask_, kReferencePicture, kNewestPicture, before, after) ||
        !IsLightChange(lightGuard_, difference_, before, after)) {
        return false;
    }
    const std::string text = LightChangeText(difference_, before, after);
    LogInfo(LogCategory::Motion, text);
    Note(text);
    if (RemoveOrAbsent(kReferencePicture)) {
        std::rename(kNewestPicture, kReferencePicture);
    }
    return true;
}

void MotionDetector::TakeNewReference(const std::string& why) {
    if (!running_) {
        return;
    }
    LogInfo(LogCategory::Motion, why);
    Note(why);
    std::remove(kReferencePicture);
    confirmCount_ = 0;
    referencePending_ = true;
}

void MotionDetector::MoveReference(bool motion) {
    const Settings& s = settings_;
    if (s.md_ref_previous) {
        if (motion) {
            std::remove(kReferencePicture);
            CopyFileLocked(kNewestPicture, kReferencePicture);
        } else if (RemoveOrAbsent(kReferencePicture)) {
            std::rename(kNewestPicture, kReferencePicture);
        }
    } else if (s.md_ref_nodetect) {
        // The reference is the last picture without motion: motion leaves it where it is, so
        // sustained motion keeps being compared with the still scene (and a confirmation count
        // of 3 or more can be reached). The reference before it is kept as nodec.bmp.
        if (!motion && RemoveOrAbsent(kNoDetectionPicture)) {
            std::rename(kReferencePicture, kNoDetectionPicture);
            std::rename(kNewestPicture, kReferencePicture);
        }
    }
    // Otherwise the picture taken at Start stays the reference for the whole run.
}

std::string MotionDetector::NumberedName(const std::string& file, bool numbered, bool maxOn,
                                         int32_t max, int32_t& counter,
                                         const char* extension) const {
    if (!numbered) {
        return file;
    }
    // Counted in 64 bits: the highest int32 number is followed by 1, never by a negative one
    // (a counter from a damaged settings file may already be negative).
    const int64_t next = int64_t{std::max<int32_t>(counter, 0)} + 1;
    counter = (maxOn && next > max) || next > INT32_MAX ? 1 : static_cast<int32_t>(next);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03ld", static_cast<long>(counter));
    const std::string base = file.size() >= 4 ? file.substr(0, file.size() - 4) : std::string();
    return base + digits + extension;
}

std::string MotionDetector::RecordClip() {
    Settings& s = settings_;
    const std::string name =
        NumberedName(s.md_avi_file, s.md_avi_numbered, s.md_avi_max_on, s.md_avi_max,
                     s.md_counter_2, host_.ClipFileExtension().c_str());
    std::remove(name.c_str());
    if (!host_.StartRecording(name)) {
        LogWarning(LogCategory::Motion, "the detection clip " + name + " could not be started");
        return {};
    }
    host_.SetAviRecording(true);
    aviStopRequested_ = false;
    clip_ = name;
    aviWatch_.Start();
    return name;
}

void MotionDetector::ClipEnded() {
    if (!clip_.empty()) {
        Publish(ClipWritten{std::exchange(clip_, {})});
    }
}

void MotionDetector::StartDetectionProgram() {
    const Settings& s = settings_;
    if (s.md_act_exec && (s.md_exec_each || !programStarted_)) {
        programStarted_ = true;
        host_.RunProgram(s.md_exec_file);
    }
}

void MotionDetector::Publish(const Event& event) {
    if (bus_ != nullptr) {
        bus_->Publish(event);
    }
}

void MotionDetector::Detection() {
    Settings& s = settings_;
    ++detectedCount_;
    UpdateStatus();
    LogInfo(LogCategory::Motion, "motion detected (" + DifferenceText(difference_) + ")");

    if (s.md_act_window_front) {
        host_.BringVideoToFront();
    }
    if (s.md_act_sound) {
        host_.PlaySound(s.md_sound_file, s.md_sound_loop);
        if (!s.md_sound_loop && host_.SoundPlaying()) {
            // The further actions follow the sound's end on a later tick; the window thread
            // never waits for it.
            actionsPending_ = true;
            soundWatch_.Start();
            return;
        }
    }
    FinishDetection();
    if (s.md_until_first) {
        StopDetector();
    }
}

void MotionDetector::FinishDetection() {
    Settings& s = settings_;
    actionsPending_ = false;
    std::vector<std::string> files;  // for the event
    if (s.md_act_pic) {
        const std::string name = NumberedName(s.md_pic_file, s.md_pic_numbered, s.md_pic_max_on,
                                              s.md_pic_max, s.md_counter_1, ".bmp");
        if (host_.TakePicture(name)) {
            files.push_back(name);
            Publish(PictureWritten{name});
        }
    }
    if (s.md_act_avi) {
        if (std::string clip = RecordClip(); !clip.empty()) {
            files.push_back(std::move(clip));
        }
    }
    if (!host_.ActionsWaitForPerson(files)) {
        StartDetectionProgram();
    }
    // The protocol line and the transfers' requests are the subscribers' part.
    Publish(MotionDetected{host_.CameraName(), difference_, std::move(files), detectedCount_,
                           host_.LocalTime()});
}

}  // namespace vigilaro
