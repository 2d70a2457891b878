#pragma once
// The default audio input through Qt Multimedia. The QAudioSource lives on a thread of its own
// with its own event loop, so sound keeps coming while the main thread is busy and the clip
// recorder's thread takes it under a lock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio_input.h"

class QIODevice;

namespace vigilaro {

// What the audio source delivered and the recorder has not taken yet. Collect runs on the audio
// thread, Take on the recorder's.
class SampleCollector {
public:
    explicit SampleCollector(size_t frameBytes) : frameBytes_(frameBytes ? frameBytes : 1) {}
    // Reads all that the source's device holds now: when it says more has come, and once more
    // before the source stops, so the sound of the last buffer reaches the clip.
    void Collect(QIODevice& device);
    // Moves the whole sample frames gathered so far into out.
    void Take(std::vector<uint8_t>& out);

private:
    size_t frameBytes_;
    std::mutex mutex_;
    std::vector<uint8_t> buffer_;
};

class QtAudioInputProvider : public AudioInputProvider {
public:
    bool Present() override;
    std::unique_ptr<AudioInput> Create() override;
};

}  // namespace vigilaro
