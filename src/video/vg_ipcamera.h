#pragma once
// The network camera: a picture address fetched at an interval by a worker thread, shown in the
// camera's preview window, used for grabs (so picture taking and the detector work unchanged)
// and appended to a clip while recording. An address that answers with a Motion-JPEG stream is
// read as a stream, and each download takes its newest picture.
//
// Threads: everything runs on the main thread except Download, the worker's body. The worker
// touches only the download state (its job, grabber, stream and "_tmp" file, the atomic flags);
// it decodes each picture itself, so the window thread never waits for a decode, and hands it
// over through the camera's FrameSlot, which the main thread takes up on its tick once the
// worker has ended. The shown picture, the clip and the memory picture are the main thread's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/frame_slot.h"
#include "base/stopwatch.h"
#include "base/thread_annotations.h"
#include "picture/myjepg.h"
#include "picture/pixel_buffer.h"
#include "video/vg_camera0.h"

namespace vigilaro {

class CAVIFile;
class CWebGrab;
class CodecChooser;
class FrameRing;
class MjpegStream;

// A picture body is taken only when it is whole: a JPEG whose markers run from its start marker
// through its scans to its end marker (padding after it allowed), a BMP whose headers fit its
// size. So an error page, a
// cut-off picture or a stray file never replaces the last good picture.
bool LooksLikeWholePicture(const uint8_t* data, size_t size, bool jpeg);
// Largest picture body a download takes.
inline constexpr size_t kMaxIpPictureBytes = 20u << 20;
// Largest picture a network camera's picture is decoded to: 8192 pixels a side and 36
// megapixels (8K UHD has 33). The size is read from the picture's header first, so a larger one
// is refused before anything is allocated for it.
inline constexpr int32_t kMaxIpPictureSide = 8192;
inline constexpr uint64_t kMaxIpPicturePixels = 36'000'000;

class VG_IPcamera : public VG_camera0 {
public:
    explicit VG_IPcamera(CameraTable& table);
    ~VG_IPcamera() override;

    bool Connect() override;
    bool IsRecording() override { return recording; }
    void PreviewOn() override { previewOn = true; }
    void PreviewOff() override { previewOn = false; }
    void GetPreviewSize(int& width, int& height) override;
    void ApplyScaleAndTitle() override;
    void FullScreen() override;
    void OnlyPreview() override;
    bool LeaveFullScreen() override;
    void GetFrameSize(uint16_t& width, uint16_t& height) override;
    void RefreshAudioFlag() override { audioFlag = false; }
    bool StartRecording(const std::string& file) override { return StartRecordingFor(file, 0); }
    bool StartRecordingFor(const std::string& file, int seconds) override;
    void SetRecordingRate(int fps) override;
    void StopRecording() override { EndRecording(); }
    void SetPreviewTitle(const std::string& text) override;
    void ShowNameAsTitle() override;
    bool GrabToFileNamed(const std::string& file) override;
    bool GrabToMemory(PixelBuffer& pixels, int32_t& width, int32_t& height,
                      size_t& rowBytes) override;
    // The address as shown: a password in it masked.
    std::string GetName() override;
    // Without force: a changed address or picture name forgets the picture shown.
    void Configure(const std::string& newUrl, const std::string& newPictureName,
                   bool newUseUserSize, int width, int height, int newInterval) override {
        Configure(newUrl, newPictureName, newUseUserSize, width, height, newInterval, false);
    }
    void Configure(const std::string& newUrl, const std::string& newPictureName,
                   bool newUseUserSize, int width, int height, int newInterval, bool force);
    // Shows the picture taken up from the worker on this tick.
    void ShowLastPicture() override;
    void Tick() override;
    bool Download() override;
    std::string GetUrl() override { return url; }
    std::string GetTempName() override;
    void Deactivate() override;
    bool IsRecordingFlag() override { return recording; }
    void BeginRecording(const std::string& file) override;
    void EndRecording() override;
    void RecordTick() override;
    bool ActiveFlag() const override { return active; }
    // A camera watched by the detector besides the selected one downloads at its interval
    // without being the active camera or showing its preview.
    virtual void SetWatchFetch(bool on) { watchFetch_ = on; }
    bool Fetching() const { return (active && previewOn) || watchFetch_; }
    bool WaitingForFirstPicture() override { return !pictureLoaded_; }
    // While on, each picture shown outside a clip is kept (as a JPEG) for the last `seconds`,
    // and the next clip begins with them.
    void KeepPreEvent(double seconds) override;

    // Starts the worker on the current address and mode (the last one has ended).
    void StartDownload();
    // The "_tmp" name a file-mode download goes to first.
    std::string DownloadTempName() const;
    // Pictures are kept as files (disk mode or a BMP camera).
    bool FileMode() const;
    // Tests: how long a download may stall, and whether one is under way.
    void SetTimeoutForTests(int ms) { timeoutMs_ = ms; }
    bool WorkerBusy() const { return workerRunning.load(); }
    // Waits for the download under way to end (tests and benchmarks).
    void JoinWorker();
    // The address answered with a Motion-JPEG stream, which is now read.
    bool Streaming() const;
    // A picture of this camera has been shown at least once.
    bool PictureLoaded() const { return pictureLoaded_; }
    // The preview window holds a usable picture: grabs and recordings have something to take.
    bool HasPicture() const { return hasPicture.load(); }
    // The worker has handed over a picture that the tick has not taken up yet.
    bool NewPicture() const { return pictures_.Sequence() != picturesTaken_; }
    // Pictures the worker has handed over so far.
    uint64_t PicturesDelivered() const { return pictures_.Sequence(); }
    // Pictures held for the next clip now.
    size_t PreEventPictures() const;

    // Fields, in their order.
    bool recording = false;
    std::unique_ptr<CAVIFile> clip;
    Stopwatch recordWatch;
    std::string url;
    std::string pictureName;
    int32_t pictureWidth = 320;
    int32_t pictureHeight = 240;
    bool pictureSeen = false;
    Stopwatch refreshWatch;
    bool active = false;
    bool isJpeg = true;
    bool reloadPending = false;
    std::atomic<bool> downloadFailed{false};
    std::atomic<bool> workerRunning{false};
    // The preview window's has-picture flag: cleared by a failed download, set by a shown one.
    std::atomic<bool> hasPicture{false};
    // The JPEG shown, as the camera sent it (memory mode; empty in file mode).
    std::string memoryPicture;
    int16_t interval = 30;

protected:
    // What a worker needs, copied on the main thread when it starts.
    struct Job {
        std::string url;
        bool fileMode = false;
        bool jpeg = true;
        std::string tempName;
        std::string finalName;
        int timeoutMs = 0;
    };
    // A picture decoded by the worker: BMP order, rows at the DIB stride (0: packed), and in
    // memory mode the JPEG it came from.
    struct Decoded {
        PixelBuffer pixels;
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        std::string jpeg;
    };
    // The worker's failure: the preview keeps its last picture, a recording ends.
    void Failed();
    Job workerJob_;                // the worker's copy of the job it runs
    FrameSlot<Decoded> pictures_;  // the worker's newest picture, handed to the main thread
    int timeoutMs_ = 0;
    // Frames each picture of a clip is held for.
    virtual int32_t ClipDuplicate() const;
    // The picture shown (main thread).
    const myjepg& ShownPicture() const { return picture_; }

private:
    bool FetchPicture(const Job& job, std::string& body);
    bool FetchOne(const Job& job, std::string& body);
    bool DecodePicture(const Job& job, const std::string& body, Decoded& out);
    bool StorePicture(const Job& job, std::string& body, Decoded& picture);
    void Refit();
    void StopStream();
    bool AppendCurrentPicture();
    // Keeps the picture just shown for the next clip (main thread).
    void KeepShownPicture();
    // Appends the pictures kept from before the current one to the clip just prepared.
    void AppendKeptPictures();

    void WorkerLoop();

    std::thread worker_;
    Mutex workerMutex_;
    CondVar workerWake_;  // a job for the worker, or its job done
    bool jobPending_ GUARDED_BY(workerMutex_) = false;
    bool quit_ GUARDED_BY(workerMutex_) = false;
    Job job_ GUARDED_BY(workerMutex_);
    std::unique_ptr<CWebGrab> grab_;  // the worker's
    std::string lastRefusal_;         // the worker's: the certificate refusal logged last
    std::atomic<bool> cancel_{false};
    // A download failed since the recording began or took its last frame.
    std::atomic<bool> lostPicture_{false};
    int recordFps_ = 15;
    bool pictureLoaded_ = false;
    bool watchFetch_ = false;
    uint64_t picturesTaken_ = 0;  // the main thread's: the last picture taken up
    Decoded incoming_;            // the main thread's: taken up, about to be shown
    myjepg picture_;              // the picture shown, which grabs write
    mutable Mutex streamMutex_;
    std::shared_ptr<MjpegStream> stream_ GUARDED_BY(streamMutex_);
    const MjpegStream* lastStream_ = nullptr;  // the worker's: the stream streamSeen_ counts
    uint64_t streamSeen_ = 0;
    std::unique_ptr<FrameRing> preEvent_;  // the main thread's; null while nothing is kept
    uint64_t keptShownAtMs_ = 0;           // when the newest kept picture was shown
};

}  // namespace vigilaro
