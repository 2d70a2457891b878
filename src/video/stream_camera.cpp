#include "video/stream_camera.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "net/connection.h"
#include "net/secret_mask.h"
#include "picture/avi_file.h"
#include "picture/bmp_file.h"
#include "picture/myjepg.h"

namespace vigilaro {

VG_StreamCamera::VG_StreamCamera(CameraTable& table) : VG_IPcamera(table) {
    // The worker waits for the reader's next picture: it is woken on every tick.
    interval = 0;
}

VG_StreamCamera::~VG_StreamCamera() {
    // The readers stop first, so a worker waiting for a picture wakes up; it must be done
    // before this part of the camera goes.
    CloseReaders(true);
    JoinWorker();
    EndRecording();
}

void VG_StreamCamera::SetStream(const std::string& name, const std::string& newUrl,
                                const std::string& detectUrl, const std::string& transport) {
    const std::string wanted = StreamTransport(transport);
    name_ = name;
    // The addresses change together with closing the readers, so a download under way opens
    // nothing with the old ones.
    CloseReaders(false, [&]() {
        readerMutex_.AssertHeld();
        if (newUrl == mainUrl_ && detectUrl == detectUrl_ && wanted == transport_) {
            return false;
        }
        mainUrl_ = newUrl;
        detectUrl_ = detectUrl;
        transport_ = wanted;
        return true;
    });
    Configure(newUrl, std::string(), useUserSize, userWidth, userHeight, 0);
    interval = 0;
}

void VG_StreamCamera::SetPacketSink(StreamPacketSink sink) {
    CloseReaders(false, [&]() {
        readerMutex_.AssertHeld();
        sink_ = std::move(sink);
        return true;
    });
}

void VG_StreamCamera::CloseReaders(bool closing, const std::function<bool()>& change) {
    std::shared_ptr<StreamReader> reader;
    std::shared_ptr<StreamReader> clipReader;
    {
        MutexLock lock(readerMutex_);
        closed_ = closed_ || closing;
        if (change && !change()) {
            return;
        }
        reader = std::move(reader_);
        clipReader = std::move(clipReader_);
    }
    // The last owner joins the thread; a worker holding one stops waiting at once.
    if (reader) {
        reader->Stop();
    }
    if (clipReader) {
        clipReader->Stop();
    }
}

void VG_StreamCamera::Deactivate() {
    VG_IPcamera::Deactivate();
    // An inactive camera reads nothing: its connections are closed.
    CloseReaders(true);
}

void VG_StreamCamera::SetWatchFetch(bool on) {
    VG_IPcamera::SetWatchFetch(on);
    if (on) {
        MutexLock lock(readerMutex_);
        closed_ = false;
    } else if (!active) {
        // Neither watched nor active: its connections close, as a deactivated camera's do.
        CloseReaders(true);
    }
}

bool VG_StreamCamera::Connect() {
    {
        MutexLock lock(readerMutex_);
        closed_ = false;
    }
    return VG_IPcamera::Connect();
}

std::string VG_StreamCamera::DetectUrl() const {
    MutexLock lock(readerMutex_);
    return detectUrl_;
}

std::string VG_StreamCamera::Transport() const {
    MutexLock lock(readerMutex_);
    return transport_;
}

int VG_StreamCamera::ReaderOpenings() const {
    MutexLock lock(readerMutex_);
    return reader_ ? reader_->Openings() : 0;
}

bool VG_StreamCamera::Download() {
    // Runs on the camera's worker thread.
    const Job& job = workerJob_;
    std::shared_ptr<StreamReader> reader;
    {
        MutexLock lock(readerMutex_);
        if (closed_) {
            workerRunning = false;
            return false;
        }
        if (!reader_) {
            StreamOptions options;
            options.url = detectUrl_.empty() ? mainUrl_ : detectUrl_;
            options.transport = transport_;
            options.timeoutMs = job.timeoutMs;
            reader_ = std::make_shared<StreamReader>(options);
            // The main stream's packets always go to the clips: a clip starts at once, and the
            // packets it needs from before its start are at hand.
            StreamPacketSink sink = [this, extra = sink_](const AVPacket& packet, bool audio,
                                                          const StreamPackets& streams) {
                // Runs on the reader's thread.
                packets_.Take(packet, audio, streams);
                if (extra) {
                    extra(packet, audio, streams);
                }
            };
            if (detectUrl_.empty()) {
                reader_->SetPacketSink(std::move(sink));
            } else {
                StreamOptions main = options;
                main.url = mainUrl_;
                main.decode = false;
                clipReader_ = std::make_shared<StreamReader>(main);
                clipReader_->SetPacketSink(std::move(sink));
                clipReader_->Start();
            }
            reader_->Start();
        }
        reader = reader_;
    }
    if (reader.get() != lastReader_) {
        lastReader_ = reader.get();
        seen_ = 0;
    }
    bool ok = reader->WaitNewer(&seen_, taken_, job.timeoutMs);
    if (ok) {
        // Buffers go round between the reader, this worker and the window thread.
        std::swap(handOver_.pixels, taken_.pixels);
        std::swap(handOver_.width, taken_.width);
        std::swap(handOver_.height, taken_.height);
        std::swap(handOver_.stride, taken_.stride);
        pictures_.Put(handOver_);
        // What came back is the window thread's old picture: the reader fills it next.
        std::swap(handOver_.pixels, taken_.pixels);
        std::swap(handOver_.width, taken_.width);
        std::swap(handOver_.height, taken_.height);
        std::swap(handOver_.stride, taken_.stride);
    } else {
        Failed();
    }
    workerRunning = false;
    return ok;
}

void VG_StreamCamera::KeepPreEvent(double seconds) {
    packets_.KeepBefore(seconds);
}

void VG_StreamCamera::BeginRecording(const std::string& file) {
    if (recording) {
        return;
    }
    if (!IsMp4ClipName(file) || !packets_.CanWrite()) {
        VG_IPcamera::BeginRecording(file);
        return;
    }
    std::string why;
    if (!packets_.Start(file, why)) {
        LogWarning(LogCategory::Video, "cannot record " + file + ": " + why);
        std::remove(file.c_str());
        return;
    }
    packetClip_ = true;
    packetClipName_ = file;
    recordWatch.Start();
    recording = true;
}

void VG_StreamCamera::EndRecording() {
    if (!packetClip_) {
        VG_IPcamera::EndRecording();
        return;
    }
    int64_t frames = 0;
    if (!packets_.Stop(frames)) {
        LogWarning(LogCategory::Video,
                   "recording " + packetClipName_ + " ended: " + packets_.Error());
    }
    // A clip without a picture (the camera fell silent at once) is no clip.
    if (frames == 0) {
        std::remove(packetClipName_.c_str());
    }
    packetClip_ = false;
    recording = false;
    ShowNameAsTitle();
}

void VG_StreamCamera::CheckPacketClip() {
    if (clip->timeLimit > 0 && recordWatch.ElapsedSeconds(static_cast<uint32_t>(clip->timeLimit))) {
        EndRecording();
    } else if (!packets_.Running()) {
        EndRecording();
    }
}

void VG_StreamCamera::Tick() {
    VG_IPcamera::Tick();
    // Packets come whether or not a picture is shown: the clip's end is checked on every tick.
    if (recording && packetClip_) {
        CheckPacketClip();
    }
}

void VG_StreamCamera::RecordTick() {
    if (!recording) {
        return;
    }
    if (packetClip_) {
        CheckPacketClip();
        return;
    }
    // The picture shown now belongs at the frame of its time in the clip; the last one fills
    // the frames before it.
    const int64_t fps = std::max(clip->fps, 1);
    const int64_t due = static_cast<int64_t>(ClockNowMs() - recordWatch.Stamp()) * fps / 1000 + 1;
    // A picture that comes before its frame is due is left out (a stream faster than the clip).
    while (recording && clip->count < due) {
        VG_IPcamera::RecordTick();
    }
}

void VG_StreamCamera::GetDetectionFrameSize(uint16_t& width, uint16_t& height) {
    GetFrameSize(width, height);
    if (width > kDetectionMaxWidth) {
        height = static_cast<uint16_t>(
            std::max(1, (height * kDetectionMaxWidth + width / 2) / static_cast<int>(width)));
        width = kDetectionMaxWidth;
    }
}

bool VG_StreamCamera::GrabForDetection(const std::string& file) {
    const myjepg& shown = ShownPicture();
    if (!HasPicture() || !shown.pixels) {
        return false;
    }
    if (shown.width <= kDetectionMaxWidth) {
        return GrabToFileNamed(file);
    }
    if (!ScalePicture(shown.pixels.get(), shown.width, shown.height, shown.RowBytes(),
                      kDetectionMaxWidth, reduced_)) {
        return false;
    }
    BmpFile bmp;
    return bmp.Write24(file, reduced_.pixels.get(), reduced_.width, reduced_.height,
                       static_cast<size_t>(reduced_.stride));
}

}  // namespace vigilaro
