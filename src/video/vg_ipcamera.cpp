#include "video/vg_ipcamera.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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
#include "picture/jpeg_codec.h"
#include "picture/myjepg.h"
#include "picture/picture_error.h"
#include "picture/pre_event_ring.h"
#include "picture/text_overlay.h"
#include "settings/file_copy.h"
#include "settings/settings_record.h"
#include "settings/toml_settings.h"
#include "video/camera_table.h"
#include "video/preview_holder.h"

namespace vigilaro {

namespace {

// Quality of the pictures kept before an event that are coded here (texts stamped on them):
// near the source, since a clip may code them once more.
constexpr int kPreEventJpegQuality = 90;

// What the marker structure of a JPEG says: whether it runs from its start marker through its
// scans to its end marker, and the size its frame header gives.
struct JpegShape {
    bool whole = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

JpegShape ScanJpeg(const uint8_t* data, size_t size) {
    JpegShape shape;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return shape;
    }
    size_t i = 2;
    while (i < size) {
        if (data[i] != 0xFF) {
            return shape;  // no marker where one must be
        }
        while (i < size && data[i] == 0xFF) {
            ++i;  // fill bytes
        }
        if (i >= size) {
            return shape;
        }
        const uint8_t marker = data[i++];
        if (marker == 0xD9) {
            // Whatever follows the end marker is padding (cameras add line ends or zeros).
            shape.whole = true;
            return shape;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a segment
        }
        if (size - i < 2) {
            return shape;
        }
        const size_t length = (size_t{data[i]} << 8) | data[i + 1];
        if (length < 2 || length > size - i) {
            return shape;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 7) {
            shape.height = (uint32_t{data[i + 3]} << 8) | data[i + 4];
            shape.width = (uint32_t{data[i + 5]} << 8) | data[i + 6];
        }
        i += length;
        if (marker == 0xDA) {
            // Coded data up to the next marker: a 0xFF in it is followed by a stuffed zero, a
            // restart marker or more fill bytes.
            for (;;) {
                const void* found = std::memchr(data + i, 0xFF, size - i);
                if (!found) {
                    return shape;
                }
                i = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
                if (i + 1 >= size) {
                    return shape;
                }
                const uint8_t next = data[i + 1];
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
                    break;
                }
                i += next == 0xFF ? 1 : 2;
            }
        }
    }
    return shape;
}

// A picture of this size may be decoded; a larger one is refused with a line in the log.
bool SizeAccepted(uint64_t width, uint64_t height, const std::string& url) {
    if (width == 0 || height == 0) {
        LogDebug(LogCategory::Video, "a picture without a size from " + UrlForDisplay(url));
        return false;
    }
    if (width > static_cast<uint64_t>(kMaxIpPictureSide) ||
        height > static_cast<uint64_t>(kMaxIpPictureSide) || width * height > kMaxIpPicturePixels) {
        LogWarning(LogCategory::Video,
                   "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                       " from " + UrlForDisplay(url) + " is refused: more than " +
                       std::to_string(kMaxIpPictureSide) + " pixels a side or " +
                       std::to_string(kMaxIpPicturePixels / 1000000) + " megapixels");
        return false;
    }
    return true;
}

// The bytes of a downloaded picture file; false when it cannot be read or is too large.
bool ReadPictureFile(const std::string& path, std::string& body) {
    const auto bytes = ReadWholeFile(path, kMaxIpPictureBytes + 1);
    if (!bytes || bytes->size() > kMaxIpPictureBytes) {
        return false;
    }
    body.assign(bytes->begin(), bytes->end());
    return true;
}

bool IsWholePicture(const std::string& body, bool jpeg) {
    return LooksLikeWholePicture(reinterpret_cast<const uint8_t*>(body.data()), body.size(), jpeg);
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

// https cameras: the fingerprints of the [cameras] table, read from vigilaro.toml each time a
// certificate no authority vouches for arrives (that is, at a camera's handshake, not with
// every picture), so a line the user adds counts from the next connection without a restart.
WebTrust CameraTrust() {
    WebTrust trust;
    trust.settingsSection = "cameras";
    trust.fingerprints = [] {
        ExtraSettings extra;
        ReadExtraSettings(kExtraSettingsFileName, extra, false);
        return extra.cameras.trustedFingerprints;
    };
    return trust;
}

}  // namespace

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
    return ScanJpeg(data, size).whole;
}

VG_IPcamera::VG_IPcamera(CameraTable& table)
    : VG_camera0(table),
      clip(std::make_unique<CAVIFile>(table.settings(), &table.ClipCodecChooser())) {
    number = static_cast<int16_t>(table.camerasCreated);
    isIpCamera = true;
    previewOn = false;
}

VG_IPcamera::~VG_IPcamera() {
    // A download under way is abandoned, so the program never waits a time-out at exit.
    cancel_ = true;
    StopStream();
    {
        MutexLock lock(workerMutex_);
        quit_ = true;
    }
    workerWake_.NotifyAll();
    if (worker_.joinable()) {
        worker_.join();
    }
    EndRecording();
}

void VG_IPcamera::JoinWorker() {
    MutexLock lock(workerMutex_);
    while (workerRunning) {
        workerWake_.Wait(workerMutex_);
    }
}

void VG_IPcamera::WorkerLoop() {
    // Runs on the camera's worker thread: one download each time it is woken.
    for (;;) {
        {
            MutexLock lock(workerMutex_);
            while (!jobPending_ && !quit_) {
                workerWake_.Wait(workerMutex_);
            }
            if (quit_) {
                return;
            }
            jobPending_ = false;
            workerJob_ = job_;
        }
        Download();
        {
            // Taken so a JoinWorker between its test and its wait cannot miss the wake-up.
            MutexLock lock(workerMutex_);
        }
        workerWake_.NotifyAll();
    }
}

bool VG_IPcamera::FileMode() const {
    return table_.IpCamSaveToDisk() || !isJpeg;
}

bool VG_IPcamera::Streaming() const {
    MutexLock lock(streamMutex_);
    return stream_ != nullptr;
}

void VG_IPcamera::StopStream() {
    std::shared_ptr<MjpegStream> old;
    {
        MutexLock lock(streamMutex_);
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
    return InFolder(table_.settings().ipcam_temp_dir, std::to_string(number) + pictureName);
}

std::string VG_IPcamera::DownloadTempName() const {
    std::string name =
        InFolder(table_.settings().ipcam_temp_dir, std::to_string(number) + pictureName);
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
    if (!Fetching()) {
        return;
    }
    if (downloadFailed) {
        downloadFailed = false;
        Refit();
    }
    if (!workerRunning && pictures_.TakeNewer(&picturesTaken_, incoming_)) {
        if (!reloadPending) {
            ShowLastPicture();
            if (recording) {
                RecordTick();
            } else {
                KeepShownPicture();
            }
        }
        incoming_ = Decoded{};
    }
    const uint32_t waitMs = static_cast<uint32_t>(interval) * 1000u + 1u;
    if (refreshWatch.ElapsedMs(waitMs) && !workerRunning && !NewPicture()) {
        reloadPending = false;
        refreshWatch.Start();
        StartDownload();
    }
}

void VG_IPcamera::StartDownload() {
    if (workerRunning) {
        return;  // one worker per camera
    }
    Job job;
    job.url = url;
    job.fileMode = FileMode();
    job.jpeg = isJpeg;
    job.tempName = DownloadTempName();
    job.finalName = GetTempName();
    job.timeoutMs = timeoutMs_ > 0 ? timeoutMs_ : kDefaultNetTimeoutMs;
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
        MutexLock lock(workerMutex_);
        job_ = std::move(job);
        workerRunning = true;
        jobPending_ = true;
    }
    workerWake_.NotifyAll();
}

void VG_IPcamera::Failed() {
    lostPicture_ = true;
    hasPicture = false;
    downloadFailed = true;
}

bool VG_IPcamera::Download() {
    // Runs on the camera's worker thread.
    const Job& job = workerJob_;
    std::string body;
    Decoded picture;
    const bool ok = FetchPicture(job, body) && DecodePicture(job, body, picture) &&
                    StorePicture(job, body, picture);
    if (!ok) {
        if (job.fileMode) {
            std::remove(job.tempName.c_str());
        }
        Failed();
    }
    workerRunning = false;
    return ok;
}

bool VG_IPcamera::FetchOne(const Job& job, std::string& body) {
    // Runs on the camera's worker thread.
    // One grabber per camera, used by one worker at a time: its handle keeps the connection and
    // the request set-up from one picture to the next, which a new grabber per picture would
    // build again each time (a quarter of the time of a local picture).
    if (!grab_) {
        grab_ = std::make_unique<CWebGrab>();
        grab_->SetTrust(CameraTrust());
    }
    CWebGrab& grab = *grab_;
    grab.SetTimeout(job.timeoutMs);
    grab.SetMaxBodyBytes(kMaxIpPictureBytes);
    grab.SetCancelFlag(&cancel_);
    bool ok = false;
    if (job.fileMode) {
        ok = grab.GetFile(job.url, job.tempName) && ReadPictureFile(job.tempName, body) &&
             IsWholePicture(body, job.jpeg);
    } else {
        int count = 0;
        ok = grab.GetPage(job.url, body, count) && IsWholePicture(body, true);
    }
    // A refused certificate is refused again on every try: it is logged once until a picture
    // comes (or the certificate changes again), with the line that trusts it.
    const TlsOutcome& refusal = grab.TlsRefusal();
    if (ok) {
        lastRefusal_.clear();
    } else if (refusal.failure != TlsFailure::None && refusal.message != lastRefusal_) {
        lastRefusal_ = refusal.message;
        LogWarning(LogCategory::Video, "camera " + UrlForDisplay(job.url) + ": " + refusal.message);
        CertificateRefused refused;
        if (EventBus* bus = Table().Bus();
            bus && RefusalEvent("cameras", UrlForDisplay(job.url), refusal, refused)) {
            bus->Publish(refused);
        }
    }
    if (!ok && (!grab.StreamAnswered() || cancel_)) {
        LogDebug(LogCategory::Video, "download failed (status " +
                                         std::to_string(grab.LastStatus()) +
                                         "): " + UrlForDisplay(job.url));
    }
    return ok;
}

bool VG_IPcamera::FetchPicture(const Job& job, std::string& body) {
    // Runs on the camera's worker thread.
    std::shared_ptr<MjpegStream> stream;
    {
        MutexLock lock(streamMutex_);
        stream = stream_;
    }
    if (stream && !stream->AnswersSnapshots()) {
        if (stream.get() != lastStream_) {
            lastStream_ = stream.get();
            streamSeen_ = 0;
        }
        if (stream->WaitNewer(&streamSeen_, body, job.timeoutMs)) {
            return IsWholePicture(body, true) && (!job.fileMode || WriteBody(job.tempName, body));
        }
        if (!stream->AnswersSnapshots() || cancel_) {
            return false;
        }
    }
    if (stream) {
        // The address answers single pictures again (a camera switched from stream to
        // snapshots): they are fetched one by one from now on.
        LogInfo(LogCategory::Video, "reading single pictures again from " + UrlForDisplay(job.url));
        {
            MutexLock lock(streamMutex_);
            if (stream_ == stream) {
                stream_.reset();
            }
        }
        stream->Stop();
        stream.reset();  // the stream's reader has ended: its thread is joined at once
    }
    if (FetchOne(job, body)) {
        return true;
    }
    if (!grab_->StreamAnswered() || cancel_) {
        return false;
    }
    // A Motion-JPEG camera: read its stream from now on.
    LogInfo(LogCategory::Video, "reading a picture stream from " + UrlForDisplay(job.url));
    stream = std::make_shared<MjpegStream>(job.url, job.timeoutMs, kMaxIpPictureBytes);
    stream->SetTrust(CameraTrust());
    {
        MutexLock lock(streamMutex_);
        if (stream_ || cancel_) {
            return false;
        }
        stream_ = stream;
    }
    lastStream_ = stream.get();
    streamSeen_ = 0;
    stream->Start();
    return stream->WaitNewer(&streamSeen_, body, job.timeoutMs) && IsWholePicture(body, true) &&
           (!job.fileMode || WriteBody(job.tempName, body));
}

bool VG_IPcamera::DecodePicture(const Job& job, const std::string& body, Decoded& out) {
    // Runs on the camera's worker thread.
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());
    if (job.jpeg) {
        const JpegShape shape = ScanJpeg(data, body.size());
        if (!SizeAccepted(shape.width, shape.height, job.url)) {
            return false;
        }
        out.pixels = JpegDecodeMemoryToDib(data, body.size(), out.width, out.height, out.stride);
        if (!out.pixels) {
            LogDebug(LogCategory::Video, "cannot decode the picture from " +
                                             UrlForDisplay(job.url) + ": " + ConversionError());
            return false;
        }
        return true;
    }
    BmpLayout layout;
    std::string status;
    if (!ParseBmpHeaders(data, body.size(), body.size(), layout, status) ||
        !SizeAccepted(static_cast<uint64_t>(layout.width), static_cast<uint64_t>(layout.height),
                      job.url)) {
        return false;
    }
    // The BMP reader turns any form a camera sends (1, 4, 8 or 24 bits, rows top-down or
    // bottom-up) into the 24-bit bottom-up rows that grabs and the comparison expect.
    BmpFile bmp;
    PixelBuffer pixels = bmp.ReadBmpOrder(job.tempName, out.width, out.height);
    if (!pixels) {
        LogDebug(LogCategory::Video,
                 "cannot read the picture from " + UrlForDisplay(job.url) + ": " + bmp.status);
        return false;
    }
    out.stride = 0;
    if ((static_cast<size_t>(out.width) * 3) % 4 != 0) {
        pixels = PadRows(pixels.get(), out.width, out.height, out.stride);
        if (!pixels) {
            return false;
        }
    }
    out.pixels = std::move(pixels);
    // The picture file is kept in that form too, so a copy of it reads as the picture shown.
    if (!bmp.Write24(job.tempName, out.pixels.get(), out.width, out.height,
                     static_cast<size_t>(out.stride))) {
        LogWarning(LogCategory::Video, "cannot write the picture " + job.tempName);
        return false;
    }
    return true;
}

bool VG_IPcamera::StorePicture(const Job& job, std::string& body, Decoded& picture) {
    // Runs on the camera's worker thread.
    if (job.fileMode) {
        // A rename replaces the picture file at once: a reader sees the old one or the new one.
        if (std::rename(job.tempName.c_str(), job.finalName.c_str()) != 0) {
            LogWarning(LogCategory::Video, "cannot store the picture " + job.finalName);
            return false;
        }
    } else {
        picture.jpeg = std::move(body);
    }
    pictures_.Put(picture);
    return true;
}

void VG_IPcamera::ShowLastPicture() {
    // The worker decoded the picture: the window thread only shows it.
    bool ok = false;
    if (incoming_.pixels) {
        myjepg shown;
        shown.pixels = std::move(incoming_.pixels);
        shown.width = incoming_.width;
        shown.height = incoming_.height;
        shown.stride = incoming_.stride;
        ok = true;
        if (holder && holder->Window()) {
            ok = holder->Window()->LoadPictureForDisplay(shown.pixels.get(), shown.width,
                                                         shown.height, shown.RowBytes());
        }
        if (ok) {
            picture_ = std::move(shown);
            memoryPicture = std::move(incoming_.jpeg);
        }
    }
    if (ok) {
        pictureWidth = picture_.width;
        pictureHeight = picture_.height;
        pictureSeen = true;
        pictureLoaded_ = true;
        hasPicture = true;
        table_.CurrentPicture() = picture_;
    } else {
        // The last good picture stays on screen; grabs and recordings have nothing new.
        hasPicture = false;
    }
    Refit();
}

bool VG_IPcamera::GrabToFileNamed(const std::string& file) {
    if (!hasPicture || !picture_.pixels) {
        return false;
    }
    // The picture shown, as a 24-bit BMP, whatever form the camera sent it in.
    BmpFile bmp;
    return bmp.Write24(file, picture_.pixels.get(), picture_.width, picture_.height,
                       picture_.RowBytes());
}

bool VG_IPcamera::GrabToMemory(PixelBuffer& pixels, int32_t& width, int32_t& height,
                               size_t& rowBytes) {
    if (!hasPicture || !picture_.pixels) {
        return false;
    }
    const size_t bytes = picture_.RowBytes() * static_cast<size_t>(picture_.height);
    if (!(pixels = AllocatePixels(bytes))) {
        return false;
    }
    std::memcpy(pixels.get(), picture_.pixels.get(), bytes);
    width = picture_.width;
    height = picture_.height;
    rowBytes = picture_.RowBytes();
    return true;
}

void VG_IPcamera::SetRecordingRate(int fps) {
    clip->fps = fps;
    clip->duplicate = ClipDuplicate();
}

int32_t VG_IPcamera::ClipDuplicate() const {
    return table_.settings().avi_ipcam_duplicate;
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
    myjepg& current = table_.CurrentPicture();
    return current.OverlayBuffer(table_.settings()) && clip->AppendPicture(current);
}

void VG_IPcamera::BeginRecording(const std::string& file) {
    if (!hasPicture || recording) {
        return;
    }
    lostPicture_ = false;
    const Settings& s = table_.settings();
    clip->PrepareClip(file, s.avi_fps, ClipDuplicate());
    AppendKeptPictures();
    if (!AppendCurrentPicture()) {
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
    if (!AppendCurrentPicture()) {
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

void VG_IPcamera::KeepPreEvent(double seconds) {
    if (seconds > 0) {
        preEvent_ = std::make_unique<FrameRing>(seconds);
    } else {
        preEvent_.reset();
    }
}

size_t VG_IPcamera::PreEventPictures() const {
    return preEvent_ ? preEvent_->Count() : 0;
}

void VG_IPcamera::KeepShownPicture() {
    if (!preEvent_ || !hasPicture || !picture_.pixels) {
        return;
    }
    const Settings& s = table_.settings();
    std::vector<uint8_t> jpeg;
    if (!OverlayWanted(s) && !memoryPicture.empty()) {
        // The camera's own JPEG, as it came: nothing to code on the window thread.
        jpeg.assign(memoryPicture.begin(), memoryPicture.end());
    } else {
        // The texts carry the moment the picture was shown, as they do in a clip.
        myjepg stamped = picture_;
        if (!stamped.OverlayBuffer(s)) {
            return;
        }
        jpeg = JpegEncodeDibToMemory(stamped.pixels.get(), stamped.width, stamped.height,
                                     stamped.RowBytes(), kPreEventJpegQuality);
    }
    if (jpeg.empty()) {
        return;
    }
    keptShownAtMs_ = ClockNowMs();
    preEvent_->Push(std::move(jpeg), static_cast<int64_t>(keptShownAtMs_) * 1000);
}

void VG_IPcamera::AppendKeptPictures() {
    if (!preEvent_) {
        return;
    }
    const int64_t currentAt = static_cast<int64_t>(keptShownAtMs_) * 1000;
    const myjepg& current = table_.CurrentPicture();
    for (const CodedPicture& kept : preEvent_->Take()) {
        if (kept.microseconds >= currentAt) {
            continue;  // the current picture itself, appended next
        }
        myjepg picture;
        picture.pixels = JpegDecodeMemoryToDib(kept.data.data(), kept.data.size(), picture.width,
                                               picture.height, picture.stride);
        // A picture of another size would end the clip: left out.
        if (!picture.pixels || picture.width != current.width || picture.height != current.height) {
            continue;
        }
        if (!clip->AppendPicture(picture)) {
            return;  // the clip has failed; the current picture reports it
        }
    }
}

}  // namespace vigilaro
