#pragma once
// The switches that say which cameras a detector of their own watches besides the selected one,
// as the windows show them: the local cameras and the ipcam.dat rows by the name the camera
// shows in vigilaro.toml's [watch] table, the stream cameras by the `watch` key of their own
// [[stream_camera]] row.

#include <string>
#include <vector>

#include "settings/toml_settings.h"

namespace vigilaro {

// One camera with its switch.
struct WatchChoice {
    enum class Kind { Local, Network, Stream };
    Kind kind = Kind::Local;
    std::string camera;      // the name the camera shows (its title, its events, its mask file)
    std::string streamName;  // a stream camera's name in vigilaro.toml
    std::string streamUrl;   // and its address as stored, which tells its row apart
    bool selected = false;   // the main detector's camera: watched whatever its switch says
    bool watch = false;
    bool operator==(const WatchChoice&) const = default;
};

// The switch of a camera: its [watch] entry by the name it shows; without one, a stream
// camera's row (found by its address, or by a name equal to the shown one).
bool WatchedIn(const ExtraSettings& s, const std::string& camera,
               const std::string& streamUrl = {});
// Each choice's watch as s holds it.
void LoadWatchChoices(const ExtraSettings& s, std::vector<WatchChoice>& choices);
// Sets each switch where WatchedIn reads it: the [watch] entry of a local or network camera;
// a stream camera's row, and its [watch] entry too when it has one, so the two never disagree.
// True when anything changed.
bool StoreWatchChoices(ExtraSettings& s, const std::vector<WatchChoice>& choices);

}  // namespace vigilaro
