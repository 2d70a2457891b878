#include "video/vg_ipcamera.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_ptr.h"
#include "base/log.h"
#include "base/path.h"
#include "net/connection.h"
#include "net/mjpeg_stream.h"
#include "net/web_grab.h"
#include "picture/avi_file.h"
#include "picture/bmp_file.h"
#include "picture/myjepg.h"
#include "settings/file_copy.h"
#include "settings/settings_record.h"
#include "video/camera_table.h"
#include "video/preview_holder.h"

namespace vigilaro {

namespace {

std::atomic<bool> saveToDisk{false};
std::atomic<CodecChooser*> codecChooser{nullptr};

// Asks the codec dialog set for the program at the moment the clip needs it.
class ProgramCodecChooser : public CodecChooser {
public:
    bool Choose(AviOptionsBlock& options) override {
        if (CodecChooser* chooser = codecChooser.load()) {
            return chooser->Choose(options);
        }
        DefaultCodecChooser fallback;
        return fallback.Choose(options);
    }
};

ProgramCodecChooser& TheProgramCodecChooser() {
    static ProgramCodecChooser chooser;
    return chooser;
}

// A JPEG may be followed by a few bytes of padding (cameras add a line end or zeros).
constexpr size_t kJpegTailSlack = 64;

bool FileLooksLikeWholePicture(const std::string& path, bool jpeg) {
    const auto bytes = ReadWholeFile(path, kMaxIpPictureBytes + 1);
    return bytes && bytes->size() <= kMaxIpPictureBytes &&
           LooksLikeWholePicture(bytes->data(), bytes->size(), jpeg);
}

bool WriteBody(const std::string& path, const std::string& body) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(body.data(), 1, body.size(), file.get()) == body.size();
    return std::fclose(file.release()) == 0 && written;
}

// A folder and a file name; the folder may end in a separator or be empty (the current one).
std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    const char last = folder.back();
    return last == '/' ? folder + name : folder + "/" + name;
}

// A BMP picture as the work picture holds pictures: BMP order, rows at the DIB stride (which a
// copy of the picture expects).
bool LoadBmpPadded(myjepg& work, const std::string& path) {
    if (!work.LoadBmp(path)) {
        return false;
    }
    if ((static_cast<size_t>(work.width) * 3) % 4 == 0) {
        return true;
    }
    int32_t stride = 0;
    PixelBuffer padded = PadRows(work.pixels.get(), work.width, work.height, stride);
    if (!padded) {
        work.Release();
        return false;
    }
    work.pixels = std::move(padded);
    work.stride = stride;
    return true;
}

}  // namespace

std::mutex& IpPictureLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& IpRecordingLock() {
    static std::mutex lock;
    return lock;
}

void SetIpCamSaveToDisk(bool on) {
    saveToDisk = on;
}

bool IpCamSaveToDisk() {
    return saveToDisk;
}

void SetIpCamCodecChooser(CodecChooser* chooser) {
    codecChooser = chooser;
}

bool LooksLikeWholePicture(const uint8_t* data, size_t size, bool jpeg) {
    if (!data) {
        return false;
    }
    if (!jpeg) {
        BmpLayout layout;
        std::string status;
        return size >= kBmpHeadersSize &&
               ParseBmpHeaders(data, size, static_cast<uint64_t>(size), layout, status);
    }
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    // The end marker, at the end or followed by a little padding.
    const size_t from = size > kJpegTailSlack + 2 ? size - kJpegTailSlack - 2 : 2;
    for (size_t i = size - 2; i + 1 > from; --i) {
        if (data[i] == 0xFF && data[i + 1] == 0xD9) {
            return true;
        }
    }
    return false;
}

VG_IPcamera::VG_IPcamera()
    : clip(std::make_unique<CAVIFile>(ProgramSettings(), &TheProgramCodecChooser())) {
    number = static_cast<int16_t>(Cameras().camerasCreated);
    isIpCamera = true;
    previewOn = false;
}

VG_IPcamera::~VG_IPcamera() {
    // A download under way is abandoned, so the program never waits a time-out at exit.
    cancel_ = true;
    StopStream();
    {
        std::lock_guard lock(workerLock_);
        quit_ = true;
    }
    workerWake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
    EndRecording();
}

void VG_IPcamera::JoinWorker() {
    std::unique_lock lock(workerLock_);
    workerWake_.wait(lock, [this] { return !workerRunning; });
}

void VG_IPcamera::WorkerLoop() {
    // Runs on the camera's worker thread: one download each time it is woken.
    for (;;) {
        {
            std::unique_lock lock(workerLock_);
            workerWake_.wait(lock, [this] { return jobPending_ || quit_; });
            if (quit_) {
                return;
            }
            jobPending_ = false;
        }
        Download();
        {
            // Taken so a JoinWorker between its test and its wait cannot miss the wake-up.
            std::lock_guard lock(workerLock_);
        }
        workerWake_.notify_all();
    }
}

bool VG_IPcamera::FileMode() const {
    return IpCamSaveToDisk() || !isJpeg;
}

bool VG_IPcamera::Streaming() const {
    std::lock_guard lock(streamLock_);
    return stream_ != nullptr;
}

void VG_IPcamera::StopStream() {
    std::shared_ptr<MjpegStream> old;
    {
        std::lock_guard lock(streamLock_);
        old = std::move(stream_);
    }
    if (old) {
        // A worker waiting on it wakes up; the last owner joins its thread.
        old->Stop();
    }
}

std::string VG_IPcamera::GetName() {
    return UrlForDisplay(url);
}

std::string VG_IPcamera::GetTempName() {
    return InFolder(ProgramSettings().ipcam_temp_dir, std::to_string(number) + pictureName);
}

std::string VG_IPcamera::DownloadTempName() const {
    std::string name =
        InFolder(ProgramSettings().ipcam_temp_dir, std::to_string(number) + pictureName);
    const size_t dot = ExtensionDot(name);
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    return name + "_tmp" + (isJpeg ? ".jpg" : ".bmp");
}

bool VG_IPcamera::Connect() {
    if (!holder) {
        return false;
    }
    holder->Show(true);
    holder->ShowTitle(GetName());
    holder->FitToPicture();
    refreshWatch.Start();
    active = true;
    return true;
}

void VG_IPcamera::Deactivate() {
    active = false;
    previewOn = false;
    if (holder) {
        holder->Show(false);
    }
    // An inactive camera downloads nothing: a stream's connection is closed.
    StopStream();
}

void VG_IPcamera::Configure(const std::string& newUrl, const std::string& newPictureName,
                            bool newUseUserSize, int width, int height, int newInterval,
                            bool force) {
    if (!force && (newUrl != url || newPictureName != pictureName)) {
        // A picture still in flight belongs to the old address: it is not shown.
        reloadPending = true;
        pictureWidth = 320;
        pictureHeight = 240;
        pictureSeen = false;
        hasPicture = false;
    }
    if (newUrl != url) {
        StopStream();
    }
    url = newUrl;
    pictureName = newPictureName;
    const std::string extension = ExtensionDot(pictureName) == std::string::npos
                                      ? std::string()
                                      : pictureName.substr(ExtensionDot(pictureName) + 1);
    isJpeg = !(extension == "bmp" || extension == "BMP");
    SetPreviewSize(newUseUserSize, width, height);
    interval = static_cast<int16_t>(std::clamp(newInterval, 0, 32767));
    CreatePreview();
}

void VG_IPcamera::GetPreviewSize(int& width, int& height) {
    if (useUserSize) {
        width = userWidth;
        height = userHeight;
    } else {
        width = pictureWidth;
        height = pictureHeight;
    }
}

void VG_IPcamera::GetFrameSize(uint16_t& width, uint16_t& height) {
    width = static_cast<uint16_t>(pictureWidth);
    height = static_cast<uint16_t>(pictureHeight);
}

void VG_IPcamera::ApplyScaleAndTitle() {
    if (holder) {
        holder->SetTitleSilently(GetName());
    }
}

void VG_IPcamera::FullScreen() {
    if (holder && !holder->IsFullScreen()) {
        holder->EnterFullScreen();
    }
}

void VG_IPcamera::OnlyPreview() {
    if (holder && !holder->IsFullScreen()) {
        holder->EnterOnlyPreview();
    }
}

bool VG_IPcamera::LeaveFullScreen() {
    if (!holder || !holder->IsFullScreen()) {
        return false;
    }
    holder->LeaveFullScreen(false);
    holder->SetTitleSilently(GetName());
    return true;
}

void VG_IPcamera::SetPreviewTitle(const std::string& text) {
    if (holder) {
        holder->ShowTitle(text);
    }
}

void VG_IPcamera::ShowNameAsTitle() {
    if (holder) {
        holder->ShowTitle(GetName());
    }
}

void VG_IPcamera::Refit() {
    if (!holder) {
        return;
    }
    if (holder->IsFullScreen()) {
        if (holder->Window()) {
            holder->Window()->Repaint();
        }
    } else {
        holder->FitToPicture();
    }
}

void VG_IPcamera::Tick() {
    if (!active || !previewOn) {
        return;
    }
    if (downloadFailed) {
        downloadFailed = false;
        Refit();
    }
    if (newPicture && !workerRunning) {
        newPicture = false;
        if (!reloadPending) {
            {
                std::lock_guard lock(IpPictureLock());
                ShowLastPicture();
            }
            if (recording) {
                RecordTick();
            }
        }
    }
    const uint32_t waitMs = static_cast<uint32_t>(interval) * 1000u + 1u;
    if (refreshWatch.ElapsedMs(waitMs) && !workerRunning && !newPicture) {
        reloadPending = false;
        refreshWatch.Start();
        StartDownload();
    }
}

void VG_IPcamera::StartDownload() {
    if (workerRunning) {
        return;  // one worker per camera
    }
    job_.url = url;
    job_.fileMode = FileMode();
    job_.jpeg = isJpeg;
    job_.tempName = DownloadTempName();
    job_.finalName = GetTempName();
    job_.timeoutMs = timeoutMs_ > 0 ? timeoutMs_ : kDefaultNetTimeoutMs;
    if (!worker_.joinable()) {
        try {
            // The camera's one worker is started with its first download and then woken for
            // each one: starting a thread per picture cost a sixth of the time of a local
            // picture. Linux gives no ordinary process a higher thread priority: the worker
            // runs at normal priority, which is enough for one download every few seconds.
            worker_ = std::thread([this] { WorkerLoop(); });
        } catch (const std::system_error& e) {
            LogWarning(LogCategory::Video, std::string("cannot start a download: ") + e.what());
            hasPicture = false;
            downloadFailed = true;
            return;
        }
    }
    {
        std::lock_guard lock(workerLock_);
        workerRunning = true;
        jobPending_ = true;
    }
    workerWake_.notify_all();
}

void VG_IPcamera::Failed() {
    lostPicture_ = true;
    hasPicture = false;
    downloadFailed = true;
    newPicture = false;
}

bool VG_IPcamera::Download() {
    // Runs on the camera's worker thread.
    std::string body;
    const bool ok = FetchPicture(job_, body) && StorePicture(job_, body);
    if (!ok) {
        if (job_.fileMode) {
            std::remove(job_.tempName.c_str());
        }
        Failed();
    }
    workerRunning = false;
    return ok;
}

bool VG_IPcamera::FetchPicture(const Job& job, std::string& body) {
    // Runs on the camera's worker thread.
    std::shared_ptr<MjpegStream> stream;
    {
        std::lock_guard lock(streamLock_);
        stream = stream_;
    }
    if (!stream) {
        // One grabber per camera, used by one worker at a time: its handle keeps the connection
        // and the request set-up from one picture to the next, which a new grabber per picture
        // would build again each time (a quarter of the time of a local picture).
        if (!grab_) {
            grab_ = std::make_unique<CWebGrab>();
        }
        CWebGrab& grab = *grab_;
        grab.SetTimeout(job.timeoutMs);
        grab.SetMaxBodyBytes(kMaxIpPictureBytes);
        grab.SetCancelFlag(&cancel_);
        bool ok = false;
        if (job.fileMode) {
            ok = grab.GetFile(job.url, job.tempName) &&
                 FileLooksLikeWholePicture(job.tempName, job.jpeg);
        } else {
            int count = 0;
            ok = grab.GetPage(job.url, body, count) &&
                 LooksLikeWholePicture(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                       true);
        }
        if (ok || !grab.StreamAnswered() || cancel_) {
            if (!ok) {
                LogDebug(LogCategory::Video, "download failed (status " +
                                                 std::to_string(grab.LastStatus()) +
                                                 "): " + UrlForDisplay(job.url));
            }
            return ok;
        }
        // A Motion-JPEG camera: read its stream from now on.
        LogInfo(LogCategory::Video, "reading a picture stream from " + UrlForDisplay(job.url));
        stream = std::make_shared<MjpegStream>(job.url, job.timeoutMs, kMaxIpPictureBytes);
        {
            std::lock_guard lock(streamLock_);
            if (stream_ || cancel_) {
                return false;
            }
            stream_ = stream;
        }
        streamSeen_ = 0;
        stream->Start();
    }
    if (stream.get() != lastStream_) {
        lastStream_ = stream.get();
        streamSeen_ = 0;
    }
    if (!stream->WaitNewer(&streamSeen_, body, job.timeoutMs) ||
        !LooksLikeWholePicture(reinterpret_cast<const uint8_t*>(body.data()), body.size(), true)) {
        return false;
    }
    return !job.fileMode || WriteBody(job.tempName, body);
}

bool VG_IPcamera::StorePicture(const Job& job, const std::string& body) {
    // Runs on the camera's worker thread.
    std::lock_guard lock(IpPictureLock());
    // The mode may change while a download is under way: the picture is read back the way it
    // was stored.
    pictureInFile_ = job.fileMode;
    if (job.fileMode) {
        if (std::rename(job.tempName.c_str(), job.finalName.c_str()) != 0) {
            LogWarning(LogCategory::Video, "cannot store the picture " + job.finalName);
            return false;
        }
    } else {
        const size_t length = body.size();
        if (!memoryPicture || memoryCapacity < length) {
            memoryPicture.reset();
            memoryCapacity = 0;
            memoryLength = 0;
            memoryPicture.reset(new (std::nothrow) uint8_t[std::max<size_t>(2 * length, 1)]);
            if (!memoryPicture) {
                return false;
            }
            memoryCapacity = std::max<size_t>(2 * length, 1);
        }
        std::copy(body.begin(), body.end(), memoryPicture.get());
        memoryLength = length;
    }
    newPicture = true;
    return true;
}

void VG_IPcamera::ShowLastPicture() {
    myjepg& work = WorkPicture();
    int32_t w = 0;
    int32_t h = 0;
    bool ok = false;
    if (pictureInFile_) {
        const std::string name = GetTempName();
        if (FileExists(name)) {
            ok = isJpeg ? work.LoadJpegFile(name, w, h) : LoadBmpPadded(work, name);
        }
    } else if (memoryPicture && memoryLength > 0) {
        ok = work.LoadJpegMemory(memoryPicture.get(), memoryLength, w, h);
    }
    if (ok && holder && holder->Window()) {
        ok = holder->Window()->LoadPictureForDisplay(work.pixels.get(), work.width, work.height,
                                                     work.RowBytes());
    }
    if (ok) {
        pictureWidth = work.width;
        pictureHeight = work.height;
        pictureSeen = true;
        pictureLoaded_ = true;
        hasPicture = true;
        CurrentPicture() = work;
    } else {
        // The last good picture stays on screen; grabs and recordings have nothing new.
        hasPicture = false;
    }
    Refit();
}

bool VG_IPcamera::GrabToFileNamed(const std::string& file) {
    std::lock_guard lock(IpPictureLock());
    if (!hasPicture) {
        return false;
    }
    if (!isJpeg) {
        return CopyFileLocked(GetTempName(), file);
    }
    myjepg picture;
    if (pictureInFile_) {
        return picture.JpegFileToBmp(GetTempName(), file);
    }
    return memoryPicture && picture.JpegMemoryToBmp(memoryPicture.get(), memoryLength, file);
}

void VG_IPcamera::SetRecordingRate(int fps) {
    clip->fps = fps;
    clip->duplicate = ProgramSettings().avi_ipcam_duplicate;
}

bool VG_IPcamera::StartRecordingFor(const std::string& file, int seconds) {
    if (recording) {
        return false;
    }
    clip->timeLimit = std::max(seconds, 0);
    BeginRecording(file);
    return recording;
}

bool VG_IPcamera::AppendCurrentPicture() {
    myjepg& current = CurrentPicture();
    return current.OverlayBuffer() && clip->AppendPicture(current);
}

void VG_IPcamera::BeginRecording(const std::string& file) {
    if (!hasPicture || recording) {
        return;
    }
    lostPicture_ = false;
    const Settings& s = ProgramSettings();
    clip->PrepareClip(file, s.avi_fps, s.avi_ipcam_duplicate);
    bool ok = false;
    {
        std::lock_guard recordingLock(IpRecordingLock());
        std::lock_guard pictureLock(IpPictureLock());
        ok = AppendCurrentPicture();
    }
    if (!ok) {
        LogWarning(LogCategory::Video, "cannot record " + file + ": " + clip->Error());
        clip->CloseClip();
        std::remove(file.c_str());
        return;
    }
    recordWatch.Start();
    recording = true;
}

void VG_IPcamera::RecordTick() {
    if (!recording) {
        return;
    }
    if (clip->timeLimit > 0 && recordWatch.ElapsedSeconds(static_cast<uint32_t>(clip->timeLimit))) {
        EndRecording();
        return;
    }
    if (!hasPicture || lostPicture_) {
        // A picture was lost since the last frame: the clip ends rather than skip time.
        EndRecording();
        return;
    }
    bool ok = false;
    {
        std::lock_guard recordingLock(IpRecordingLock());
        std::lock_guard pictureLock(IpPictureLock());
        ok = AppendCurrentPicture();
    }
    if (!ok) {
        EndRecording();
    }
}

void VG_IPcamera::EndRecording() {
    if (!recording) {
        return;
    }
    clip->CloseClip();
    ShowNameAsTitle();
    recording = false;
}

VG_IPcamera* CreateIpCamera() {
    for (auto& slot : Cameras().ip) {
        if (!slot) {
            auto* camera = new (std::nothrow) VG_IPcamera();
            slot.reset(camera);
            if (camera) {
                ++Cameras().ipCreated;
            }
            return camera;
        }
    }
    return nullptr;
}

}  // namespace vigilaro
