/*
 * Reads and writes the per-camera watch switches in ExtraSettings. WatchedIn fixes the lookup
 * order: the [watch] entry by shown name, then a stream row. LoadWatchChoices fills choices
 * through it, and StoreWatchChoices writes to the same places, so a later load reads back what was
 * stored.
 */
#include "settings/watch_switches.h"

namespace vigilaro {

namespace {

// Returns the first row whose stored url equals a non-empty streamUrl or whose name equals camera;
// the return type follows the constness of rows, so one body serves both reading and writing.
template <typename Rows>
auto StreamRow(Rows& rows, const std::string& camera, const std::string& streamUrl)
    -> decltype(&rows.front()) {
    for (auto& row : rows) {
        if ((!streamUrl.empty() && row.url == streamUrl) || row.name == camera) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

bool WatchedIn(const ExtraSettings& s, const std::string& camera, const std::string& streamUrl) {
    // An entry wins even when it is false, so the stream row's watch is then ignored.
    if (const auto it = s.watch.find(camera); it != s.watch.end()) {
        return it->second;
    }
    const StreamCamera* row = StreamRow(s.streamCameras, camera, streamUrl);
    return row != nullptr && row->watch;
}

void LoadWatchChoices(const ExtraSettings& s, std::vector<WatchChoice>& choices) {
    for (WatchChoice& c : choices) {
        c.watch = WatchedIn(s, c.camera,
                            c.kind == WatchChoice::Kind::Stream ? c.streamUrl : std::string());
    }
}

bool StoreWatchChoices(ExtraSettings& s, const std::vector<WatchChoice>& choices) {
    bool changed = false;
    auto set = [&changed](bool& flag, bool on) {
        changed = changed || flag != on;
        flag = on;
    };
    for (const WatchChoice& c : choices) {
        if (c.camera.empty()) {
            continue;
        }
        const auto entry = s.watch.find(c.camera);
        if (c.kind != WatchChoice::Kind::Stream) {
            if (entry == s.watch.end()) {
                // A camera never switched on needs no entry.
                if (c.watch) {
                    s.watch[c.camera] = true;
                    changed = true;
                }
            } else {
                set(entry->second, c.watch);
            }
            continue;
        }
        if (StreamCamera* row = StreamRow(s.streamCameras, c.camera, c.streamUrl)) {
            set(row->watch, c.watch);
        }
        if (entry != s.watch.end()) {
            set(entry->second, c.watch);
        }
    }
    return changed;
}

}  // namespace vigilaro
