#include "net/encodings.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "net/base64.h"

namespace vigilaro {

namespace {

constexpr size_t kMaxLine = 76;

constexpr std::array<bool, 256> kBreakCharacters = [] {
    std::array<bool, 256> t{};
    for (const char c : std::string_view(" -;.,?!")) {
        t[static_cast<unsigned char>(c)] = true;
    }
    return t;
}();

bool IsBreakCharacter(char c) {
    return kBreakCharacters[static_cast<unsigned char>(c)];
}

// The text paths treat the content as a zero-terminated text.
std::string_view UpToZero(std::string_view text) {
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

bool HasBareLineEnd(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
            return true;
        }
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return true;
        }
    }
    return false;
}

// Calls line(text, endedByCr) for each line; CR LF or a lone CR ends a line, a lone LF does not.
template <typename F>
void ForEachLine(std::string_view text, F line) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t cr = text.find('\r', start);
        if (cr == std::string_view::npos) {
            line(text.substr(start), false);
            return;
        }
        line(text.substr(start, cr - start), true);
        start = cr + 1;
        if (start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
}

}  // namespace

const char* EncodingName(int encoding) {
    switch (encoding) {
        case kEncoding7bit:
            return "7bit";
        case kEncoding8bit:
            return "8bit";
        case kEncodingQuotedPrintable:
            return "quoted-printable";
        case kEncodingBase64:
            return "base64";
        default:
            return "";
    }
}

int GuessEncoding(std::string_view bytes) {
    if (bytes.empty()) {
        return kEncoding7bit;  // nothing to measure; empty text is plain 7bit
    }
    static constexpr std::array<bool, 256> kPrintable = [] {
        std::array<bool, 256> t{};
        for (int c = 32; c <= 126; ++c) {
            t[static_cast<size_t>(c)] = true;
        }
        t[9] = t[10] = t[13] = true;
        return t;
    }();
    const size_t count = bytes.size();
    size_t other = 0;
    bool longLine = false;
    size_t lineStart = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!kPrintable[c]) {
            // Once more than 10 % are not printable, the printable share (in whole percent)
            // can only end at 89 or less: Base64, whatever follows.
            if (++other * 100 > count * 10) {
                return kEncodingBase64;
            }
        } else if (c == 13) {
            if (i >= lineStart + 1 && i - lineStart - 1 > kMaxLine) {
                longLine = true;
            }
            lineStart = i + 1;
        }
    }
    if ((count - other) * 100 / count <= 89) {
        return kEncodingBase64;
    }
    if (longLine) {
        return kEncodingQuotedPrintable;
    }
    return other > 0 ? kEncoding8bit : kEncoding7bit;
}

std::string NormalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string WrapLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 60 * 2);
    ForEachLine(text, [&](std::string_view line, bool endedByCr) {
        while (line.size() > kMaxLine) {
            size_t piece = kMaxLine;
            for (size_t i = kMaxLine; i-- > 0;) {
                if (IsBreakCharacter(line[i])) {
                    piece = i + 1;
                    break;
                }
            }
            out.append(line.substr(0, piece));
            out += "\r\n";
            line.remove_prefix(piece);
        }
        out.append(line);
        if (endedByCr) {
            out += "\r\n";
        }
    });
    return out;
}

std::string EncodeQuotedPrintable(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    char hex[4];
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 60) || (c >= 62 && c <= 126)) {
            escaped += ch;
        } else {
            std::snprintf(hex, sizeof hex, "=%2.2X", c);
            escaped += hex;
        }
    }
    std::string out;
    out.reserve(escaped.size() + escaped.size() / 70 * 3);
    ForEachLine(escaped, [&](std::string_view lineView, bool endedByCr) {
        std::string line(lineView);
        size_t start = 0;
        for (;;) {
            while (line.size() - start > kMaxLine) {
                // Never split a three-character escape.
                size_t piece = 75;
                if (line[start + 74] == '=') {
                    piece = 74;
                } else if (line[start + 73] == '=') {
                    piece = 73;
                }
                out.append(line, start, piece);
                out += "=\r\n";
                start += piece;
            }
            if (line.size() > start && (line.back() == ' ' || line.back() == '\t')) {
                const char* escape = line.back() == ' ' ? "=20" : "=09";
                line.pop_back();
                line += escape;
                continue;
            }
            break;
        }
        out.append(line, start, std::string::npos);
        if (endedByCr) {
            out += "\r\n";
        }
    });
    return out;
}

std::string StuffDots(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    if (!text.empty() && text[0] == '.') {
        out += '.';
    }
    size_t start = 0;
    for (size_t at = text.find("\r\n.", start); at != std::string_view::npos;
         at = text.find("\r\n.", start)) {
        out.append(text.substr(start, at + 3 - start));
        out += '.';
        start = at + 3;
    }
    out.append(text.substr(start));
    return out;
}

EncodedContent EncodeContent(std::string_view content, int encoding, bool declaredText) {
    const auto started = std::chrono::steady_clock::now();
    std::string normalized;
    if (declaredText) {
        normalized = NormalizeLineEnds(content);
        content = normalized;
    }
    if (encoding < kEncoding7bit || encoding > kEncodingBase64) {
        encoding = GuessEncoding(content);
        if (encoding != kEncodingBase64 && (content.find('\0') != std::string_view::npos ||
                                            (!declaredText && HasBareLineEnd(content)))) {
            encoding = kEncodingBase64;
        }
    }
    EncodedContent result;
    result.encoding = encoding;
    result.encodingName = EncodingName(encoding);
    std::string encoded;
    switch (encoding) {
        case kEncoding7bit: {
            // Text on the wire must never carry a bare line end.
            std::string text = NormalizeLineEnds(UpToZero(content));
            for (char& c : text) {
                if (static_cast<unsigned char>(c) >= 127) {
                    c = '?';
                }
            }
            encoded = WrapLines(text);
            break;
        }
        case kEncoding8bit:
            encoded = WrapLines(NormalizeLineEnds(UpToZero(content)));
            break;
        case kEncodingQuotedPrintable:
            encoded = EncodeQuotedPrintable(NormalizeLineEnds(UpToZero(content)));
            break;
        default: {
            CBase64 base64;
            base64.Encode(content.data(), content.size());
            encoded = WrapLines(std::string_view(base64.EncodedText(), base64.EncodedSize()));
            break;
        }
    }
    // Most encoded texts have no period at a line start; they need no second copy.
    if ((!encoded.empty() && encoded[0] == '.') || encoded.find("\r\n.") != std::string::npos) {
        result.text = StuffDots(encoded);
    } else {
        result.text = std::move(encoded);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    char trace[48];
    std::snprintf(trace, sizeof trace, "Encoding took %dms", static_cast<int>(ms));
    LogDebug(LogCategory::Net, trace);
    return result;
}

}  // namespace vigilaro
