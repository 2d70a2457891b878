#pragma once
// "AVI-Player": a small window that plays a clip of ours (Motion-JPEG or uncompressed DIB, with
// its PCM sound, or an MP4 clip without its sound) at the frame rate its header gives, with Play,
// Pause and Stop. One player exists
// at a time; a second request reuses it with the new file. When the window goes away its owner
// receives one kAviPlayerClosed event. Main thread only.

#include <QElapsedTimer>
#include <QEvent>
#include <QIODevice>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "picture/avi_reader.h"
#include "picture/mp4_reader.h"

class QAudioSink;
class QLabel;
class QPushButton;

namespace vigilaro {

// Posted to the player's owner when the player window is destroyed.
inline constexpr QEvent::Type kAviPlayerClosed = static_cast<QEvent::Type>(QEvent::User + 0x712);

// The clip's sound as a device the audio output pulls from, starting at a byte offset.
class SoundFeed : public QIODevice {
    Q_OBJECT
public:
    explicit SoundFeed(AviReader& reader) : reader_(reader) {}
    // Opens the feed at `offset` (rounded down to whole samples).
    bool Start(uint64_t offset);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override { return bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AviReader& reader_;
    uint64_t offset_ = 0;
};

class AviPlayer : public QWidget {
    Q_OBJECT
public:
    // Width of the player without a clip.
    static constexpr int kEmptyWidth = 180;

    explicit AviPlayer(QWidget* owner);
    ~AviPlayer() override;

    // Opens the clip (closing the one open); on failure tells the user and no clip is open.
    bool OpenFile(const std::string& path);
    void Play();
    void Pause();
    void Stop();

    bool FileOpen() const { return reader_.IsOpen() || mp4_.IsOpen(); }
    bool Playing() const { return timer_.isActive(); }
    const std::string& FileName() const { return fileName_; }
    // The frame position on screen, and the picture shown there.
    size_t Position() const { return position_; }
    const QImage& Frame() const { return frame_; }
    const AviReader& Reader() const { return reader_; }
    // Frame positions of the clip open.
    size_t FrameCount() const { return mp4_.IsOpen() ? mp4_.FrameCount() : reader_.FrameCount(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Tick();
    void ShowPosition(size_t position);
    // Sound from the position on screen, when the clip has sound and the desktop an output.
    void StartSound();
    void StopSound();
    void FitToClip();
    void UpdateTitle();
    // The clip open, whichever reader holds it.
    int ClipWidth() const { return mp4_.IsOpen() ? mp4_.Width() : reader_.Width(); }
    int ClipHeight() const { return mp4_.IsOpen() ? mp4_.Height() : reader_.Height(); }
    double FrameMilliseconds() const {
        return mp4_.IsOpen() ? mp4_.FrameMilliseconds() : reader_.FrameMilliseconds();
    }

    QPointer<QWidget> owner_;
    AviReader reader_;
    Mp4Reader mp4_;  // instead of reader_ for an MP4 clip
    std::string fileName_;
    QTimer timer_;
    QElapsedTimer clock_;
    size_t startPosition_ = 0;
    size_t position_ = 0;
    int64_t picture_ = -1;  // the chunk whose picture is on screen
    QImage frame_;
    std::vector<uint8_t> rgb_;
    SoundFeed feed_{reader_};
    std::unique_ptr<QAudioSink> sink_;
    QWidget* video_;
    QPushButton* play_;
    QPushButton* pause_;
    QPushButton* stop_;
    QLabel* counter_;
};

// The player, when one exists.
AviPlayer* TheAviPlayer();

// Creates the player when none exists, opens `file` in it (an empty name reopens the player's
// last file) and plays it. A file that cannot be opened is reported and the player closes.
bool ShowAviPlayer(const std::string& file, QWidget* owner);

}  // namespace vigilaro
