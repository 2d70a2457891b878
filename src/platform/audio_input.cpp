/*
 * Holds the installed audio back end in an atomic pointer; each query loads it once, so Present
 * and Create are called on the same provider.
 */
#include "platform/audio_input.h"

#include <atomic>

namespace vigilaro {

namespace {
std::atomic<AudioInputProvider*> provider{nullptr};
}  // namespace

void SetAudioInputProvider(AudioInputProvider* p) {
    provider = p;
}

bool AudioInputPresent() {
    AudioInputProvider* p = provider;
    return p && p->Present();
}

std::unique_ptr<AudioInput> CreateAudioInput() {
    AudioInputProvider* p = provider;
    return p && p->Present() ? p->Create() : nullptr;
}

}  // namespace vigilaro
