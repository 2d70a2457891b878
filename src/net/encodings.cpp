/*
 * Chooses and applies content transfer encodings for mail parts. EncodeContent picks an encoding
 * through EncodingChooser when none in 1 to 4 is given, then streams the content through
 * ContentEncoder. Along the Base64 path, ContentEncoder gathers 57-byte lines; for the text
 * encodings, a LineFolder wraps lines, escapes quoted-printable and doubles leading dots. Output
 * builds up in one buffer that is flushed to a TextSink in blocks of about 64 KiB.
 * TextKindChecker's UTF-8 test drives ChooseCharset and the header encoders EncodeHeaderText,
 * EncodeDisplayName and EncodeParameter.
 */
#include "net/encodings.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/log.h"
#include "net/base64.h"

namespace vigilaro {

namespace {

// The one line limit used for folding, the guesser's long-line test, the Base64 line size and
// header encoded-words.
constexpr size_t kMaxLine = 76;

// Wrap mode cuts a long line just after the last of these characters that falls within the first
// 76.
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

}  // namespace

// Anything outside 1 to 4, kEncodingAuto included, gets the empty name.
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

namespace {

// Upper-case digits for both the quoted-printable =XX and the parameter %XX escapes.
constexpr char kHex[] = "0123456789ABCDEF";

// Appends text with every CR, LF and CR LF made CR LF. skipLf carries a CR at the end of one
// piece over to an LF at the start of the next.
void AppendWithCrLf(std::string_view text, bool& skipLf, std::string& out) {
    for (const char c : text) {
        if (skipLf && c == '\n') {
            skipLf = false;
            continue;
        }
        // A CR sets skipLf so the LF right after it is swallowed: "a\r\nb" gives one CR LF, while
        // "a\n\rb" gives two.
        skipLf = c == '\r';
        if (c == '\r' || c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
}

// Bytes 32 to 126 plus tab, LF and CR; every other byte, 127 and above included, counts toward
// other_.
constexpr std::array<bool, 256> kPrintable = [] {
    std::array<bool, 256> t{};
    for (int c = 32; c <= 126; ++c) {
        t[static_cast<size_t>(c)] = true;
    }
    t[9] = t[10] = t[13] = true;
    return t;
}();

}  // namespace

bool EncodingGuesser::Feed(std::string_view bytes) {
    if (decided_) {
        return false;
    }
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // i is the byte's position in the whole content, not in this piece, so line lengths run
        // across pieces.
        const uint64_t i = count_++;
        if (!kPrintable[c]) {
            // Once more than 10 % of the whole are not printable, the printable share (in
            // whole percent) can only end at 89 or less: Base64, whatever follows.
            if (++other_ * 100 > sizeBound_ * 10 && sizeBound_ > 0) {
                decided_ = true;
                return false;
            }
        } else if (c == 13) {
            if (i >= lineStart_ + 1 && i - lineStart_ - 1 > kMaxLine) {
                longLine_ = true;
            }
            lineStart_ = i + 1;
        }
    }
    return true;
}

int EncodingGuesser::Result() const {
    if (decided_) {
        return kEncodingBase64;
    }
    if (count_ == 0) {
        return kEncoding7bit;  // nothing to measure; empty text is plain 7bit
    }
    // Integer percent: 1000 bytes with 110 unprintable give 89, so Base64; with 100 they give 90
    // and go on.
    if ((count_ - other_) * 100 / count_ <= 89) {
        return kEncodingBase64;
    }
    if (longLine_) {
        return kEncodingQuotedPrintable;
    }
    // Any unprintable byte left, such as one at 127 or above, needs 8bit.
    return other_ > 0 ? kEncoding8bit : kEncoding7bit;
}

int GuessEncoding(std::string_view bytes) {
    // The full size is known here, so the guesser may stop early.
    EncodingGuesser guesser(bytes.size());
    guesser.Feed(bytes);
    return guesser.Result();
}

// 100 bytes of bare LF become 200 bytes of CR LF, so the doubled bound stays an upper bound.
EncodingChooser::EncodingChooser(bool declaredText, uint64_t sizeBound)
    // Declared text is measured with CR LF line ends, which at most double its length.
    : declaredText_(declaredText), guesser_(declaredText ? sizeBound * 2 : sizeBound) {}

bool EncodingChooser::Feed(std::string_view bytes) {
    if (base64_) {
        return false;
    }
    // Checked before any normalizing, on the raw piece.
    if (bytes.find('\0') != std::string_view::npos) {
        base64_ = true;  // a text path would end at the zero byte
        return false;
    }
    if (declaredText_) {
        normalized_.clear();
        AppendWithCrLf(bytes, skipLf_, normalized_);
        bytes = normalized_;
    } else {
        // Bytes that are not declared text keep their bare line ends only in Base64.
        for (const char c : bytes) {
            // A CR not followed by LF, or an LF without a CR before it, is a bare line end;
            // prevCr_ carries a CR across pieces.
            if ((prevCr_ && c != '\n') || (c == '\n' && !prevCr_)) {
                base64_ = true;
                return false;
            }
            prevCr_ = c == '\r';
        }
    }
    // The guesser returns false only once it has settled on Base64.
    if (!guesser_.Feed(bytes)) {
        base64_ = true;
        return false;
    }
    return true;
}

int EncodingChooser::Result() {
    // A CR as the very last byte never met its LF, so it too is a bare line end.
    if (base64_ || (!declaredText_ && prevCr_)) {
        return kEncodingBase64;
    }
    return guesser_.Result();
}

std::string NormalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    bool skipLf = false;
    AppendWithCrLf(text, skipLf, out);
    return out;
}

// Folds text into lines of at most 76 characters, as WrapLines (at break characters) or as
// quoted-printable (escapes and soft breaks) does, over text that arrives in pieces. CR LF and a
// lone CR end a line; so does a lone LF when lfEndsLine (text whose line ends become CR LF).
// stuffDots doubles a period at the start of each output line, for the DATA command.
class LineFolder {
public:
    enum class Mode { Wrap, QuotedPrintable };
    // out is held by reference and must outlive the folder; ContentEncoder declares out_ before
    // folder_, so folder_ is destroyed first.
    LineFolder(Mode mode, bool lfEndsLine, bool stuffDots, std::string& out)
        : mode_(mode), lfEndsLine_(lfEndsLine), stuffDots_(stuffDots), out_(out) {}

    // Up to the first zero byte when stopAtZero; bytes of 127 and above become "?" when
    // sevenBit. Returns false once a zero byte ended the text.
    bool Feed(std::string_view bytes, bool stopAtZero, bool sevenBit) {
        for (const char ch : bytes) {
            if (ch == '\0' && stopAtZero) {
                return false;
            }
            if (skipLf_ && ch == '\n') {
                skipLf_ = false;
                continue;
            }
            skipLf_ = ch == '\r';
            // Without lfEndsLine a bare LF stays in the line as an ordinary character, kept
            // literally in either mode.
            if (ch == '\r' || (ch == '\n' && lfEndsLine_)) {
                EndLine(true);
                continue;
            }
            const auto c = static_cast<unsigned char>(ch);
            if (mode_ == Mode::Wrap) {
                // With sevenBit, bytes 127 and above become "?", so 7bit output holds only bytes
                // below 127.
                line_ += sevenBit && c >= 127 ? '?' : ch;
            } else if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 60) ||
                       (c >= 62 && c <= 126)) {
                line_ += ch;
            } else {
                line_ += '=';
                line_ += kHex[c >> 4];
                line_ += kHex[c & 15];
            }
            // Cutting as soon as the line passes 76 keeps line_ short whatever the input length.
            if (line_.size() > kMaxLine) {
                CutPieces();
            }
        }
        return true;
    }

    void Finish() { EndLine(false); }

private:
    void Emit(std::string_view piece, std::string_view end) {
        // Only the first piece of an output line is checked; a piece after a soft break or CR LF
        // also counts as a line start. An empty piece with no end leaves the state as it was.
        if (stuffDots_ && atLineStart_ && !piece.empty() && piece[0] == '.') {
            out_ += '.';
        }
        out_.append(piece);
        out_.append(end);
        if (!end.empty()) {
            atLineStart_ = true;
        } else if (!piece.empty()) {
            atLineStart_ = false;
        }
    }

    // Cuts pieces off the front while the line is longer than 76 characters.
    void CutPieces() {
        size_t start = 0;
        while (line_.size() - start > kMaxLine) {
            const std::string_view rest = std::string_view(line_).substr(start);
            size_t piece = kMaxLine;
            if (mode_ == Mode::Wrap) {
                // Searches back from index 75; the break character stays on the cut piece, so a
                // space at index 70 gives a 71-character piece. With no break character the cut
                // falls at 76.
                for (size_t i = kMaxLine; i-- > 0;) {
                    if (IsBreakCharacter(rest[i])) {
                        piece = i + 1;
                        break;
                    }
                }
                Emit(rest.substr(0, piece), "\r\n");
            } else {
                // Never split a three-character escape.
                piece = rest[74] == '=' ? 74 : rest[73] == '=' ? 73 : 75;
                Emit(rest.substr(0, piece), "=\r\n");
            }
            start += piece;
        }
        line_.erase(0, start);
    }

    void EndLine(bool endedByCr) {
        if (mode_ == Mode::QuotedPrintable && !line_.empty() &&
            (line_.back() == ' ' || line_.back() == '\t')) {
            // White space at a line end would be lost on the way: escape it.
            const char* escape = line_.back() == ' ' ? "=20" : "=09";
            line_.pop_back();
            line_ += escape;
            // Escaping can push the line over the limit: 76 characters ending in a space become
            // 78.
            CutPieces();
        }
        // Finish passes false, so the last line gets no CR LF, and an empty last line writes
        // nothing.
        Emit(line_, endedByCr ? "\r\n" : "");
        line_.clear();
    }

    Mode mode_;
    bool lfEndsLine_;
    bool stuffDots_;
    std::string& out_;
    std::string line_;
    bool skipLf_ = false;
    bool atLineStart_ = true;
};

namespace {

// out_ is flushed to the sink once it reaches this size.
constexpr size_t kSinkBlock = 64 * 1024;
// Base64 lines of 76 characters hold 57 bytes.
constexpr size_t kBase64LineBytes = kMaxLine / 4 * 3;

}  // namespace

// Bare LFs stay as they are and no dots are doubled here; the reserve allows a CR LF per 60
// characters.
std::string WrapLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 60 * 2);
    LineFolder folder(LineFolder::Mode::Wrap, false, false, out);
    folder.Feed(text, false, false);
    folder.Finish();
    return out;
}

// Same as WrapLines, but escaping and with soft breaks; bare LFs pass through literally.
std::string EncodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    LineFolder folder(LineFolder::Mode::QuotedPrintable, false, false, out);
    folder.Feed(text, false, false);
    folder.Finish();
    return out;
}

// Only a period at the very start or right after CR LF is doubled: "a\r\n.b" becomes "a\r\n..b".
std::string StuffDots(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    if (!text.empty() && text[0] == '.') {
        out += '.';
    }
    size_t start = 0;
    for (size_t at = text.find("\r\n.", start); at != std::string_view::npos;
         at = text.find("\r\n.", start)) {
        // The copy runs through the period, then a second period follows it.
        out.append(text.substr(start, at + 3 - start));
        out += '.';
        start = at + 3;
    }
    out.append(text.substr(start));
    return out;
}

// An encoding outside 1 to 4, kEncodingAuto included, falls back to Base64.
ContentEncoder::ContentEncoder(int encoding, bool declaredText, TextSink& sink)
    : encoding_(encoding < kEncoding7bit || encoding > kEncodingBase64 ? kEncodingBase64
                                                                       : encoding),
      declaredText_(declaredText),
      sink_(sink) {
    out_.reserve(kSinkBlock + 256);
    if (encoding_ != kEncodingBase64) {
        // The text encodings always end lines at a lone LF and double leading dots, since their
        // output goes into DATA.
        folder_ = std::make_unique<LineFolder>(encoding_ == kEncodingQuotedPrintable
                                                   ? LineFolder::Mode::QuotedPrintable
                                                   : LineFolder::Mode::Wrap,
                                               true, true, out_);
    }
}

ContentEncoder::~ContentEncoder() = default;

// After one failed write, later flushes drop their text unwritten and keep returning false.
bool ContentEncoder::Flush() {
    if (!failed_ && !out_.empty() && !sink_.Write(out_)) {
        failed_ = true;
    }
    out_.clear();
    return !failed_;
}

void ContentEncoder::FeedBase64(std::string_view bytes) {
    // Whole lines of 57 bytes become 76 characters each, written straight into the output.
    auto line = [&](const char* data, size_t n) {
        // CR LF goes before every line but the first, so the output never ends with a line break.
        if (base64Lines_++ > 0) {
            out_ += "\r\n";
        }
        const size_t at = out_.size();
        // Four characters per three bytes, rounded up: 57 bytes give 76, 10 bytes give 16 with
        // padding.
        out_.resize(at + (n + 2) / 3 * 4);
        Base64Encode(data, n, out_.data() + at);
    };
    // Bytes left from the last call are topped up to a whole line first; if this piece cannot fill
    // it, nothing is written.
    if (!line_.empty()) {
        const size_t take = std::min(kBase64LineBytes - line_.size(), bytes.size());
        line_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (line_.size() < kBase64LineBytes) {
            return;
        }
        line(line_.data(), line_.size());
        line_.clear();
    }
    while (bytes.size() >= kBase64LineBytes) {
        line(bytes.data(), kBase64LineBytes);
        bytes.remove_prefix(kBase64LineBytes);
        // A failed flush stops here, and Feed's loop then ends because failed_ is set.
        if (out_.size() >= kSinkBlock && !Flush()) {
            return;
        }
    }
    // Fewer than 57 bytes remain and wait for the next call or Finish.
    line_.assign(bytes);
}

bool ContentEncoder::Feed(std::string_view bytes) {
    while (!failed_ && !bytes.empty()) {
        // Pieces of a block at a time keep the output within one block.
        const std::string_view piece = bytes.substr(0, kSinkBlock / 2);
        bytes.remove_prefix(piece.size());
        if (encoding_ == kEncodingBase64) {
            if (declaredText_) {
                normalized_.clear();
                // Declared text sent as Base64 gets CR LF line ends before encoding, so the
                // decoded bytes carry them.
                AppendWithCrLf(piece, skipLf_, normalized_);
                FeedBase64(normalized_);
            } else {
                FeedBase64(piece);
            }
        } else if (!ended_) {
            // The text encodings end at a zero byte; their line ends all become CR LF.
            ended_ = !folder_->Feed(piece, true, encoding_ == kEncoding7bit);
        }
        if (out_.size() >= kSinkBlock) {
            // The result is not needed here: a failure sets failed_, which ends the loop.
            Flush();
        }
    }
    return !failed_;
}

bool ContentEncoder::Finish() {
    if (folder_) {
        folder_->Finish();
    } else if (!line_.empty()) {
        if (base64Lines_++ > 0) {
            out_ += "\r\n";
        }
        const size_t at = out_.size();
        out_.resize(at + (line_.size() + 2) / 3 * 4);
        Base64Encode(line_.data(), line_.size(), out_.data() + at);
        line_.clear();
    }
    return Flush();
}

EncodedContent EncodeContent(std::string_view content, int encoding, bool declaredText) {
    const auto started = std::chrono::steady_clock::now();
    // Any value outside 1 to 4 means choose automatically.
    if (encoding < kEncoding7bit || encoding > kEncodingBase64) {
        EncodingChooser chooser(declaredText, content.size());
        chooser.Feed(content);
        encoding = chooser.Result();
    }
    EncodedContent result;
    result.encoding = encoding;
    result.encodingName = EncodingName(encoding);
    StringSink sink;
    // Base64 takes 4/3 of the size plus a CR LF per 57 bytes, about one extra byte per 28.
    sink.Text().reserve(encoding == kEncodingBase64 ? content.size() / 3 * 4 + content.size() / 28
                                                    : content.size() + content.size() / 16);
    ContentEncoder encoder(encoding, declaredText, sink);
    encoder.Feed(content);
    encoder.Finish();
    result.text = std::move(sink.Text());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    char trace[48];
    std::snprintf(trace, sizeof trace, "Encoding took %dms", static_cast<int>(ms));
    LogDebug(LogCategory::Net, trace);
    return result;
}

void TextKindChecker::Feed(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Plain ASCII between characters is skipped; an ASCII byte inside a sequence fails the
        // range test below, since it is under lowest_.
        if (c < 0x80 && continuation_ == 0) {
            continue;
        }
        nonAscii_ = true;
        // Once invalid, the result is fixed, so the rest of this piece is not scanned.
        if (invalid_) {
            return;
        }
        if (continuation_ > 0) {
            if (c < lowest_ || c > highest_) {
                invalid_ = true;
                return;
            }
            --continuation_;
            // Only the first continuation byte has a narrowed range; the rest take 0x80 to 0xBF.
            lowest_ = 0x80;
            highest_ = 0xBF;
            continue;
        }
        // The lead byte sets how many continuation bytes follow and the range of the first
        // (no overlong forms, no surrogates, nothing above U+10FFFF).
        if (c >= 0xC2 && c <= 0xDF) {
            continuation_ = 1;
        } else if (c == 0xE0) {
            continuation_ = 2;
            lowest_ = 0xA0;
        } else if (c == 0xED) {
            continuation_ = 2;
            highest_ = 0x9F;
        } else if (c >= 0xE1 && c <= 0xEF) {
            continuation_ = 2;
        } else if (c == 0xF0) {
            continuation_ = 3;
            lowest_ = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            continuation_ = 3;
        } else if (c == 0xF4) {
            continuation_ = 3;
            highest_ = 0x8F;
        } else {
            invalid_ = true;
        }
    }
}

TextKind TextKindChecker::Result() const {
    if (!nonAscii_) {
        return TextKind::Ascii;
    }
    // A sequence cut off at the end counts as not UTF-8: "caf\xC3" gives Other.
    return invalid_ || continuation_ > 0 ? TextKind::Other : TextKind::Utf8;
}

TextKind KindOfText(std::string_view text) {
    TextKindChecker checker;
    checker.Feed(text);
    return checker.Result();
}

std::string ChooseCharset(const std::string& declared, TextKind kind) {
    std::string lower;
    for (const char c : declared) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Names are compared case-insensitively, but a kept name keeps its own spelling.
    const bool ascii = lower.empty() || lower == "us-ascii" || lower == "ascii";
    const bool latin1 = lower == "iso-8859-1" || lower == "latin1" || lower == "iso8859-1";
    if (!ascii && !latin1) {
        return declared;
    }
    switch (kind) {
        case TextKind::Ascii:
            return declared.empty() ? "us-ascii" : declared;
        case TextKind::Utf8:
            return "utf-8";
        default:
            // Text that is neither ASCII nor UTF-8 under an ASCII label is relabelled iso-8859-1;
            // a Latin-1 label stays as written.
            return ascii ? "iso-8859-1" : declared;
    }
}

namespace {

bool NeedsEncodedWords(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c > 126) {
            return true;
        }
    }
    // A literal "=?" would read as the start of an encoded-word, so such text is encoded too.
    return text.find("=?") != std::string_view::npos;
}

// A quoted string: quotation marks and backslashes escaped.
std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Length of the UTF-8 character that starts at text[i] (1 for anything else).
size_t CharacterLength(std::string_view text, size_t i, bool utf8) {
    if (!utf8) {
        return 1;
    }
    size_t n = 1;
    while (n < 4 && i + n < text.size() &&
           (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

}  // namespace

std::string EncodeHeaderText(std::string_view text, size_t used) {
    if (!NeedsEncodedWords(text)) {
        return std::string(text);
    }
    const bool utf8 = KindOfText(text) == TextKind::Utf8;
    const std::string prefix = utf8 ? "=?utf-8?B?" : "=?iso-8859-1?B?";
    // An encoded-word is at most 75 characters; a folded line holds a space and one word.
    constexpr size_t kWordMax = 75;
    constexpr size_t kMinWord = 32;
    // The first word uses the rest of the first line when that leaves at least 32 characters. With
    // used 9 that gives 67; with used 0 or 50 it stays 75.
    size_t room =
        used + kWordMax > kMaxLine && kMaxLine >= used + kMinWord ? kMaxLine - used : kWordMax;
    std::string out;
    CBase64 base64;
    for (size_t i = 0; i < text.size();) {
        // Whole characters only: a character split between two words would not decode.
        const size_t payload = (room - prefix.size() - 2) / 4 * 3;
        size_t n = 0;
        while (i + n < text.size()) {
            const size_t len = CharacterLength(text, i + n, utf8);
            // A word always takes at least one character, even one longer than payload, so the
            // loop always moves on.
            if (n + len > payload && n > 0) {
                break;
            }
            n += len;
        }
        if (!out.empty()) {
            out += "\r\n ";
        }
        out += prefix + base64.EncodeToString(text.substr(i, n)) + "?=";
        i += n;
        room = kWordMax;
    }
    return out;
}

std::string EncodeDisplayName(std::string_view name) {
    if (NeedsEncodedWords(name)) {
        // The first line is counted as holding 6 characters already.
        return EncodeHeaderText(name, 6);
    }
    return QuotedString(name);
}

std::string EncodeParameter(const std::string& name, std::string_view value) {
    bool plain = true;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Unlike header text, "=?" may stay in a plain quoted value.
        plain = plain && c >= 32 && c <= 126;
    }
    if (plain) {
        return name + "=" + QuotedString(value);
    }
    const bool utf8 = KindOfText(value) == TextKind::Utf8;
    auto attributeChar = [](unsigned char c) {
        return c < 128 && (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr);
    };
    // Percent-encoded pieces of whole characters, at most 60 characters each.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < value.size();) {
        const size_t len = CharacterLength(value, i, utf8);
        std::string encoded;
        for (size_t k = 0; k < len; ++k) {
            const auto c = static_cast<unsigned char>(value[i + k]);
            // strchr would match a zero byte against the string's own terminator, so zero is
            // excluded first.
            if (c != 0 && attributeChar(c)) {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += kHex[c >> 4];
                encoded += kHex[c & 15];
            }
        }
        // A character's encoding never spans two pieces; a new piece starts when adding it would
        // pass 60 characters.
        if (!pieces.back().empty() && pieces.back().size() + encoded.size() > 60) {
            pieces.emplace_back();
        }
        pieces.back() += encoded;
        i += len;
    }
    // The empty language tag sits between the two quotes.
    const std::string charset = utf8 ? "utf-8''" : "iso-8859-1''";
    if (pieces.size() == 1) {
        return name + "*=" + charset + pieces[0];
    }
    std::string out;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) {
            out += ";\r\n\t";
        }
        // Only the first piece carries the charset:
        // filename*0*=utf-8''%C3%A9...;\r\n\tfilename*1*=....
        out += name + "*" + std::to_string(k) + "*=" + (k == 0 ? charset : "") + pieces[k];
    }
    return out;
}

}  // namespace vigilaro
