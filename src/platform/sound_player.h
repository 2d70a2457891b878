#pragma once
// The detector's alarm sound: a WAV file played once to its end or in a loop, and stopped by
// the detector's Stop and at exit. The desktop program installs the Qt Multimedia player;
// without one (scripts, tests) or without an audio device nothing is heard.

#include <string>

namespace vigilaro {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Without loop the call returns when the sound has played (or cannot be played); with
    // loop it returns at once and the sound repeats until Stop.
    virtual void Play(const std::string& file, bool loop) = 0;
    virtual void Stop() = 0;
};

// Main thread, at start and at exit.
void SetSoundPlayer(SoundPlayer* player);
// Plays through the installed player; without one the request is only logged.
void PlaySoundFile(const std::string& file, bool loop);
void StopSound();

}  // namespace vigilaro
