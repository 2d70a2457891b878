#pragma once
// vigilaro.toml beside vglr.dat: what the newer features need and vglr.dat's fixed fields cannot
// hold. Some keys are written by tools outside the program too, so their names and defaults stay
// as they are. A missing file or key means the default; a value of the wrong type or out of range
// is reported and its default used. Keys the program does not know are kept on rewrite.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vigilaro {

inline constexpr const char* kExtraSettingsFileName = "vigilaro.toml";
// A larger file is not read: it is kept as damaged and the defaults are used.
inline constexpr size_t kMaxExtraSettingsFileSize = size_t{1} << 20;

// A secret as the program uses it (plain) and as the file held it. While plain is what the stored
// form turned back into, the stored form is written back unchanged; a changed secret is stored
// protected with the key store and never in the clear.
struct StoredSecret {
    std::string plain;
    std::string stored;
    std::string storedPlain;
    // Protected by another user or machine: it reads as empty and is written back as it was.
    bool Unreadable() const { return !stored.empty() && storedPlain.empty(); }
};

struct MailExtra {
    std::string security = "starttls";  // "starttls", "tls" or "none"
    std::vector<std::string> trustedFingerprints;
};

struct FtpExtra {
    std::string security = "none";  // "explicit", "implicit" or "none"
    std::vector<std::string> trustedFingerprints;
};

// The network cameras of ipcam.dat with https addresses.
struct CamerasExtra {
    std::vector<std::string> trustedFingerprints;
};

struct StreamCamera {
    std::string name;
    std::string url;
    std::string detectUrl;
    std::string transport = "tcp";  // "tcp" or "udp"
    bool active = false;
    bool watch = false;
    bool operator==(const StreamCamera&) const = default;
};

// The hours of a watch override: always, or one window plus an optional second one, in minutes
// after midnight (an end before its start runs past midnight).
struct WatchHours {
    bool always = true;
    int32_t from = 0, to = 0;
    bool second = false;
    int32_t from2 = 0, to2 = 0;
};
// "always", "22:00-06:00" or "06:30-08:30,18:00-23:00"; nullopt for anything else.
std::optional<WatchHours> ParseWatchHours(const std::string& text);

// A watched camera's own detector settings; 0 or "" leaves the detector sheet's.
struct WatchOverride {
    std::string camera;                // the name the camera shows
    int64_t thresholdPct = 0;          // 1..100
    int64_t pixelDifference = 0;       // 1..255
    int64_t actAfter = 0;              // confirmation count
    std::string hours;                 // as ParseWatchHours reads it
    int64_t offlineAfterSeconds = 0;   // 1..86400
    std::optional<bool> personFilter;  // none: [events]' person_filter
    bool operator==(const WatchOverride&) const = default;
};
// The first override naming the camera; null when none does.
const WatchOverride* FindWatchOverride(const std::vector<WatchOverride>& overrides,
                                       const std::string& camera);

struct ClipsExtra {
    std::string format = "avi";  // "avi" or "mp4"
    // A detection clip starts this long before the detection; 0: at the detection.
    int64_t preEventSeconds = 3;
};

struct EventsExtra {
    int64_t offlineAfterSeconds = 30;
    bool lightGuard = true;
    bool personFilter = false;
    int64_t diskFreeMinMb = 1024;  // 0: no disk guard
    // The light guard's rule: at least this share of the picture changed (percent) and its
    // mean brightness moved by more than this (0 to 255).
    int64_t lightGuardChangedPct = 60;
    int64_t lightGuardBrightnessStep = 25;
    int64_t ownFilesMaxMb = 0;   // 0: no ceiling for the program's own pictures and clips
    std::string offlineProgram;  // started, without a shell, when a camera goes offline
    // With the person filter: the program, e-mail and FTP of a detection wait for its check
    // and go only when a person was found; the boxes found are drawn into the detection
    // picture.
    bool personFilterWait = true;
    bool personFilterBoxes = false;
    // A short e-mail when a camera goes offline and when it is back.
    bool offlineMail = false;
    bool operator==(const EventsExtra&) const = default;
};

struct MqttExtra {
    bool enabled = false;
    std::string host = "127.0.0.1";
    int64_t port = 1883;
    std::string user;
    StoredSecret password;
    std::string prefix;  // empty: "vigilaro/<host name>"
    bool discovery = true;
    bool allowAnonymousCommands = false;
    std::string clientId;  // empty: "vigilaro-<host name>"
    bool tls = false;      // the broker's certificate checked against the system's store
};

struct Webhook {
    std::string url;
    std::vector<std::string> events{"motion"};
    StoredSecret secret;
};

struct WebExtra {
    bool enabled = false;
    std::string listen = "127.0.0.1:8443";
    bool tls = true;
    // The user's certificate and key (PEM); both empty: a self-signed pair made on first start.
    std::string cert;
    std::string key;
    bool insistPlain = false;  // plain HTTP also on an address other than 127.0.0.1 and ::1
    int64_t maxConnections = 64;
    int64_t maxStreams = 32;
    int64_t maxStreamsPerUser = 6;
    int64_t idleMinutes = 30;  // a session unused this long ends
    bool operator==(const WebExtra&) const = default;
};

struct ExtraSettings {
    MailExtra mail;
    FtpExtra ftp;
    CamerasExtra cameras;
    std::vector<StreamCamera> streamCameras;
    std::map<std::string, bool> watch;  // camera name -> watched
    std::vector<WatchOverride> watchOverrides;
    ClipsExtra clips;
    EventsExtra events;
    MqttExtra mqtt;
    std::vector<Webhook> webhooks;
    WebExtra web;
    // The text the file held when it parsed: the writer lays the known keys over it, so keys of
    // other tools (and of later versions) survive a rewrite.
    std::string original;
};

// The camera's offline time and person filter: its override's where it sets one, else [events].
int64_t OfflineAfterSecondsFor(const ExtraSettings& s, const std::string& camera);
bool PersonFilterFor(const ExtraSettings& s, const std::string& camera);
struct ExtraLoadResult {
    bool fileFound = false;
    size_t fileSize = 0;
    // The file could not be read as a whole (too large, not TOML, unreadable): all defaults.
    bool damaged = false;
    std::string damage;  // what was wrong, with the position toml++ gave
    // Where the damaged file was kept, when it was.
    std::optional<std::string> keptAs;
    // One line per key whose value was refused ("mqtt.port: ...").
    std::vector<std::string> warnings;
    // False when a damaged file could not be kept: it must not be replaced then.
    bool mayReplace = true;
};

// Reads path into s (which starts from the defaults). Every problem is logged too. keepDamaged:
// a damaged file is kept as "<path>.damaged" (or .damaged.N) before anything can replace it.
ExtraLoadResult ReadExtraSettings(const std::string& path, ExtraSettings& s,
                                  bool keepDamaged = true);
// Parses text as the contents of a file (no size limit, nothing kept); for the fuzzer and tests.
ExtraLoadResult ParseExtraSettings(const std::string& text, ExtraSettings& s);

// The file's text: s.original with the known keys laid over it. Changed secrets are protected
// here (and remembered in s); one that cannot be protected is not saved, the form stored before
// is kept.
std::string EncodeExtraSettings(ExtraSettings& s);
// Writes atomically, readable by the owner only (it holds secrets). False when it could not.
bool WriteExtraSettings(const std::string& path, ExtraSettings& s);

// Every known key with its value as `vigilaro settings` shows it ("mqtt.port", "1883"), secrets
// masked. urlForDisplay hides passwords in URLs (the caller's, so this layer needs no URL code).
std::vector<std::pair<std::string, std::string>> DescribeExtraSettings(
    const ExtraSettings& s, std::string (*urlForDisplay)(const std::string&) = nullptr);

}  // namespace vigilaro
