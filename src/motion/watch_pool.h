#pragma once
// The detectors of the watched cameras other than the selected one. Each camera has its own
// reference picture (in memory), its own mask file ("mask_<name>_<w>x<h>.bin"; none: the whole
// picture), confirmation count and pause; the detector sheet's settings are every camera's
// defaults and a camera's WatchOverride lies over them. The comparisons run on a small pool of
// threads, never more than one per camera: a camera whose last comparison has not ended skips
// the frame it is offered. The window thread only hands frames in (Offer) and takes the results
// out (TakeResults); neither waits for a comparison.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_stamp.h"
#include "base/thread_annotations.h"
#include "motion/relevant_mask.h"
#include "motion/time_window.h"
#include "picture/bmp_file.h"
#include "settings/settings_record.h"
#include "settings/toml_settings.h"

namespace vigilaro {

// One camera's detector settings.
struct WatchRule {
    float thresholdPct = 60.0f;
    int16_t pixelDiff = 10;
    int16_t confirmCount = 1;
    uint64_t intervalMs = 30000;  // 0: every frame offered
    uint64_t pauseMs = 0;         // no test this long after a difference over the threshold
    TimeWindowSettings window;
    enum class Reference { Start, Previous, NoDetection } reference = Reference::Start;
};

// The sheet's settings with the override for the camera (the first one naming it) laid over.
WatchRule WatchRuleFor(const std::string& camera, const Settings& s,
                       const std::vector<WatchOverride>& overrides);

// The camera's name with every character but letters, digits, '-' and '_' made '_', for file
// names ("Yard 2/b" -> "Yard_2_b"); "camera" when nothing is left.
std::string FileSafeCameraName(const std::string& camera);
// "mask_Yard_2_640x480.bin".
std::string CameraMaskFileName(const std::string& camera, int32_t width, int32_t height);
// The mask a watched camera's detector uses at a frame size: its file in folder (empty: the
// current folder), or, without a usable one, the whole picture.
Mask WatchedCameraMask(const std::string& folder, const std::string& camera, int32_t width,
                       int32_t height);

struct WatchResult {
    std::string camera;
    float difference = -1;  // -1: no comparison (the first frame, a new size)
    bool detected = false;  // over the threshold as often as the camera's confirmation count
    RawDib picture;         // the frame that was tested, for the detection's files
};

class WatchPool {
public:
    // threads 0: as many as the machine has cores (at least 1). Masks are read from folder.
    explicit WatchPool(std::string folder, unsigned threads = 0);
    ~WatchPool();
    WatchPool(const WatchPool&) = delete;
    WatchPool& operator=(const WatchPool&) = delete;

    // Adds a camera or changes its rule; its pictures and counts are kept.
    void Watch(const std::string& camera, const WatchRule& rule);
    // Stops watching; a comparison under way ends unreported.
    void Forget(const std::string& camera);
    std::vector<std::string> Cameras() const;

    // The camera's newest frame at nowMs (steady milliseconds) and local minuteOfDay. True when
    // it was taken for a test; false when the camera is not watched, is outside its hours or in
    // its pause, its interval has not passed, or its previous comparison is still running.
    bool Offer(const std::string& camera, RawDib frame, uint64_t nowMs, int32_t minuteOfDay);
    // Offer would take a frame now: the caller grabs one only then.
    bool Due(const std::string& camera, uint64_t nowMs, int32_t minuteOfDay) const;
    // The results of the comparisons that ended since the last call, in the order they ended.
    std::vector<WatchResult> TakeResults();
    // The comparison counts, and the frames refused because the camera's comparison was busy.
    uint64_t Tested() const;
    uint64_t Skipped() const;
    // Waits until no comparison runs (tests and the benchmark).
    void Drain();

private:
    struct Camera {
        WatchRule rule;
        bool busy = false;
        bool gone = false;  // forgotten while busy
        uint64_t lastTestMs = 0;
        bool everTested = false;
        uint64_t pauseUntilMs = 0;
        // Only the job that holds the camera (busy) touches these, unlocked.
        RawDib reference;
        Mask mask;
        std::optional<FileStamp> maskStamp;  // the mask file as it was read
        int16_t confirm = 0;
    };
    struct Job {
        std::shared_ptr<Camera> camera;
        std::string name;
        WatchRule rule;  // as it was when the frame was offered
        RawDib frame;
    };

    // Whether the camera takes a test now, apart from a comparison still running.
    static bool TestDue(const Camera& c, uint64_t nowMs, int32_t minuteOfDay);
    void Work();
    WatchResult Compare(Camera& camera, const std::string& name, const WatchRule& rule,
                        RawDib frame);
    // Reads the camera's mask for the size; a mask painted later is read again at the next
    // comparison (its file's stamp tells).
    void LoadMask(Camera& camera, const std::string& name, int32_t width, int32_t height);
    std::string MaskPath(const std::string& name, int32_t width, int32_t height) const;

    const std::string folder_;
    mutable Mutex mutex_;
    CondVar wake_;
    CondVar idle_;
    std::map<std::string, std::shared_ptr<Camera>> cameras_ GUARDED_BY(mutex_);
    std::deque<Job> jobs_ GUARDED_BY(mutex_);
    std::vector<WatchResult> results_ GUARDED_BY(mutex_);
    int running_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    uint64_t tested_ GUARDED_BY(mutex_) = 0;
    mutable uint64_t skipped_ GUARDED_BY(mutex_) = 0;  // Due counts too
    std::vector<std::thread> threads_;
};

}  // namespace vigilaro
