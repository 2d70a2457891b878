#pragma once
// The motion detector's run: Start with its checks, one step per main-timer tick (wait at
// start, pause after a positive test, the end of the detector's own clip, the test rhythm, the
// comparison, the reference policy, the confirmation count) and the actions at a detection.
// It works on three pictures in the working folder: akt.bmp (the newest), start.bmp (the
// reference) and nodec.bmp (kept by the "last picture with no detection" policy). Camera,
// windows, sound and programs are reached only through DetectorHost, so the whole cycle runs
// in tests with scripted frames and the test clock. Main thread only. It publishes its start,
// stop, status texts, notes, pictures and detections on the event bus: the protocol (see
// ProtocolWriter) and the transfers' detection requests are written by subscribers there.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/event_bus.h"
#include "base/stopwatch.h"
#include "motion/light_guard.h"
#include "motion/relevant_mask.h"
#include "settings/settings_record.h"

namespace vigilaro {

inline constexpr const char* kNewestPicture = "akt.bmp";
inline constexpr const char* kReferencePicture = "start.bmp";
inline constexpr const char* kNoDetectionPicture = "nodec.bmp";

// The three status texts of the main window.
std::string DifferenceText(float difference);
std::string DetectedText(int32_t detected);
std::string TestedText(int32_t tested);

// What the detector needs of the program around it. The controller implements it; tests give
// a fake with scripted frames.
class DetectorHost {
public:
    virtual ~DetectorHost() = default;

    // The selected camera.
    virtual std::optional<FrameSize> CameraFrameSize() = 0;
    // Writes the newest frame as a 24-bit BMP; false when there was none.
    virtual bool GrabToFileNamed(const std::string& file) = 0;
    // A grab would find a frame now (a capture camera just connected may have none yet).
    virtual bool CameraFrameReady() { return true; }
    virtual bool SelectedIsActiveIpCamera() = 0;
    // An active network camera has received its first picture (capture cameras: true).
    virtual bool CameraHasPicture() = 0;
    // A clip without time limit; the detector ends it.
    virtual bool StartRecording(const std::string& file) = 0;
    // The extension of the clips the camera writes now: ".avi" or ".mp4".
    virtual std::string ClipFileExtension() const { return ".avi"; }
    virtual void StopRecording() = 0;
    // The camera still writes its clip.
    virtual bool IsRecording() = 0;
    virtual void ShowNameAsTitle() = 0;
    // The program's recording state, shared with Start AVI Record.
    virtual bool AviRecording() const = 0;
    virtual void SetAviRecording(bool on) = 0;
    // After a clip: the program folder is the current directory again.
    virtual void RestoreProgramFolder() {}

    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // The panel's buttons for a running and for a stopped detector.
    virtual void DetectorStarted() = 0;
    virtual void DetectorStopped() = 0;

    // The selected camera's name, for the published events.
    virtual std::string CameraName() { return {}; }

    // Local wall-clock time, for the active hours and the protocol.
    virtual std::tm LocalTime();

    // The actions.
    virtual void BringVideoToFront() = 0;
    // Starts the sound and returns at once; without loop it plays once.
    virtual void PlaySound(const std::string& file, bool loop) = 0;
    virtual void StopSound() = 0;
    // A sound started without loop is still playing.
    virtual bool SoundPlaying() { return false; }
    // A picture with the picture settings (overlay, conversions).
    virtual bool TakePicture(const std::string& file) = 0;
    virtual void RunProgram(const std::string& commandLine) = 0;
    // The person filter will look at this detection's picture and the actions that can wait
    // (the program, e-mail, FTP) wait for a person: then the host starts the program through
    // StartDetectionProgram once a person is found.
    virtual bool ActionsWaitForPerson(const std::vector<std::string>& /*files*/) { return false; }
};

class MotionDetector {
public:
    MotionDetector(DetectorHost& host, Settings& settings, Mask& mask);

    // Where the detector publishes its events; none (nullptr) by default, and then no protocol
    // is written and no transfer requested. The bus outlives the detector.
    void SetEventBus(EventBus* bus) { bus_ = bus; }
    void SetLightGuard(const LightGuard& guard) { lightGuard_ = guard; }

    // The next test compares with a reference taken anew from the camera (it came back after
    // a silence, so the old one no longer shows the scene); `why` is written to the protocol.
    void TakeNewReference(const std::string& why);

    // False, with a message box, when the detector cannot start.
    bool StartDetector();
    void StopDetector();
    // One tick while running.
    void DetectionStep();
    // Publishes the status texts (DetectorStatus).
    void UpdateStatus();
    // The detection's program, unless it runs once per run of the detector and has run.
    void StartDetectionProgram();

    bool Running() const { return running_; }
    // The detector's own clip has not yet been asked to stop.
    bool RecordingPhase() const { return !aviStopRequested_; }
    float Difference() const { return difference_; }
    int32_t DetectedCount() const { return detectedCount_; }
    int32_t TestedCount() const { return testedCount_; }
    int16_t ConfirmCount() const { return confirmCount_; }

private:
    bool StartChecks();
    // Loads the mask for the camera's picture size and remembers that size.
    MaskLoad LoadMaskForCamera();
    // The camera's picture size is no longer the mask's: true when the mask and the reference
    // were taken anew for the new size (said in the log and the protocol).
    bool FollowFrameSize();
    void Test();
    // A grab may be made now: the camera has a frame, or it has had kFrameWaitMs to deliver
    // one (then the grab fails as any other). Until then the grab waits for a later tick.
    bool GrabDue();
    void MoveReference(bool motion);
    // A difference over the threshold that the light guard takes for a change of light: the
    // newest picture has become the reference and the protocol says so.
    bool LightChanged();
    void Detection();
    // The detection's actions after its sound, which waits for a sound played to its end.
    void FinishDetection();
    // The clip's name, empty when it could not be started.
    std::string RecordClip();
    // The detection clip is closed: its ClipWritten.
    void ClipEnded();
    void Publish(const Event& event);
    std::string NumberedName(const std::string& file, bool numbered, bool maxOn, int32_t max,
                             int32_t& counter, const char* extension) const;
    void Note(const std::string& text);

    DetectorHost& host_;
    Settings& settings_;
    Mask& mask_;
    EventBus* bus_ = nullptr;
    // Off until the program sets it from its settings.
    LightGuard lightGuard_{.on = false};

    bool running_ = false;
    float difference_ = 0;
    int32_t testedCount_ = 0;
    int32_t detectedCount_ = 0;
    int16_t confirmCount_ = 0;
    bool startPictureTaken_ = false;
    bool aviStopRequested_ = true;
    bool programStarted_ = false;    // the external program ran in this run
    bool actionsPending_ = false;    // a detection's actions wait for its sound to end
    bool referencePending_ = false;  // the reference of Start waits for the camera's frame
    bool waitingForFrame_ = false;
    FrameSize maskSize_;     // the picture size the mask was last loaded for
    std::string clip_;       // the detection clip being recorded
    std::string startNote_;  // what loading the mask at Start did, for the new protocol
    Stopwatch testWatch_;
    Stopwatch pauseWatch_;
    Stopwatch aviWatch_;
    Stopwatch startWaitWatch_;
    Stopwatch holdWatch_;
    Stopwatch soundWatch_;
    Stopwatch frameWatch_;
};

}  // namespace vigilaro
