#pragma once
// Sound for the clips: the default audio input, gathered by the back end on a thread of its
// own and taken by the clip recorder. The desktop program installs the Qt Multimedia back end;
// without one (scripts, machines without sound) clips are silent.

#include <cstdint>
#include <memory>
#include <vector>

namespace vigilaro {

struct AudioInputFormat {
    uint32_t sampleRate = 22050;
    uint16_t channels = 1;
    uint16_t bitsPerSample = 16;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Starts gathering sound; the format may change to what the device takes. False when no
    // input can be opened.
    virtual bool Start(AudioInputFormat& format) = 0;
    // Moves the samples gathered since the last call into out (whole sample frames). Any
    // thread.
    virtual void Take(std::vector<uint8_t>& out) = 0;
    virtual void Stop() = 0;
};

class AudioInputProvider {
public:
    virtual ~AudioInputProvider() = default;
    // A default input device exists.
    virtual bool Present() = 0;
    virtual std::unique_ptr<AudioInput> Create() = 0;
};

// Main thread, at start and at exit.
void SetAudioInputProvider(AudioInputProvider* provider);
// False without a provider or without a device.
bool AudioInputPresent();
// Null without a provider or without a device.
std::unique_ptr<AudioInput> CreateAudioInput();

}  // namespace vigilaro
