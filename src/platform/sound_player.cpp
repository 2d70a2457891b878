/*
 * Forwards the alarm calls to the one installed SoundPlayer. Without one, a play request is only
 * logged, Stop does nothing and SoundPlaying is false.
 */
#include "platform/sound_player.h"

#include "base/log.h"

namespace vigilaro {

namespace {
SoundPlayer* player = nullptr;
}  // namespace

void SetSoundPlayer(SoundPlayer* p) {
    player = p;
}

void PlaySoundFile(const std::string& file, bool loop) {
    if (!player) {
        LogInfo(LogCategory::Motion, "no sound player: " + file + " is not played");
        return;
    }
    player->Play(file, loop);
}

void StopSound() {
    if (player) {
        player->Stop();
    }
}

bool SoundPlaying() {
    return player && player->Playing();
}

}  // namespace vigilaro
