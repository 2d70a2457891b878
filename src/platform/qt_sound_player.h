#pragma once
// The alarm sound through Qt Multimedia's QSoundEffect (WAV files). Main thread only.

#include <memory>

#include "platform/sound_player.h"

class QSoundEffect;

namespace vigilaro {

class QtSoundPlayer : public SoundPlayer {
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;

    // Starts the sound and returns; the window thread never waits for it. Playing() tells
    // when a sound played once has ended.
    void Play(const std::string& file, bool loop) override;
    void Stop() override;
    bool Playing() const override { return playingOnce_; }

private:
    std::unique_ptr<QSoundEffect> effect_;
    bool playingOnce_ = false;
};

}  // namespace vigilaro
