/*
 * Plays the alarm WAV through one QSoundEffect, which each Play replaces after stopping the one
 * before. A looping sound is only started. A sound played once sets playingOnce_, and the effect's
 * own signals clear it when playback ends or loading fails, so Playing() reports the end without
 * the caller waiting.
 */
#include "platform/qt_sound_player.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include "base/log.h"

namespace vigilaro {

QtSoundPlayer::QtSoundPlayer() = default;

QtSoundPlayer::~QtSoundPlayer() {
    Stop();
}

void QtSoundPlayer::Play(const std::string& file, bool loop) {
    Stop();
    const QString path = QString::fromLocal8Bit(file.c_str());
    // A missing file or a machine without audio output returns here with only a log line, and
    // playingOnce_ stays false from the Stop above.
    if (!QFileInfo(path).isFile()) {
        LogWarning(LogCategory::Motion, "sound file " + file + " not found");
        return;
    }
    if (QMediaDevices::audioOutputs().isEmpty()) {
        LogInfo(LogCategory::Motion, "no audio output: " + file + " is not played");
        return;
    }
    // Replacing the effect destroys the old one together with its connections, so an old callback
    // cannot clear the flag of the new sound.
    effect_ = std::make_unique<QSoundEffect>();
    effect_->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    effect_->setLoopCount(loop ? QSoundEffect::Infinite : 1);
    if (loop) {
        effect_->play();
        return;
    }
    QSoundEffect* effect = effect_.get();
    // The sound starts once it has loaded; it is over when it stops playing after that, or
    // when it cannot be loaded at all.
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [this, effect] {
        if (!effect->isPlaying()) {
            playingOnce_ = false;
        }
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [this, effect, file] {
        if (effect->status() == QSoundEffect::Error) {
            LogWarning(LogCategory::Motion, "sound file " + file + " cannot be played");
            playingOnce_ = false;
        }
    });
    // The flag is set before play, because play may report Error at once, and the check below then
    // clears it.
    playingOnce_ = true;
    effect->play();
    if (effect->status() == QSoundEffect::Error) {
        playingOnce_ = false;
    }
}

void QtSoundPlayer::Stop() {
    playingOnce_ = false;
    if (effect_) {
        effect_->stop();
    }
}

}  // namespace vigilaro
