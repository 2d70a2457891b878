/*
 * Turns program events into one-line JSON objects and supplies the string and time encoders they
 * use. EventJson picks a kind name through OutgoingEventKind, or through ShownOnlyKind for the web
 * view's set, then appends the fields of the event's variant alternative one by one. JsonString
 * relies on Utf8Length to copy whole valid UTF-8 sequences and replace stray bytes. Times come
 * either from the event itself or from the caller's now, formatted by IsoTime.
 */
#include "net/event_json.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

namespace vigilaro {

namespace {

// Length of the UTF-8 sequence at text[i], 0 when it is not a valid one.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        // The lead byte fixes the sequence length, the smallest code point that length may encode,
        // and the payload bits that start cp.
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected rather than read past the end.
    if (i + n > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC gives cp 0x2, then 0x82, then 0x20AC,
        // which is at least 0x800, so n is 3.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        // C0 80 decodes to cp 0, below the minimum 0x80 for two bytes, so it is rejected.
        return 0;
    }
    return n;
}

std::string Number(float value) {
    char buf[64];
    // to_chars ignores the locale (a desktop set to decimal commas still writes JSON) and
    // writes the shortest form that reads back as the same float: 0.1, not 0.100000001.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // If to_chars fails, the number is written as 0.
    return ec == std::errc() ? std::string(buf, end) : "0";
}

std::string Now(std::time_t now) {
    std::tm local{};
    // local is zero-initialised before localtime_r fills it with the local time of now.
    localtime_r(&now, &local);
    return IsoTime(local);
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out;
    // Two extra bytes cover the quotes; escapes may grow the string further.
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8Length(text, i);
        if (n == 0) {
            // Only the single bad byte is replaced, and the next byte is tried as the start of a
            // new sequence.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (n > 1) {
            // Valid multi-byte sequences are copied as they are, since JSON allows raw UTF-8.
            out.append(text, i, n);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string IsoTime(const std::tm& when) {
    char buf[64];
    std::tm t = when;
    // strftime returns 0 when the text does not fit, and the caller then gets an empty string.
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &t) == 0) {
        return {};
    }
    std::string text = buf;
    // strftime writes +0200; ISO 8601's extended form, which JSON readers expect, is +02:00.
    if (text.size() >= 5) {
        // The colon goes before the last two characters: "+0200" becomes "+02:00".
        text.insert(text.size() - 2, ":");
    }
    return text;
}

const char* OutgoingEventKind(const Event& event) {
    return std::visit(
        [](const auto& e) -> const char* {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, MotionDetected>) {
                return "motion";
            } else if constexpr (std::is_same_v<T, CameraLost>) {
                return "camera_offline";
            } else if constexpr (std::is_same_v<T, CameraBack>) {
                return "camera_back";
            } else if constexpr (std::is_same_v<T, TransferDone>) {
                // TransferDone is the only alternative that yields one of two kinds, chosen by its
                // ok flag.
                return e.ok ? "transfer_done" : "transfer_failed";
            } else if constexpr (std::is_same_v<T, DiskLow>) {
                return "disk_low";
            } else if constexpr (std::is_same_v<T, PersonChecked>) {
                return "person_check";
            } else {
                // Every other alternative gives null, so EventJson drops it unless the Shown set
                // names it.
                return nullptr;
            }
        },
        event);
}

namespace {

// The kinds only the web view lists.
const char* ShownOnlyKind(const Event& event) {
    if (std::holds_alternative<PictureWritten>(event)) {
        return "picture";
    } else if (std::holds_alternative<ClipWritten>(event)) {
        return "clip";
    } else if (std::holds_alternative<DetectorStarted>(event)) {
        return "armed";
    } else if (std::holds_alternative<DetectorStopped>(event)) {
        return "disarmed";
    }
    return nullptr;
}

}  // namespace

std::string EventJson(const Event& event, std::time_t now, EventSet set) {
    const char* kind = OutgoingEventKind(event);
    // The web-view names are tried only when there is no outgoing name, so the two sets never
    // disagree on a kind.
    if (!kind && set == EventSet::Shown) {
        kind = ShownOnlyKind(event);
    }
    if (!kind) {
        return {};
    }
    // kind is one of the literal names above, so it is written without escaping.
    std::string out = std::string("{\"event\":\"") + kind + "\"";
    const auto field = [&out](const char* name, const std::string& json) {
        // json must already be valid JSON text (a quoted string, number, array or literal),
        // because it is appended unchanged.
        out += std::string(",\"") + name + "\":" + json;
    };
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, MotionDetected>) {
                field("camera", JsonString(e.camera));
                // Motion and person-check events carry their own time; the others are stamped with
                // the caller's now.
                field("time", JsonString(IsoTime(e.when)));
                field("percent", Number(e.percent));
                field("number", std::to_string(e.number));
                std::string files = "[";
                for (const std::string& f : e.files) {
                    // A comma is added only once something follows the opening bracket: files a
                    // and b give ["a","b"], and no files give [].
                    files += (files.size() > 1 ? "," : "") + JsonString(f);
                }
                field("files", files + "]");
            } else if constexpr (std::is_same_v<T, CameraLost> || std::is_same_v<T, CameraBack>) {
                field("camera", JsonString(e.camera));
                field("time", JsonString(Now(now)));
            } else if constexpr (std::is_same_v<T, TransferDone>) {
                field("transfer", e.kind == TransferDone::Kind::Mail ? "\"mail\"" : "\"ftp\"");
                field("what", JsonString(e.what));
                field("ok", e.ok ? "true" : "false");
                field("why", JsonString(e.why));
                field("time", JsonString(Now(now)));
            } else if constexpr (std::is_same_v<T, DiskLow>) {
                field("path", JsonString(e.path));
                field("free_bytes", std::to_string(e.freeBytes));
                field("time", JsonString(Now(now)));
            } else if constexpr (std::is_same_v<T, PictureWritten> ||
                                 std::is_same_v<T, ClipWritten>) {
                field("file", JsonString(e.file));
                field("time", JsonString(Now(now)));
            } else if constexpr (std::is_same_v<T, DetectorStarted> ||
                                 std::is_same_v<T, DetectorStopped>) {
                field("time", JsonString(Now(now)));
            } else if constexpr (std::is_same_v<T, PersonChecked>) {
                field("camera", JsonString(e.camera));
                field("time", JsonString(IsoTime(e.when)));
                field("number", std::to_string(e.number));
                field("picture", JsonString(e.picture));
                field("persons", std::to_string(e.persons));
                std::string boxes = "[";
                for (const PersonChecked::Box& b : e.boxes) {
                    // Boxes use the same comma rule, and each becomes an object such as
                    // {"x":1,"y":2,"width":3,"height":4}.
                    boxes += (boxes.size() > 1 ? "," : "") + std::string("{\"x\":") +
                             std::to_string(b.x) + ",\"y\":" + std::to_string(b.y) +
                             ",\"width\":" + std::to_string(b.width) +
                             ",\"height\":" + std::to_string(b.height) + "}";
                }
                field("boxes", boxes + "]");
                field("actions_waited", e.actionsWaited ? "true" : "false");
            }
        },
        event);
    // Only the closing brace is added here, since every field already starts with its own comma.
    return out + "}";
}

}  // namespace vigilaro
