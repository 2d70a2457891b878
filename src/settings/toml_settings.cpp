/*
 * Reads, writes and shows the extra settings kept in a TOML file, using toml++. Each table's known
 * keys are listed once in a Keys overload, and EveryTable names every table in display order.
 * KeyReader, KeyWriter and KeyDescriber are three visitors run over those same lists, so a key
 * added to a Keys overload is loaded, saved and shown together. Loading refuses bad values one at
 * a time with a warning and keeps the default, while a file that fails to parse, is too large or
 * cannot be read is reported as damaged. Saving lays the known keys over the tree parsed from
 * ExtraSettings::original, so keys this code does not know survive, and a protected secret is
 * written back unchanged while its plain value is unchanged.
 */
#include "settings/toml_settings.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <cctype>
#include <initializer_list>
#include <sstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "platform/key_store.h"
#include "settings/file_copy.h"
#include "settings/password_forms.h"

namespace vigilaro {

namespace {

// These are the only entries a webhook's events list keeps. IsWebhookEvent drops any other entry,
// and StringList reports each dropped one.
const std::initializer_list<const char*> kWebhookEvents = {
    "motion", "camera_offline", "camera_back", "transfer_failed", "disk_low"};

// "AB:CD:..." as openssl prints a SHA-256 fingerprint: 32 hex pairs.
bool IsFingerprint(const std::string& text) {
    // 32 pairs of two hex digits plus 31 colons make 95 characters.
    if (text.size() != 32 * 3 - 1) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Index 2, 5, 8 and so on must be a colon. Every other position must be a hex digit, and
        // either case passes.
        const bool ok =
            i % 3 == 2 ? text[i] == ':' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The match is exact and case-sensitive. An empty allowed list returns false, which is why String
// tests the list's size before calling this.
bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
        if (value == a) {
            return true;
        }
    }
    return false;
}

// Reads the known keys of one table; a refused value leaves the default and adds a warning.
class KeyReader {
public:
    // table may be null when the table is missing or is not a table; every key then reads as
    // absent and keeps its default. prefix goes before the key in each warning, such as "mail." or
    // "stream_camera[2]."
    KeyReader(const toml::table* table, std::string prefix, ExtraLoadResult& result)
        : table_(table), prefix_(std::move(prefix)), result_(result) {}

    void String(const char* key, std::string& out,
                std::initializer_list<const char*> allowed = {}) {
        const toml::node* node = Find(key);
        // An absent key is not an error. out keeps what it held, which is the default of a freshly
        // reset ExtraSettings.
        if (!node) {
            return;
        }
        const auto* v = node->as_string();
        if (!v) {
            return Refuse(key, "not a string");
        }
        // An empty allowed list accepts any string. A non-empty one is matched exactly, so "TLS"
        // is refused where "tls" is allowed.
        if (allowed.size() != 0 && !OneOf(v->get(), allowed)) {
            return Refuse(key, "\"" + v->get() + "\" is not a known value");
        }
        out = v->get();
    }

    // Read exactly like String: no form of address is checked when loading.
    void Url(const char* key, std::string& out) { String(key, out); }

    // A string that check accepts (the empty string is always accepted: the default).
    void Checked(const char* key, std::string& out, bool (*check)(const std::string&)) {
        std::string value;
        String(key, value);
        if (!value.empty() && !check(value)) {
            return Refuse(key, "\"" + value + "\" is not a known form");
        }
        out = value;
    }

    // Only a TOML boolean is accepted. An integer 1 or the string "true" is refused, not
    // converted.
    void Bool(const char* key, bool& out) {
        if (const toml::node* node = Find(key)) {
            if (const auto* v = node->as_boolean()) {
                out = v->get();
            } else {
                Refuse(key, "not true or false");
            }
        }
    }

    // true or false; left out: none (the general setting holds).
    void MaybeBool(const char* key, std::optional<bool>& out) {
        bool value = false;
        // Only a real boolean sets out. When the key is absent, out stays empty, and
        // PersonFilterFor then falls back to the general setting.
        if (const toml::node* node = Find(key); node && node->as_boolean()) {
            Bool(key, value);
            out = value;
        } else if (node) {
            Refuse(key, "not true or false");
        }
    }

    // Both bounds are inclusive. With 0 and 100, both 0 and 100 pass, while 101 is refused as "101
    // is outside 0..100". A float such as 5.0 is refused as not a whole number.
    void Integer(const char* key, int64_t& out, int64_t lowest, int64_t highest) {
        const toml::node* node = Find(key);
        if (!node) {
            return;
        }
        const auto* v = node->as_integer();
        if (!v) {
            return Refuse(key, "not a whole number");
        }
        if (v->get() < lowest || v->get() > highest) {
            return Refuse(key, std::to_string(v->get()) + " is outside " + std::to_string(lowest) +
                                   ".." + std::to_string(highest));
        }
        out = v->get();
    }

    // A list of strings; entries that fail check are dropped, each reported.
    void StringList(const char* key, std::vector<std::string>& out,
                    bool (*check)(const std::string&)) {
        const toml::node* node = Find(key);
        if (!node) {
            return;
        }
        const auto* array = node->as_array();
        if (!array) {
            return Refuse(key, "not a list");
        }
        std::vector<std::string> values;
        // Each bad entry gives its own warning, but out is replaced by the accepted entries as a
        // whole. A list holding only bad entries reads as an empty list, not as the default.
        for (const toml::node& item : *array) {
            const auto* v = item.as_string();
            if (!v || !check(v->get())) {
                result_.warnings.push_back(prefix_ + key +
                                           ": an entry is not valid; it is left out");
                continue;
            }
            values.push_back(v->get());
        }
        out = std::move(values);
    }

    // The three parts of a StoredSecret are the plain value, the stored text as read, and the
    // plain value that text opened to. On save, StoredForm compares the first and third to decide
    // whether the read text can be written back.
    void Secret(const char* key, StoredSecret& out) {
        std::string value;
        String(key, value);
        if (!IsProtectedForm(value)) {
            // Written by hand or by another tool: protected when the program next writes the file.
            out = {value, {}, {}};
            return;
        }
        if (auto plain = UnprotectSecret(value)) {
            out = {*plain, value, *plain};
            return;
        }
        // A protected text that cannot be opened keeps its stored form, with plain and storedPlain
        // both empty. Until something sets a new value the two stay equal, so the save writes the
        // same protected text back.
        result_.warnings.push_back(prefix_ + key +
                                   ": protected by another user or machine; it reads as empty");
        out = {{}, value, {}};
    }

private:
    // With a null table every lookup returns null, which makes every key read as absent.
    const toml::node* Find(const char* key) const { return table_ ? table_->get(key) : nullptr; }

    // Callers return straight after Refuse, so the refused key's field keeps the value it had
    // before.
    void Refuse(const char* key, const std::string& why) {
        result_.warnings.push_back(prefix_ + key + ": " + why + "; the default is used");
    }

    const toml::table* table_;
    std::string prefix_;
    ExtraLoadResult& result_;
};

// A missing table gives null without any warning. A key that holds something other than a table
// gives null plus one warning, and its reader then keeps all defaults.
const toml::table* SubTable(const toml::table& root, const char* name, ExtraLoadResult& result) {
    const toml::node* node = root.get(name);
    if (!node) {
        return nullptr;
    }
    if (const auto* table = node->as_table()) {
        return table;
    }
    result.warnings.push_back(std::string(name) + ": not a table; the defaults are used");
    return nullptr;
}

// The tables of an array of tables ([[name]]); other entries are reported and skipped.
std::vector<const toml::table*> TableList(const toml::table& root, const char* name,
                                          ExtraLoadResult& result) {
    // Returns only the entries that are tables, in file order. A non-table entry is reported and
    // does not stop the entries after it.
    std::vector<const toml::table*> tables;
    const toml::node* node = root.get(name);
    if (!node) {
        return tables;
    }
    const auto* array = node->as_array();
    if (!array) {
        result.warnings.push_back(std::string(name) + ": not a list of tables; it is left out");
        return tables;
    }
    for (const toml::node& item : *array) {
        if (const auto* table = item.as_table()) {
            tables.push_back(table);
        } else {
            result.warnings.push_back(std::string(name) +
                                      ": an entry is not a table; it is left out");
        }
    }
    return tables;
}

// The known keys of each table, in one place for reading, writing and showing. A visitor has
// String, Url, Bool, Integer, StringList and Secret; each takes the key and the field.
template <typename V>
void Keys(V& v, MailExtra& m) {
    // The allowed lists and checks matter only to KeyReader. KeyWriter and KeyDescriber accept the
    // same arguments and ignore them.
    v.String("security", m.security, {"starttls", "tls", "none"});
    v.StringList("trusted_fingerprints", m.trustedFingerprints, IsFingerprint);
}

template <typename V>
void Keys(V& v, FtpExtra& f) {
    v.String("security", f.security, {"explicit", "implicit", "none"});
    v.StringList("trusted_fingerprints", f.trustedFingerprints, IsFingerprint);
}

template <typename V>
void Keys(V& v, CamerasExtra& c) {
    v.StringList("trusted_fingerprints", c.trustedFingerprints, IsFingerprint);
}

template <typename V>
void Keys(V& v, StreamCamera& c) {
    // An entry's fields start from StreamCamera's own defaults for every key the entry does not
    // set.
    v.String("name", c.name);
    v.Url("url", c.url);
    v.Url("detect_url", c.detectUrl);
    v.String("transport", c.transport, {"tcp", "udp"});
    v.Bool("active", c.active);
    v.Bool("watch", c.watch);
}

// Checked uses this to test hours, so a file's hours value is accepted exactly when
// ParseWatchHours can parse it.
bool IsWatchHours(const std::string& text) {
    return ParseWatchHours(text).has_value();
}

template <typename V>
void Keys(V& v, WatchOverride& w) {
    v.String("camera", w.camera);
    v.Integer("threshold_pct", w.thresholdPct, 0, 100);
    v.Integer("pixel_difference", w.pixelDifference, 0, 255);
    v.Integer("act_after", w.actAfter, 0, 32767);
    v.Checked("hours", w.hours, IsWatchHours);
    // 0 is allowed here and means that this camera has no value of its own. OfflineAfterSecondsFor
    // then uses [events] offline_after_seconds.
    v.Integer("offline_after_seconds", w.offlineAfterSeconds, 0, 86400);
    v.MaybeBool("person_filter", w.personFilter);
}

template <typename V>
void Keys(V& v, ClipsExtra& c) {
    v.String("format", c.format, {"avi", "mp4"});
    v.Integer("pre_event_seconds", c.preEventSeconds, 0, 3600);
}

template <typename V>
void Keys(V& v, EventsExtra& e) {
    // The general value starts at 1, unlike the per-camera override, where 0 defers to this one.
    v.Integer("offline_after_seconds", e.offlineAfterSeconds, 1, 86400);
    v.Bool("light_guard", e.lightGuard);
    v.Bool("person_filter", e.personFilter);
    // The upper bound 1 << 40 is 1099511627776 megabytes, and int64_t{1} keeps the shift from
    // overflowing an int.
    v.Integer("disk_free_min_mb", e.diskFreeMinMb, 0, int64_t{1} << 40);
    v.Integer("light_guard_changed_pct", e.lightGuardChangedPct, 1, 100);
    v.Integer("light_guard_brightness_step", e.lightGuardBrightnessStep, 0, 255);
    v.Integer("own_files_max_mb", e.ownFilesMaxMb, 0, int64_t{1} << 40);
    v.String("offline_program", e.offlineProgram);
    v.Bool("person_filter_wait", e.personFilterWait);
    v.Bool("person_filter_boxes", e.personFilterBoxes);
    v.Bool("offline_mail", e.offlineMail);
}

template <typename V>
void Keys(V& v, MqttExtra& m) {
    v.Bool("enabled", m.enabled);
    v.String("host", m.host);
    // Any TCP port number except 0 is accepted.
    v.Integer("port", m.port, 1, 65535);
    v.String("user", m.user);
    v.Secret("password", m.password);
    v.String("prefix", m.prefix);
    v.Bool("discovery", m.discovery);
    v.Bool("allow_anonymous_commands", m.allowAnonymousCommands);
    v.String("client_id", m.clientId);
    v.Bool("tls", m.tls);
}

bool IsWebhookEvent(const std::string& e) {
    return OneOf(e, kWebhookEvents);
}

template <typename V>
void Keys(V& v, Webhook& w) {
    v.Url("url", w.url);
    v.StringList("events", w.events, IsWebhookEvent);
    v.Secret("secret", w.secret);
}

template <typename V>
void Keys(V& v, WebExtra& w) {
    v.Bool("enabled", w.enabled);
    v.String("listen", w.listen);
    v.Bool("tls", w.tls);
    v.String("cert", w.cert);
    v.String("key", w.key);
    v.Bool("insist_plain", w.insistPlain);
    // Each limit is checked only on reading. A value set in code outside these ranges is written
    // and shown as it stands.
    v.Integer("max_connections", w.maxConnections, 4, 1000);
    v.Integer("max_streams", w.maxStreams, 1, 500);
    v.Integer("max_streams_per_user", w.maxStreamsPerUser, 1, 100);
    v.Integer("session_idle_minutes", w.idleMinutes, 1, 720);
}

// Every table of the file in the order `vigilaro settings` shows them: table(name, fields) for a
// plain table, list(name, entries) for an array of tables, watch(map) for the [watch] table.
template <typename Table, typename List, typename Watch>
void EveryTable(ExtraSettings& s, Table table, List list, Watch watch) {
    // Each table is visited once, in this fixed order. That order is the order
    // DescribeExtraSettings returns, and toml::table arranges its keys itself when writing. The
    // table and list callbacks are generic, so each call instantiates Keys for that field type.
    table("mail", s.mail);
    table("ftp", s.ftp);
    table("cameras", s.cameras);
    list("stream_camera", s.streamCameras);
    watch(s.watch);
    list("watch_override", s.watchOverrides);
    table("clips", s.clips);
    table("events", s.events);
    table("mqtt", s.mqtt);
    list("webhook", s.webhooks);
    table("web", s.web);
}

// "stream_camera[2]." for the second entry of a list, as messages name it.
std::string EntryPrefix(const char* name, size_t index) {
    // index is zero-based while the message is one-based: index 1 gives "stream_camera[2].".
    return std::string(name) + "[" + std::to_string(index + 1) + "].";
}

void ReadKnownKeys(const toml::table& root, ExtraSettings& s, ExtraLoadResult& r) {
    EveryTable(
        s,
        [&](const char* name, auto& fields) {
            KeyReader k(SubTable(root, name, r), std::string(name) + ".", r);
            Keys(k, fields);
        },
        [&](const char* name, auto& entries) {
            for (const toml::table* table : TableList(root, name, r)) {
                // The entry is added before its keys are read, so a table whose keys are all
                // refused still yields an entry of defaults. The number in its messages counts
                // only the list items that were tables.
                auto& entry = entries.emplace_back();
                KeyReader k(table, EntryPrefix(name, entries.size() - 1), r);
                Keys(k, entry);
            }
        },
        [&](std::map<std::string, bool>& watched) {
            if (const toml::table* watch = SubTable(root, "watch", r)) {
                // Each key of [watch] is a name mapped to a switch. Non-boolean values are skipped
                // one at a time, and the rest are kept.
                for (const auto& [name, value] : *watch) {
                    if (const auto* v = value.as_boolean()) {
                        watched[std::string(name.str())] = v->get();
                    } else {
                        r.warnings.push_back("watch.\"" + std::string(name.str()) +
                                             "\": not true or false; it is left out");
                    }
                }
            }
        });
}

// Logs the damage line first, then each warning. Every line is prefixed with the name the caller
// passed, which is a path or the file name.
void Report(const std::string& name, const ExtraLoadResult& r) {
    if (r.damaged) {
        LogWarning(LogCategory::Settings,
                   name + ": " + r.damage + "; the defaults are used" +
                       (r.keptAs ? ", the file is kept as " + *r.keptAs : std::string()));
    }
    for (const std::string& w : r.warnings) {
        LogWarning(LogCategory::Settings, name + ": " + w);
    }
}

ExtraLoadResult Parse(const std::string& text, const std::string& name, ExtraSettings& s) {
    ExtraLoadResult r;
    r.fileFound = true;
    r.fileSize = text.size();
    // s is reset first, so keys missing from text read as defaults rather than as leftovers of an
    // earlier load.
    s = ExtraSettings{};
    // The library reports a bad file by an exception; it stays inside this function.
    try {
        const toml::table root = toml::parse(std::string_view(text), std::string_view(name));
        ReadKnownKeys(root, s, r);
        // original is set only after a successful parse. After a failure it stays empty, so the
        // next save builds a fresh tree instead of reparsing the bad text.
        s.original = text;
    } catch (const toml::parse_error& e) {
        s = ExtraSettings{};
        r.damaged = true;
        r.damage = "not a valid settings file at line " + std::to_string(e.source().begin.line) +
                   ", column " + std::to_string(e.source().begin.column) + ": " +
                   std::string(e.description());
    }
    return r;
}

// Returns the named table of root. When the key is missing or holds something else, an empty table
// is put in its place, so an old value like "mail = 1" is replaced by a table.
toml::table& Table(toml::table& root, const char* name) {
    const toml::node* node = root.get(name);
    if (!node || !node->is_table()) {
        root.insert_or_assign(name, toml::table{});
    }
    return *root.get(name)->as_table();
}

toml::array Strings(const std::vector<std::string>& values) {
    toml::array array;
    for (const std::string& v : values) {
        array.push_back(v);
    }
    return array;
}

// The entry i of the array of tables name as the file held it, to keep its other keys.
toml::table OldEntry(const toml::table& root, const char* name, size_t i) {
    // Returns an empty table when the old file had fewer entries, no such array, or a non-table at
    // that position.
    if (const toml::node* node = root.get(name); node && node->is_array()) {
        const toml::array& array = *node->as_array();
        if (i < array.size() && array[i].is_table()) {
            return *array[i].as_table();
        }
    }
    return {};
}

template <typename T, typename Fill>
void PutTableList(toml::table& root, const char* name, std::vector<T>& items, Fill fill) {
    // An empty list removes the whole array of tables, so no key with an empty array is left
    // behind.
    if (items.empty()) {
        root.erase(name);
        return;
    }
    toml::array array;
    for (size_t i = 0; i < items.size(); ++i) {
        // Entries are matched by position: item i is written over old entry i. Unknown keys of the
        // old entry at that place therefore carry over to whatever item now sits there.
        toml::table entry = OldEntry(root, name, i);
        fill(entry, items[i], i);
        array.push_back(std::move(entry));
    }
    root.insert_or_assign(name, std::move(array));
}

// The stored form of a secret: as read while unchanged, else newly protected. When nothing can
// protect a changed secret, the form stored before is kept; none is ever written in the clear.
std::string StoredForm(StoredSecret& secret, const char* key) {
    // Example: a secret read as protected text P that opened to "abc" has plain and storedPlain
    // "abc". While the value stays "abc", P is written again unchanged; after an edit to "abd", a
    // newly protected form replaces P.
    if (!secret.stored.empty() && secret.plain == secret.storedPlain) {
        return secret.stored;
    }
    if (auto stored = ProtectedPasswordForm(secret.plain)) {
        // Recording the new pair lets a later save with the same plain value reuse this form
        // instead of protecting the value again.
        secret.stored = *stored;
        secret.storedPlain = secret.plain;
        return *stored;
    }
    LogWarning(LogCategory::Settings, std::string(kExtraSettingsFileName) + ": " + key +
                                          ": the changed secret cannot be protected and is not "
                                          "saved; the one stored before is kept");
    return secret.stored;
}

template <typename T>
std::string ValueText(const T& value) {
    // Works for any streamable value. toml++ nodes stream as TOML text, so a table comes out as
    // file text and a string comes out quoted.
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string SecretText(const StoredSecret& secret) {
    // The plain value is never returned. Only three fixed texts are possible: unreadable, empty,
    // or set.
    if (secret.Unreadable()) {
        return "(set, cannot be read here)";
    }
    return secret.plain.empty() ? "(empty)" : "******** (set)";
}

// Lays the known keys of one table over what the file held.
class KeyWriter {
public:
    KeyWriter(toml::table& table, std::string prefix) : table_(table), prefix_(std::move(prefix)) {}

    // The ignored parameters keep the same call shape as KeyReader, so one Keys overload serves
    // every visitor.
    void String(const char* key, const std::string& value,
                std::initializer_list<const char*> /*allowed*/ = {}) {
        table_.insert_or_assign(key, value);
    }
    void Url(const char* key, const std::string& value) { String(key, value); }
    void Checked(const char* key, const std::string& value,
                 bool (* /*check*/)(const std::string&)) {
        String(key, value);
    }
    void Bool(const char* key, bool value) { table_.insert_or_assign(key, value); }
    // An empty optional erases the key, so the file once again defers to the general setting
    // rather than storing a copy of it.
    void MaybeBool(const char* key, const std::optional<bool>& value) {
        if (value) {
            table_.insert_or_assign(key, *value);
        } else {
            table_.erase(key);
        }
    }
    void Integer(const char* key, int64_t value, int64_t /*lowest*/, int64_t /*highest*/) {
        table_.insert_or_assign(key, value);
    }
    void StringList(const char* key, const std::vector<std::string>& values,
                    bool (* /*check*/)(const std::string&)) {
        table_.insert_or_assign(key, Strings(values));
    }
    void Secret(const char* key, StoredSecret& secret) {
        // prefix plus key names the secret in the warning StoredForm may log, such as
        // "mqtt.password" or "webhook[1].secret".
        table_.insert_or_assign(key, StoredForm(secret, (prefix_ + key).c_str()));
    }

private:
    toml::table& table_;
    std::string prefix_;
};

// The known keys as `vigilaro settings` shows them: secrets masked, passwords in addresses hidden.
class KeyDescriber {
public:
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // urlForDisplay may be null, in which case Url shows addresses as stored.
    KeyDescriber(Lines& out, std::string prefix, std::string (*urlForDisplay)(const std::string&))
        : out_(out), prefix_(std::move(prefix)), urlForDisplay_(urlForDisplay) {}

    void String(const char* key, const std::string& value,
                std::initializer_list<const char*> /*allowed*/ = {}) {
        Add(key, Quoted(value));
    }
    void Url(const char* key, const std::string& value) {
        Add(key, Quoted(urlForDisplay_ ? urlForDisplay_(value) : value));
    }
    void Checked(const char* key, const std::string& value,
                 bool (* /*check*/)(const std::string&)) {
        Add(key, Quoted(value));
    }
    void Bool(const char* key, bool value) { Add(key, value ? "true" : "false"); }
    // An unset per-camera switch adds no line at all, rather than a line that would say false.
    void MaybeBool(const char* key, const std::optional<bool>& value) {
        if (value) {
            Bool(key, *value);
        }
    }
    void Integer(const char* key, int64_t value, int64_t /*lowest*/, int64_t /*highest*/) {
        Add(key, std::to_string(value));
    }
    void StringList(const char* key, const std::vector<std::string>& values,
                    bool (* /*check*/)(const std::string&)) {
        // Lists are shown in TOML array notation, for example ["motion", "disk_low"].
        Add(key, ValueText(Strings(values)));
    }
    void Secret(const char* key, const StoredSecret& secret) { Add(key, SecretText(secret)); }

    // Quotes the value and escapes it the way TOML writes strings.
    static std::string Quoted(const std::string& v) {
        return ValueText(toml::value<std::string>(v));
    }

private:
    void Add(const char* key, std::string value) {
        out_.emplace_back(prefix_ + key, std::move(value));
    }

    Lines& out_;
    std::string prefix_;
    std::string (*urlForDisplay_)(const std::string&);
};

// "HH:MM" into minutes after midnight.
std::optional<int32_t> ClockMinutes(const std::string& text) {
    // Each side must have exactly two digits. "7:45" is refused, while "07:45" gives 7 * 60 + 45 =
    // 465.
    if (text.size() != 5 || text[2] != ':') {
        return std::nullopt;
    }
    for (const size_t i : {size_t{0}, size_t{1}, size_t{3}, size_t{4}}) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
    }
    const int32_t hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int32_t minute = (text[3] - '0') * 10 + (text[4] - '0');
    // Hour 24 and minute 60 are refused, so results range from 0 to 1439.
    if (hour > 23 || minute > 59) {
        return std::nullopt;
    }
    return hour * 60 + minute;
}

// "HH:MM-HH:MM" into its two ends.
bool ClockSpan(const std::string& text, int32_t& from, int32_t& to) {
    // Needs eleven characters with '-' at index 5. "06:30-08:30" gives from 390 and to 510; no
    // order between the two ends is checked.
    if (text.size() != 11 || text[5] != '-') {
        return false;
    }
    const auto a = ClockMinutes(text.substr(0, 5));
    const auto b = ClockMinutes(text.substr(6));
    if (!a || !b) {
        return false;
    }
    from = *a;
    to = *b;
    return true;
}

}  // namespace

// "always" returns a WatchHours as constructed. Any other text switches always off and needs one
// span, optionally followed by a second span after the first comma, as in
// "06:30-08:30,22:00-23:30".
std::optional<WatchHours> ParseWatchHours(const std::string& text) {
    WatchHours h;
    if (text == "always") {
        return h;
    }
    h.always = false;
    const size_t comma = text.find(',');
    // Without a comma, substr(0, npos) takes the whole text. Text after a second comma makes the
    // second part longer than eleven characters, so it fails.
    if (!ClockSpan(text.substr(0, comma), h.from, h.to)) {
        return std::nullopt;
    }
    if (comma != std::string::npos) {
        h.second = true;
        if (!ClockSpan(text.substr(comma + 1), h.from2, h.to2)) {
            return std::nullopt;
        }
    }
    return h;
}

// Parses text that did not come from disk. Messages name kExtraSettingsFileName, nothing is
// logged, and no damaged copy is kept.
ExtraLoadResult ParseExtraSettings(const std::string& text, ExtraSettings& s) {
    return Parse(text, kExtraSettingsFileName, s);
}

ExtraLoadResult ReadExtraSettings(const std::string& path, ExtraSettings& s, bool keepDamaged) {
    s = ExtraSettings{};
    ExtraLoadResult r;
    struct stat st {};
    // A file stat cannot find returns quietly, with all defaults and no warning.
    if (::stat(path.c_str(), &st) != 0) {
        return r;
    }
    r.fileFound = true;
    r.fileSize = static_cast<size_t>(st.st_size);
    // Reads at most one byte past the limit. That is enough to tell an oversized file from one
    // exactly at the limit without reading all of it.
    const auto bytes = ReadWholeFile(path, kMaxExtraSettingsFileSize + 1);
    if (!bytes) {
        // Unreadable is not damaged: replacing it would lose what the user may still open.
        r.damaged = true;
        r.damage = "cannot be read";
        // This path returns before keepDamaged is checked, so no copy is attempted.
        r.mayReplace = false;
        Report(path, r);
        return r;
    }
    if (bytes->size() > kMaxExtraSettingsFileSize) {
        r.damaged = true;
        r.damage =
            "larger than " + std::to_string(kMaxExtraSettingsFileSize >> 20) + " MiB, not read";
    } else {
        r = Parse(std::string(bytes->begin(), bytes->end()), path, s);
    }
    // A copy is kept only when the caller asks for one. mayReplace is false when keeping the copy
    // failed.
    if (r.damaged && keepDamaged) {
        r.keptAs = KeepDamagedCopy(path, kMaxExtraSettingsFileSize);
        r.mayReplace = r.keptAs.has_value();
    }
    Report(path, r);
    return r;
}

std::string EncodeExtraSettings(ExtraSettings& s) {
    toml::table root;
    // Starting from the text last read or written keeps tables and keys this code does not know.
    // Comments in that text do not survive parsing, so they are not carried over.
    if (!s.original.empty()) {
        try {
            root = toml::parse(std::string_view(s.original));
        } catch (const toml::parse_error&) {
            // Unparseable original text is dropped, and only the known keys are written.
            root = toml::table{};
        }
    }
    EveryTable(
        s,
        [&](const char* name, auto& fields) {
            KeyWriter k(Table(root, name), std::string(name) + ".");
            Keys(k, fields);
        },
        [&](const char* name, auto& entries) {
            PutTableList(root, name, entries, [&](toml::table& t, auto& entry, size_t i) {
                KeyWriter k(t, EntryPrefix(name, i));
                Keys(k, entry);
            });
        },
        [&](const std::map<std::string, bool>& watched) {
            // [watch] is built afresh from the map. Entries the map lacks, including non-boolean
            // ones skipped on reading, are not written.
            toml::table watch;
            for (const auto& [name, on] : watched) {
                watch.insert_or_assign(name, on);
            }
            root.insert_or_assign("watch", std::move(watch));
        });
    std::string text = ValueText(root) + "\n";
    // Keeping the produced text lets the next encode build on it, which is also how secrets that
    // were just protected are found again.
    s.original = text;
    return text;
}

bool WriteExtraSettings(const std::string& path, ExtraSettings& s) {
    const std::string text = EncodeExtraSettings(s);
    // The file is written owner-only and replaced as a whole. On failure the old file stays in
    // place and this returns false.
    if (!WriteFileAtomically(path, text, FileAccess::OwnerOnly)) {
        LogWarning(LogCategory::Settings, "cannot write " + path + "; the previous file is kept");
        return false;
    }
    return true;
}

// Returns key and value text pairs in EveryTable order, with secrets shown only through SecretText
// and URLs passed through urlForDisplay.
std::vector<std::pair<std::string, std::string>> DescribeExtraSettings(
    const ExtraSettings& s, std::string (*urlForDisplay)(const std::string&)) {
    KeyDescriber::Lines out;
    // The visitors take the fields by reference; showing works on a copy.
    ExtraSettings shown = s;
    EveryTable(
        shown,
        [&](const char* name, auto& fields) {
            KeyDescriber k(out, std::string(name) + ".", urlForDisplay);
            Keys(k, fields);
        },
        [&](const char* name, auto& entries) {
            for (size_t i = 0; i < entries.size(); ++i) {
                KeyDescriber k(out, EntryPrefix(name, i), urlForDisplay);
                Keys(k, entries[i]);
            }
        },
        [&](const std::map<std::string, bool>& watched) {
            for (const auto& [name, on] : watched) {
                // Names are quoted because they are free text, for example watch."front door".
                out.emplace_back("watch." + KeyDescriber::Quoted(name), on ? "true" : "false");
            }
        });
    return out;
}

const WatchOverride* FindWatchOverride(const std::vector<WatchOverride>& overrides,
                                       const std::string& camera) {
    // The first entry with exactly this camera name wins, and later duplicates are never
    // consulted. The pointer stays valid only while overrides is unchanged.
    for (const WatchOverride& o : overrides) {
        if (o.camera == camera) {
            return &o;
        }
    }
    return nullptr;
}

int64_t OfflineAfterSecondsFor(const ExtraSettings& s, const std::string& camera) {
    const WatchOverride* o = FindWatchOverride(s.watchOverrides, camera);
    // An override of 120 gives 120. An override of 0, or no override at all, gives the [events]
    // value.
    return o && o->offlineAfterSeconds > 0 ? o->offlineAfterSeconds : s.events.offlineAfterSeconds;
}

bool PersonFilterFor(const ExtraSettings& s, const std::string& camera) {
    const WatchOverride* o = FindWatchOverride(s.watchOverrides, camera);
    // An unset personFilter falls back to the general switch, while a set false turns the filter
    // off even when the general switch is true.
    return o && o->personFilter ? *o->personFilter : s.events.personFilter;
}

}  // namespace vigilaro
