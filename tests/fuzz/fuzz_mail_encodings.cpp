// Feeds arbitrary bytes to the mail content encodings and Base64, and checks what must hold
// for any input: no bare CR or LF and no lone "." line reach the DATA text, quoted-printable
// and Base64 lines stay within 76 characters, Base64 gives back what it was given, content
// encoded in pieces (as attachments are) equals content encoded whole, and header texts and
// parameters come out as 7-bit lines that decode to the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/base64.h"
#include "net/encodings.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Line lengths count as the receiver sees them: without the period that dot doubling added.
size_t LineLength(const std::string& text, size_t start, size_t end) {
    const size_t n = end - start;
    return n >= 2 && text[start] == '.' && text[start + 1] == '.' ? n - 1 : n;
}

void CheckText(const std::string& text, bool limitLines) {
    Check(text.rfind(".\r\n", 0) != 0 && text != ".");
    Check(text.find("\r\n.\r\n") == std::string::npos);
    size_t lineStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            Check(i + 1 < text.size() && text[i + 1] == '\n');
        } else if (text[i] == '\n') {
            Check(i > 0 && text[i - 1] == '\r');
            if (limitLines) {
                Check(LineLength(text, lineStart, i - 1) <= 76);
            }
            lineStart = i + 1;
        }
    }
    if (limitLines) {
        Check(LineLength(text, lineStart, text.size()) <= 76);
    }
}

// Header text: ASCII lines of at most 76 characters (the first after "Subject: "), and the
// encoded-words decode to the input.
void CheckHeaderText(std::string_view text) {
    const std::string encoded = vigilaro::EncodeHeaderText(text, 9);
    if (encoded == text) {
        return;
    }
    std::string decoded;
    size_t start = 0;
    for (bool first = true; start < encoded.size(); first = false) {
        size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) {
            end = encoded.size();
        }
        std::string line = encoded.substr(start, end - start);
        Check(line.size() + (first ? 9 : 0) <= 76);
        if (!first) {
            Check(!line.empty() && line[0] == ' ');
            line.erase(0, 1);
        }
        for (const char c : line) {
            Check(c > 32 && c < 127);
        }
        const size_t open = line.find("?B?");
        Check(line.rfind("=?", 0) == 0 && open != std::string::npos && line.size() >= open + 5 &&
              line.compare(line.size() - 2, 2, "?=") == 0);
        vigilaro::CBase64 b;
        decoded += b.DecodeToString(line.substr(open + 3, line.size() - open - 5));
        start = end + 2;
    }
    Check(decoded == text);
}

void CheckParameter(std::string_view value) {
    const std::string p = vigilaro::EncodeParameter("filename", value);
    for (size_t i = 0; i < p.size(); ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        Check(c < 128 && c != 0);
        if (c == '\r' || c == '\n') {
            // Only the folding between continuations.
            Check(p.compare(i - (c == '\n'), 3, "\r\n\t") == 0 && p[i - 1 - (c == '\n')] == ';');
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int encoding = data[0] % 5;
    const bool declaredText = (data[0] & 0x80) != 0;
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);

    const vigilaro::EncodedContent e = vigilaro::EncodeContent(content, encoding, declaredText);
    CheckText(e.text, e.encoding == vigilaro::kEncodingQuotedPrintable ||
                          e.encoding == vigilaro::kEncodingBase64);
    if (e.encoding == vigilaro::kEncodingBase64 && !declaredText) {
        vigilaro::CBase64 b;
        Check(b.DecodeToString(e.text) == content);
    }
    // Pieces of a size taken from the input give what the whole gives.
    const size_t step = 1 + (size > 1 ? data[1] : 0) % 97;
    vigilaro::StringSink sink;
    vigilaro::ContentEncoder encoder(e.encoding, declaredText, sink);
    for (size_t at = 0; at < content.size(); at += step) {
        encoder.Feed(content.substr(at, step));
    }
    encoder.Finish();
    Check(sink.Text() == e.text);
    vigilaro::EncodingChooser chooser(declaredText, content.size());
    vigilaro::TextKindChecker kind;
    for (size_t at = 0; at < content.size(); at += step) {
        chooser.Feed(content.substr(at, step));
        kind.Feed(content.substr(at, step));
    }
    if (encoding == vigilaro::kEncodingAuto) {
        Check(chooser.Result() == e.encoding);
    }
    Check(kind.Result() == vigilaro::KindOfText(content));

    const std::string_view header = content.substr(0, 400);
    CheckHeaderText(header);
    CheckParameter(header);

    vigilaro::CBase64 b;
    b.Decode(content.data(), content.size());
    Check(b.DecodedData()[b.DecodedSize()] == 0);
    return 0;
}
