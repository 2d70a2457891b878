// Feeds arbitrary bytes to the mail content encodings and Base64, and checks what must hold
// for any input: no bare CR or LF and no lone "." line reach the DATA text, quoted-printable
// and Base64 lines stay within 76 characters, and Base64 gives back what it was given.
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
    vigilaro::CBase64 b;
    b.Decode(content.data(), content.size());
    Check(b.DecodedData()[b.DecodedSize()] == 0);
    return 0;
}
