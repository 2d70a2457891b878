#include "platform/qt_sound_player.h"

#include <QAudioDevice>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include "base/log.h"

namespace vigilaro {

namespace {
// No alarm sound should hold the program longer than this, whatever the file claims.
constexpr int kLongestWaitMs = 5 * 60 * 1000;
}  // namespace

QtSoundPlayer::QtSoundPlayer() = default;

QtSoundPlayer::~QtSoundPlayer() {
    Stop();
}

void QtSoundPlayer::Play(const std::string& file, bool loop) {
    Stop();
    const QString path = QString::fromLocal8Bit(file.c_str());
    if (!QFileInfo(path).isFile()) {
        LogWarning(LogCategory::Motion, "sound file " + file + " not found");
        return;
    }
    if (QMediaDevices::audioOutputs().isEmpty()) {
        LogInfo(LogCategory::Motion, "no audio output: " + file + " is not played");
        return;
    }
    effect_ = std::make_unique<QSoundEffect>();
    effect_->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    effect_->setLoopCount(loop ? QSoundEffect::Infinite : 1);
    if (loop) {
        effect_->play();
        return;
    }
    QEventLoop wait;
    waiting_ = &wait;
    QSoundEffect* effect = effect_.get();
    // The sound starts once it has loaded; it is over when it stops playing after that, or
    // when it cannot be loaded at all.
    QObject::connect(effect, &QSoundEffect::playingChanged, &wait, [effect, &wait] {
        if (!effect->isPlaying()) {
            wait.quit();
        }
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, &wait, [effect, &wait, file] {
        if (effect->status() == QSoundEffect::Error) {
            LogWarning(LogCategory::Motion, "sound file " + file + " cannot be played");
            wait.quit();
        }
    });
    QTimer::singleShot(kLongestWaitMs, &wait, &QEventLoop::quit);
    effect->play();
    if (effect->status() != QSoundEffect::Error) {
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    waiting_ = nullptr;
}

void QtSoundPlayer::Stop() {
    if (waiting_) {
        waiting_->quit();
    }
    if (effect_) {
        effect_->stop();
    }
}

}  // namespace vigilaro
