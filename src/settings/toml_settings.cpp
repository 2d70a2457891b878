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

const std::initializer_list<const char*> kWebhookEvents = {
    "motion", "camera_offline", "camera_back", "transfer_failed", "disk_low"};

// "AB:CD:..." as openssl prints a SHA-256 fingerprint: 32 hex pairs.
bool IsFingerprint(const std::string& text) {
    if (text.size() != 32 * 3 - 1) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool ok =
            i % 3 == 2 ? text[i] == ':' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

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
    KeyReader(const toml::table* table, std::string prefix, ExtraLoadResult& result)
        : table_(table), prefix_(std::move(prefix)), result_(result) {}

    void String(const char* key, std::string& out,
                std::initializer_list<const char*> allowed = {}) {
        const toml::node* node = Find(key);
        if (!node) {
            return;
        }
        const auto* v = node->as_string();
        if (!v) {
            return Refuse(key, "not a string");
        }
        if (allowed.size() != 0 && !OneOf(v->get(), allowed)) {
            return Refuse(key, "\"" + v->get() + "\" is not a known value");
        }
        out = v->get();
    }

    void Bool(const char* key, bool& out) {
        if (const toml::node* node = Find(key)) {
            if (const auto* v = node->as_boolean()) {
                out = v->get();
            } else {
                Refuse(key, "not true or false");
            }
        }
    }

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
        result_.warnings.push_back(prefix_ + key +
                                   ": protected by another user or machine; it reads as empty");
        out = {{}, value, {}};
    }

private:
    const toml::node* Find(const char* key) const { return table_ ? table_->get(key) : nullptr; }

    void Refuse(const char* key, const std::string& why) {
        result_.warnings.push_back(prefix_ + key + ": " + why + "; the default is used");
    }

    const toml::table* table_;
    std::string prefix_;
    ExtraLoadResult& result_;
};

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

void ReadKnownKeys(const toml::table& root, ExtraSettings& s, ExtraLoadResult& r) {
    {
        KeyReader k(SubTable(root, "mail", r), "mail.", r);
        k.String("security", s.mail.security, {"starttls", "tls", "none"});
        k.StringList("trusted_fingerprints", s.mail.trustedFingerprints, IsFingerprint);
    }
    {
        KeyReader k(SubTable(root, "ftp", r), "ftp.", r);
        k.String("security", s.ftp.security, {"explicit", "implicit", "none"});
        k.StringList("trusted_fingerprints", s.ftp.trustedFingerprints, IsFingerprint);
    }
    for (const toml::table* table : TableList(root, "stream_camera", r)) {
        StreamCamera& c = s.streamCameras.emplace_back();
        KeyReader k(table, "stream_camera[" + std::to_string(s.streamCameras.size()) + "].", r);
        k.String("name", c.name);
        k.String("url", c.url);
        k.String("detect_url", c.detectUrl);
        k.String("transport", c.transport, {"tcp", "udp"});
        k.Bool("active", c.active);
        k.Bool("watch", c.watch);
    }
    if (const toml::table* watch = SubTable(root, "watch", r)) {
        for (const auto& [name, value] : *watch) {
            if (const auto* v = value.as_boolean()) {
                s.watch[std::string(name.str())] = v->get();
            } else {
                r.warnings.push_back("watch.\"" + std::string(name.str()) +
                                     "\": not true or false; it is left out");
            }
        }
    }
    {
        KeyReader k(SubTable(root, "clips", r), "clips.", r);
        k.String("format", s.clips.format, {"avi", "mp4"});
        k.Integer("pre_event_seconds", s.clips.preEventSeconds, 0, 3600);
    }
    {
        KeyReader k(SubTable(root, "events", r), "events.", r);
        k.Integer("offline_after_seconds", s.events.offlineAfterSeconds, 1, 86400);
        k.Bool("light_guard", s.events.lightGuard);
        k.Bool("person_filter", s.events.personFilter);
        k.Integer("disk_free_min_mb", s.events.diskFreeMinMb, 0, int64_t{1} << 40);
    }
    {
        KeyReader k(SubTable(root, "mqtt", r), "mqtt.", r);
        k.Bool("enabled", s.mqtt.enabled);
        k.String("host", s.mqtt.host);
        k.Integer("port", s.mqtt.port, 1, 65535);
        k.String("user", s.mqtt.user);
        k.Secret("password", s.mqtt.password);
        k.String("prefix", s.mqtt.prefix);
        k.Bool("discovery", s.mqtt.discovery);
        k.Bool("allow_anonymous_commands", s.mqtt.allowAnonymousCommands);
    }
    for (const toml::table* table : TableList(root, "webhook", r)) {
        Webhook& w = s.webhooks.emplace_back();
        KeyReader k(table, "webhook[" + std::to_string(s.webhooks.size()) + "].", r);
        k.String("url", w.url);
        k.StringList("events", w.events,
                     [](const std::string& e) { return OneOf(e, kWebhookEvents); });
        k.Secret("secret", w.secret);
    }
    {
        KeyReader k(SubTable(root, "web", r), "web.", r);
        k.Bool("enabled", s.web.enabled);
        k.String("listen", s.web.listen);
        k.Bool("tls", s.web.tls);
    }
}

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
    s = ExtraSettings{};
    // The library reports a bad file by an exception; it stays inside this function.
    try {
        const toml::table root = toml::parse(std::string_view(text), std::string_view(name));
        ReadKnownKeys(root, s, r);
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
    if (items.empty()) {
        root.erase(name);
        return;
    }
    toml::array array;
    for (size_t i = 0; i < items.size(); ++i) {
        toml::table entry = OldEntry(root, name, i);
        fill(entry, items[i]);
        array.push_back(std::move(entry));
    }
    root.insert_or_assign(name, std::move(array));
}

// The stored form of a secret: as read while unchanged, else newly protected. When nothing can
// protect a changed secret, the form stored before is kept; none is ever written in the clear.
std::string StoredForm(StoredSecret& secret, const char* key) {
    if (!secret.stored.empty() && secret.plain == secret.storedPlain) {
        return secret.stored;
    }
    if (auto stored = ProtectedPasswordForm(secret.plain)) {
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
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string SecretText(const StoredSecret& secret) {
    if (secret.Unreadable()) {
        return "(set, cannot be read here)";
    }
    return secret.plain.empty() ? "(empty)" : "******** (set)";
}

}  // namespace

ExtraLoadResult ParseExtraSettings(const std::string& text, ExtraSettings& s) {
    return Parse(text, kExtraSettingsFileName, s);
}

ExtraLoadResult ReadExtraSettings(const std::string& path, ExtraSettings& s, bool keepDamaged) {
    s = ExtraSettings{};
    ExtraLoadResult r;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return r;
    }
    r.fileFound = true;
    r.fileSize = static_cast<size_t>(st.st_size);
    const auto bytes = ReadWholeFile(path, kMaxExtraSettingsFileSize + 1);
    if (!bytes) {
        // Unreadable is not damaged: replacing it would lose what the user may still open.
        r.damaged = true;
        r.damage = "cannot be read";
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
    if (r.damaged && keepDamaged) {
        r.keptAs = KeepDamagedCopy(path, kMaxExtraSettingsFileSize);
        r.mayReplace = r.keptAs.has_value();
    }
    Report(path, r);
    return r;
}

std::string EncodeExtraSettings(ExtraSettings& s) {
    toml::table root;
    if (!s.original.empty()) {
        try {
            root = toml::parse(std::string_view(s.original));
        } catch (const toml::parse_error&) {
            root = toml::table{};
        }
    }
    {
        toml::table& t = Table(root, "mail");
        t.insert_or_assign("security", s.mail.security);
        t.insert_or_assign("trusted_fingerprints", Strings(s.mail.trustedFingerprints));
    }
    {
        toml::table& t = Table(root, "ftp");
        t.insert_or_assign("security", s.ftp.security);
        t.insert_or_assign("trusted_fingerprints", Strings(s.ftp.trustedFingerprints));
    }
    PutTableList(root, "stream_camera", s.streamCameras, [](toml::table& t, StreamCamera& c) {
        t.insert_or_assign("name", c.name);
        t.insert_or_assign("url", c.url);
        t.insert_or_assign("detect_url", c.detectUrl);
        t.insert_or_assign("transport", c.transport);
        t.insert_or_assign("active", c.active);
        t.insert_or_assign("watch", c.watch);
    });
    {
        toml::table watch;
        for (const auto& [name, on] : s.watch) {
            watch.insert_or_assign(name, on);
        }
        root.insert_or_assign("watch", std::move(watch));
    }
    {
        toml::table& t = Table(root, "clips");
        t.insert_or_assign("format", s.clips.format);
        t.insert_or_assign("pre_event_seconds", s.clips.preEventSeconds);
    }
    {
        toml::table& t = Table(root, "events");
        t.insert_or_assign("offline_after_seconds", s.events.offlineAfterSeconds);
        t.insert_or_assign("light_guard", s.events.lightGuard);
        t.insert_or_assign("person_filter", s.events.personFilter);
        t.insert_or_assign("disk_free_min_mb", s.events.diskFreeMinMb);
    }
    {
        toml::table& t = Table(root, "mqtt");
        t.insert_or_assign("enabled", s.mqtt.enabled);
        t.insert_or_assign("host", s.mqtt.host);
        t.insert_or_assign("port", s.mqtt.port);
        t.insert_or_assign("user", s.mqtt.user);
        t.insert_or_assign("password", StoredForm(s.mqtt.password, "mqtt.password"));
        t.insert_or_assign("prefix", s.mqtt.prefix);
        t.insert_or_assign("discovery", s.mqtt.discovery);
        t.insert_or_assign("allow_anonymous_commands", s.mqtt.allowAnonymousCommands);
    }
    PutTableList(root, "webhook", s.webhooks, [](toml::table& t, Webhook& w) {
        t.insert_or_assign("url", w.url);
        t.insert_or_assign("events", Strings(w.events));
        t.insert_or_assign("secret", StoredForm(w.secret, "webhook.secret"));
    });
    {
        toml::table& t = Table(root, "web");
        t.insert_or_assign("enabled", s.web.enabled);
        t.insert_or_assign("listen", s.web.listen);
        t.insert_or_assign("tls", s.web.tls);
    }
    std::string text = ValueText(root) + "\n";
    s.original = text;
    return text;
}

bool WriteExtraSettings(const std::string& path, ExtraSettings& s) {
    const std::string text = EncodeExtraSettings(s);
    if (!WriteFileAtomically(path, text, FileAccess::OwnerOnly)) {
        LogWarning(LogCategory::Settings, "cannot write " + path + "; the previous file is kept");
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> DescribeExtraSettings(
    const ExtraSettings& s, std::string (*urlForDisplay)(const std::string&)) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto text = [](const std::string& v) { return ValueText(toml::value<std::string>(v)); };
    const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
    const auto list = [](const std::vector<std::string>& v) { return ValueText(Strings(v)); };
    const auto url = [&](const std::string& v) {
        return text(urlForDisplay ? urlForDisplay(v) : v);
    };
    out.emplace_back("mail.security", text(s.mail.security));
    out.emplace_back("mail.trusted_fingerprints", list(s.mail.trustedFingerprints));
    out.emplace_back("ftp.security", text(s.ftp.security));
    out.emplace_back("ftp.trusted_fingerprints", list(s.ftp.trustedFingerprints));
    for (size_t i = 0; i < s.streamCameras.size(); ++i) {
        const StreamCamera& c = s.streamCameras[i];
        const std::string p = "stream_camera[" + std::to_string(i + 1) + "].";
        out.emplace_back(p + "name", text(c.name));
        out.emplace_back(p + "url", url(c.url));
        out.emplace_back(p + "detect_url", url(c.detectUrl));
        out.emplace_back(p + "transport", text(c.transport));
        out.emplace_back(p + "active", flag(c.active));
        out.emplace_back(p + "watch", flag(c.watch));
    }
    for (const auto& [name, on] : s.watch) {
        out.emplace_back("watch." + text(name), flag(on));
    }
    out.emplace_back("clips.format", text(s.clips.format));
    out.emplace_back("clips.pre_event_seconds", std::to_string(s.clips.preEventSeconds));
    out.emplace_back("events.offline_after_seconds", std::to_string(s.events.offlineAfterSeconds));
    out.emplace_back("events.light_guard", flag(s.events.lightGuard));
    out.emplace_back("events.person_filter", flag(s.events.personFilter));
    out.emplace_back("events.disk_free_min_mb", std::to_string(s.events.diskFreeMinMb));
    out.emplace_back("mqtt.enabled", flag(s.mqtt.enabled));
    out.emplace_back("mqtt.host", text(s.mqtt.host));
    out.emplace_back("mqtt.port", std::to_string(s.mqtt.port));
    out.emplace_back("mqtt.user", text(s.mqtt.user));
    out.emplace_back("mqtt.password", SecretText(s.mqtt.password));
    out.emplace_back("mqtt.prefix", text(s.mqtt.prefix));
    out.emplace_back("mqtt.discovery", flag(s.mqtt.discovery));
    out.emplace_back("mqtt.allow_anonymous_commands", flag(s.mqtt.allowAnonymousCommands));
    for (size_t i = 0; i < s.webhooks.size(); ++i) {
        const Webhook& w = s.webhooks[i];
        const std::string p = "webhook[" + std::to_string(i + 1) + "].";
        out.emplace_back(p + "url", url(w.url));
        out.emplace_back(p + "events", list(w.events));
        out.emplace_back(p + "secret", SecretText(w.secret));
    }
    out.emplace_back("web.enabled", flag(s.web.enabled));
    out.emplace_back("web.listen", text(s.web.listen));
    out.emplace_back("web.tls", flag(s.web.tls));
    return out;
}

}  // namespace vigilaro
