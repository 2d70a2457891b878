#pragma once
// The stream camera: an address FFmpeg's libraries read (RTSP, RTSPS, HTTP-FLV, HLS, a stream
// file), decoded by a StreamReader on its own thread. It is a network camera in every other
// respect (preview window, grabs, Start AVI Record and detection clips from the picture shown,
// the camera list), so it reuses VG_IPcamera and replaces only the download: the camera's
// worker waits for the reader's newest picture instead of fetching one.
//
// With a detection address the reader decodes that (smaller) stream for the preview and the
// detector, and a second connection reads the main address's packets without decoding them.
//
// Clips: an MP4 clip of an H.264 or H.265 stream is written from the main stream's packets as
// they came, sound included (PacketClip); while the detector keeps the seconds before a
// detection, the camera keeps that many seconds of packets. Other streams, and AVI clips, are
// recorded from the pictures shown, as for the snapshot cameras.
//
// Threads: Download runs on the camera's worker, the readers on their own threads, the packet
// sink on the reader's thread; everything else on the main thread.

#include <functional>
#include <memory>
#include <string>

#include "base/thread_annotations.h"
#include "net/stream_reader.h"
#include "video/packet_clip.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

// The detector's picture of a stream camera is at most this wide.
inline constexpr int kDetectionMaxWidth = 640;

class VG_StreamCamera : public VG_IPcamera {
public:
    explicit VG_StreamCamera(CameraTable& table);
    ~VG_StreamCamera() override;

    // The addresses and transport ("tcp" or "udp"); a change closes the streams, which the next
    // download opens again.
    void SetStream(const std::string& name, const std::string& newUrl, const std::string& detectUrl,
                   const std::string& transport);
    const std::string& StreamName() const { return name_; }
    std::string DetectUrl() const;
    std::string Transport() const;

    // The encoded packets of the main address, besides the camera's own clips; an empty sink
    // stops them. Called on the reader's thread: the sink must be thread-safe and quick. The
    // streams are opened again with the new sink.
    void SetPacketSink(StreamPacketSink sink);

    bool Connect() override;
    bool Download() override;
    void Deactivate() override;
    void SetWatchFetch(bool on) override;
    // A clip keeps the stream's time: each picture is held until the next one came, in frames
    // of the clip's rate (a snapshot camera's pictures are held a fixed number of frames).
    void RecordTick() override;
    void Tick() override;
    void BeginRecording(const std::string& file) override;
    void EndRecording() override;
    void KeepPreEvent(double seconds) override;
    // The clip under way is written from the stream's packets.
    bool RecordingPackets() const { return packetClip_; }
    // Bytes of packets kept for the next clip.
    size_t KeptPacketBytes() const { return packets_.KeptBytes(); }
    void GetDetectionFrameSize(uint16_t& width, uint16_t& height) override;
    bool GrabForDetection(const std::string& file) override;

    // Tests: readers opened so far (each address change or drop of the camera opens anew).
    int ReaderOpenings() const;

private:
    // Closes the connections; closing: and opens none until Connect. change runs under the
    // lock first; when it returns false nothing is closed.
    void CloseReaders(bool closing = false, const std::function<bool()>& change = {});
    // Each picture is one frame, repeated by RecordTick to fill the time until the next.
    int32_t ClipDuplicate() const override { return 1; }
    // Ends a packet clip at its time limit or when its writing failed.
    void CheckPacketClip();

    std::string name_;
    // Written on the main thread, read by the worker; both under readerMutex_.
    std::string mainUrl_ GUARDED_BY(readerMutex_);
    std::string detectUrl_ GUARDED_BY(readerMutex_);
    std::string transport_ GUARDED_BY(readerMutex_) = "tcp";
    mutable Mutex readerMutex_;
    std::shared_ptr<StreamReader> reader_ GUARDED_BY(readerMutex_);
    std::shared_ptr<StreamReader> clipReader_ GUARDED_BY(readerMutex_);
    StreamOptions options_ GUARDED_BY(readerMutex_);
    StreamPacketSink sink_ GUARDED_BY(readerMutex_);
    // Deactivated or going: a download under way opens nothing new.
    bool closed_ GUARDED_BY(readerMutex_) = false;
    uint64_t seen_ = 0;    // the worker's: the reader's last picture taken
    StreamPicture taken_;  // the worker's
    Decoded handOver_;     // the worker's: the picture put into the camera's slot next
    const StreamReader* lastReader_ = nullptr;  // the worker's: the reader seen_ counts
    StreamPicture reduced_;                     // the main thread's: the detector's picture
    PacketClip packets_;
    bool packetClip_ = false;     // the main thread's: the running clip is packets_'
    std::string packetClipName_;  // the main thread's
};

}  // namespace vigilaro
