#pragma once
// The detector's alarm sound: a WAV file played once to its end or in a loop, and stopped by
// the detector's Stop and at exit. The desktop program installs the Qt Multimedia player;
// without one (scripts, tests) or without an audio device nothing is heard.

#include <string>

namespace vigilaro {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts the sound and returns at once: without loop it plays once, with loop it repeats
    // until Stop.
    virtual void Play(const std::string& file, bool loop) = 0;
    virtual void Stop() = 0;
    // A sound started without loop has not ended yet (it may still be loading).
    virtual bool Playing() const { return false; }
};

// Main thread, at start and at exit.
void SetSoundPlayer(SoundPlayer* player);
// Plays through the installed player; without one the request is only logged.
void PlaySoundFile(const std::string& file, bool loop);
void StopSound();
bool SoundPlaying();

}  // namespace vigilaro
