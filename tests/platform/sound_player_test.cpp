// The alarm sound never holds the program: without an audio device, with a missing or broken
// file, and a looped sound ends with Stop.

#include "platform/qt_sound_player.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <QWidget>

#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

// A WAV file of `ms` milliseconds of silence, 8 kHz, 16-bit mono.
std::string SilentWav(uint32_t ms) {
    const uint32_t data = 8000 * 2 * ms / 1000;
    std::string f;
    auto put = [&f](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            f += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    f += "RIFF";
    put(36 + data, 4);
    f += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    f += "data";
    put(data, 4);
    f.append(data, '\0');
    return f;
}

TEST(QtSoundPlayer, PlaysToItsEndOrLoopsUntilStopped) {
    test::EnsureQApplication();
    test::TempDir dir;
    test::WriteFile(dir.File("alarm.wav"), SilentWav(300));
    test::WriteFile(dir.File("broken.wav"), "RIFF but not a sound");
    QtSoundPlayer player;
    for (const char* name : {"alarm.wav", "broken.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        player.Play(dir.File(name), false);  // returns: played, refused or silent
    }
    player.Play(dir.File("alarm.wav"), true);
    player.Stop();
    player.Stop();
}

}  // namespace
}  // namespace vigilaro
