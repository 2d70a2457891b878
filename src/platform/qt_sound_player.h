#pragma once
// The alarm sound through Qt Multimedia's QSoundEffect (WAV files). Main thread only.

#include <memory>

#include "platform/sound_player.h"

class QSoundEffect;
class QEventLoop;

namespace vigilaro {

class QtSoundPlayer : public SoundPlayer {
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;

    // Without loop this waits in an event loop that takes no user input, so the program's
    // windows stay drawn but the user cannot act until the sound is over, as the detector
    // expects; the main timer's ticks are not run meanwhile (the controller skips nested
    // ticks).
    void Play(const std::string& file, bool loop) override;
    void Stop() override;

private:
    std::unique_ptr<QSoundEffect> effect_;
    QEventLoop* waiting_ = nullptr;
};

}  // namespace vigilaro
