#pragma once
// The default audio input through Qt Multimedia. The QAudioSource lives on a thread of its own
// with its own event loop, so sound keeps coming while the main thread is busy and the clip
// recorder's thread takes it under a lock.

#include "platform/audio_input.h"

namespace vigilaro {

class QtAudioInputProvider : public AudioInputProvider {
public:
    bool Present() override;
    std::unique_ptr<AudioInput> Create() override;
};

}  // namespace vigilaro
