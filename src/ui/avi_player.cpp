/*
 * Plays a recorded clip in one window. OpenFile picks the MP4 or AVI reader by extension, and
 * ShowPosition decodes a frame index into frame_, which the video area paints by reference. A
 * precise timer drives Tick, which takes the frame from elapsed clock time. Sound, when reader_
 * has it, streams through SoundFeed from an offset matched to the starting frame. One player
 * exists at a time through g_player; closing deletes it and posts kAviPlayerClosed to its owner.
 */
#include "ui/avi_player.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "picture/conversions.h"

namespace vigilaro {

namespace {

// The one open player, set by the constructor and cleared by the destructor; ShowAviPlayer reuses
// it instead of opening a second window.
AviPlayer* g_player = nullptr;

// The picture area: as large as the clip's frames, the frame painted at its own size.
class VideoArea : public QWidget {
public:
    // frame_ refers to the player's own frame_, so the area paints whatever ShowPosition last
    // stored, without a copy.
    VideoArea(const QImage& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (!frame_.isNull()) {
            // Centred: a 320x240 frame in a 400x280 area is drawn at (40, 20).
            p.drawImage((width() - frame_.width()) / 2, (height() - frame_.height()) / 2, frame_);
        }
    }

private:
    const QImage& frame_;
};

QPushButton* BarButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

bool SoundFeed::Start(uint64_t offset) {
    // Rounding down to a whole block keeps samples aligned, and a blockAlign of 0 counts as 1.
    // Example: blockAlign 4 and offset 1027 give 1024, which is then capped at the sound's size.
    const uint16_t block = std::max<uint16_t>(reader_.SoundFormat().blockAlign, 1);
    offset_ = std::min(offset - offset % block, reader_.SoundBytes());
    if (isOpen()) {
        close();
    }
    return open(QIODevice::ReadOnly);
}

qint64 SoundFeed::bytesAvailable() const {
    return static_cast<qint64>(reader_.SoundBytes() - offset_) + QIODevice::bytesAvailable();
}

qint64 SoundFeed::readData(char* data, qint64 maxSize) {
    if (maxSize <= 0) {
        return 0;
    }
    const size_t n =
        reader_.ReadSound(offset_, reinterpret_cast<uint8_t*>(data), static_cast<size_t>(maxSize));
    // offset_ advances by the bytes actually read, so the next call continues where this one
    // stopped.
    offset_ += n;
    // 0 at the end of the sound: the output drains what it has and goes idle.
    return static_cast<qint64>(n);
}

AviPlayer::AviPlayer(QWidget* owner) : QWidget(owner, Qt::Window), owner_(owner) {
    g_player = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("AVI-Player"));
    setAccessibleName(QStringLiteral("AVI-Player"));
    setWindowIcon(QIcon(QStringLiteral(":/vigilaro.png")));

    video_ = new VideoArea(frame_, this);
    video_->setAccessibleName(QStringLiteral("Video"));
    play_ = BarButton(QStringLiteral("Play"), this);
    pause_ = BarButton(QStringLiteral("Pause"), this);
    stop_ = BarButton(QStringLiteral("Stop"), this);
    counter_ = new QLabel(this);
    counter_->setAccessibleName(QStringLiteral("Frame"));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 3, 6, 3);
    bar->setSpacing(4);
    bar->addWidget(play_);
    bar->addWidget(pause_);
    bar->addWidget(stop_);
    bar->addStretch(1);
    bar->addWidget(counter_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(video_, 1);
    layout->addLayout(bar);
    video_->hide();

    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AviPlayer::Tick);
    connect(play_, &QPushButton::clicked, this, &AviPlayer::Play);
    connect(pause_, &QPushButton::clicked, this, &AviPlayer::Pause);
    connect(stop_, &QPushButton::clicked, this, &AviPlayer::Stop);
    UpdateTitle();
    FitToClip();
}

AviPlayer::~AviPlayer() {
    timer_.stop();
    StopSound();
    reader_.Close();
    mp4_.Close();
    // Cleared only while it still points here, so a newer player's registration is not lost.
    if (g_player == this) {
        g_player = nullptr;
    }
    if (owner_) {
        // The owner learns of the close through a posted event, handled after this destructor has
        // returned.
        QCoreApplication::postEvent(owner_, new QEvent(kAviPlayerClosed));
    }
}

AviPlayer* TheAviPlayer() {
    return g_player;
}

bool AviPlayer::OpenFile(const std::string& path) {
    // The previous clip is stopped and both readers are closed first, so only the newly opened one
    // is open afterwards; ShowPosition relies on mp4_.IsOpen() to choose.
    timer_.stop();
    StopSound();
    reader_.Close();
    mp4_.Close();
    fileName_ = path;
    frame_ = QImage();
    // A picture_ of -1 and a null frame_ make the next ShowPosition decode instead of keeping a
    // picture from the old clip.
    picture_ = -1;
    position_ = 0;
    // The name says which reader: ".mp4" in either case.
    const std::string extension = FileExtension(path);
    const bool mp4 = extension == "mp4" || extension == "MP4";
    const bool ok = mp4 ? mp4_.Open(path) : reader_.Open(path);
    if (!ok) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error !"),
                        QStringLiteral("Can't open the AVI file !"), QMessageBox::Ok, this);
        box.setInformativeText(QString::fromStdString(mp4 ? mp4_.Error() : reader_.Error()));
        box.exec();
    } else {
        ShowPosition(0);
    }
    video_->setVisible(ok);
    UpdateTitle();
    FitToClip();
    update();
    return ok;
}

void AviPlayer::UpdateTitle() {
    setWindowTitle(FileOpen()
                       ? QStringLiteral("AVI-Player - %1").arg(QString::fromStdString(fileName_))
                       : QStringLiteral("AVI-Player"));
}

void AviPlayer::FitToClip() {
    const int barHeight = play_->sizeHint().height() + 4;
    if (!FileOpen()) {
        setFixedSize(kEmptyWidth, barHeight);
        return;
    }
    video_->setMinimumSize(ClipWidth(), ClipHeight());
    // These undo the fixed size set for an empty player, so a clip's window can be resized; the
    // video area's minimum keeps it at least as large as the frames.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(std::max(ClipWidth(), kEmptyWidth), ClipHeight() + barHeight);
}

void AviPlayer::Play() {
    if (!FileOpen()) {
        return;
    }
    if (position_ + 1 >= FrameCount()) {
        ShowPosition(0);  // played to the end: from the start again
    }
    startPosition_ = position_;
    clock_.start();
    const double ms = FrameMilliseconds();
    // Example: a frame time of 33.37 ms gives a 33 ms timer; 0.5 ms would give 1 ms and 2500 ms
    // would give 1000 ms.
    timer_.start(static_cast<int>(std::clamp(std::floor(ms), 1.0, 1000.0)));
    StartSound();
}

void AviPlayer::StartSound() {
    StopSound();
    if (!reader_.HasSound()) {
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    const AviSoundFormat& f = reader_.SoundFormat();
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(f.sampleRate));
    format.setChannelCount(f.channels);
    // Only 8-bit unsigned and 16-bit signed samples are mapped; any other bit depth is requested
    // as 16-bit.
    format.setSampleFormat(f.bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    // With no device or an unsupported format, the picture plays alone and Play does not fail.
    if (device.isNull() || !device.isFormatSupported(format)) {
        LogInfo(LogCategory::Ui, "AVI-Player: the clip plays without sound (no output for it)");
        return;
    }
    // Example: position 50 at 40 ms per frame is 2 s; at 176400 bytes per second the feed starts
    // at byte 352800, which Start rounds down to a whole block.
    const double seconds = static_cast<double>(position_) * FrameMilliseconds() / 1000.0;
    feed_.Start(static_cast<uint64_t>(seconds * f.BytesPerSecond()));
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->start(&feed_);
}

void AviPlayer::StopSound() {
    if (sink_) {
        sink_->stop();
        sink_.reset();
    }
    feed_.close();
}

void AviPlayer::Pause() {
    timer_.stop();
    StopSound();
}

void AviPlayer::Stop() {
    timer_.stop();
    StopSound();
    if (FileOpen()) {
        ShowPosition(0);
    }
}

void AviPlayer::Tick() {
    // The position follows the clock, not the number of ticks: a slow decode skips frames
    // instead of stretching the clip.
    const double elapsed = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    // Example: started at frame 10, with 1000 ms elapsed at 40 ms per frame, the target is 35.
    const auto target = startPosition_ + static_cast<size_t>(elapsed / FrameMilliseconds());
    if (target + 1 >= FrameCount()) {
        // The picture stops at the last frame; the sound plays out what it has.
        ShowPosition(FrameCount() - 1);
        timer_.stop();
        return;
    }
    if (target != position_) {
        ShowPosition(target);
    }
}

void AviPlayer::ShowPosition(size_t position) {
    position_ = position;
    counter_->setText(QStringLiteral("%1 / %2").arg(position + 1).arg(FrameCount()));
    const bool mp4 = mp4_.IsOpen();
    const int64_t picture = mp4 ? mp4_.PictureFor(position) : reader_.PictureFor(position);
    // When the position maps to the picture already shown, nothing is decoded or repainted.
    if (picture == picture_) {
        return;
    }
    picture_ = picture;
    if (picture < 0) {
        frame_ = QImage();
    } else if (mp4 ? mp4_.DecodeFrame(position, rgb_) : reader_.DecodeFrame(position, rgb_)) {
        // copy() detaches the image from rgb_, which the next decode overwrites.
        frame_ =
            QImage(rgb_.data(), ClipWidth(), ClipHeight(), ClipWidth() * 3, QImage::Format_RGB888)
                .copy();
    } else {
        // A damaged frame leaves the last good picture on screen; the rest of the clip plays.
        LogWarning(LogCategory::Ui, "AVI-Player: " + (mp4 ? mp4_.Error() : reader_.Error()));
    }
    video_->update();
}

void AviPlayer::paintEvent(QPaintEvent*) {
    // The window itself draws nothing: the video area and the bar cover it.
}

bool ShowAviPlayer(const std::string& file, QWidget* owner) {
    AviPlayer* player = g_player;
    if (player == nullptr) {
        player = new AviPlayer(owner);
    }
    player->show();
    player->raise();
    // An empty file name reopens the player's current file and plays it again.
    const std::string name = file.empty() ? player->FileName() : file;
    if (player->OpenFile(name)) {
        player->Play();
    } else {
        // A clip that will not open closes the window, which deletes the player.
        player->close();
    }
    // Always true: a failed open was already reported in OpenFile's message box.
    return true;
}

}  // namespace vigilaro
