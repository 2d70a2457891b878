// The alarm sound never holds the program: without an audio device, with a missing or broken
// file, and a looped sound ends with Stop. Play returns at once; Playing tells the end.

#include "platform/qt_audio_input.h"
#include "platform/qt_sound_player.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QBuffer>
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
    player.Play(dir.File("missing.wav"), false);
    EXPECT_FALSE(player.Playing());
    // Play never waits: a sound played once is still under way, or over already without an
    // audio device; Stop ends it.
    player.Play(dir.File("alarm.wav"), false);
    player.Stop();
    EXPECT_FALSE(player.Playing());
    player.Play(dir.File("alarm.wav"), true);
    EXPECT_FALSE(player.Playing()) << "a loop is not waited for";
    player.Stop();
    player.Stop();
}

// The sound input reads what its source holds, as it comes and once more at the stop (the last
// buffer, which closing the source would drop): everything read reaches the recorder, in whole
// sample frames, a torn frame waiting for its rest.
TEST(SampleCollector, HandsOverAllTheSourceHeldInWholeFrames) {
    SampleCollector collector(4);  // 16-bit stereo
    QByteArray sound;
    for (int i = 0; i < 4 * 2205 + 3; ++i) {
        sound.append(static_cast<char>(i * 7));
    }
    QBuffer source(&sound);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    collector.Collect(source);
    std::vector<uint8_t> taken;
    collector.Take(taken);
    ASSERT_EQ(taken.size(), 4u * 2205);
    EXPECT_EQ(taken, std::vector<uint8_t>(sound.begin(), sound.begin() + 4 * 2205));
    EXPECT_EQ(source.bytesAvailable(), 0);

    // The rest of the torn frame arrives at the stop.
    QByteArray last("\x01");
    QBuffer rest(&last);
    ASSERT_TRUE(rest.open(QIODevice::ReadOnly));
    collector.Collect(rest);
    collector.Take(taken);
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[3], 1);
    EXPECT_EQ(taken[0], static_cast<uint8_t>(sound[4 * 2205]));
}

}  // namespace
}  // namespace vigilaro
