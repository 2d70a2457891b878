#pragma once
// Content transfer encodings of mail parts: the choice between 7bit, 8bit, quoted-printable and
// Base64, line wrapping at 76 characters, and dot doubling for the SMTP DATA command.

#include <string>
#include <string_view>

namespace vigilaro {

// MailEncoding values.
enum MailEncoding : int {
    kEncodingAuto = 0,
    kEncoding7bit = 1,
    kEncoding8bit = 2,
    kEncodingQuotedPrintable = 3,
    kEncodingBase64 = 4,
};

// "7bit", "8bit", "quoted-printable", "base64"; empty for anything else.
const char* EncodingName(int encoding);

struct EncodedContent {
    std::string text;
    int encoding = kEncoding7bit;
    std::string encodingName;
};

// Encodes one part's content. declaredText says the content is text (a body, or an attachment
// whose type is text/...): its bare CR and LF become CR LF first. With encoding 0 the encoding
// is chosen by GuessEncoding, except that content with a zero byte, or content that is not
// declared text and has bare line ends, goes Base64 so that its bytes arrive unchanged.
EncodedContent EncodeContent(std::string_view content, int encoding, bool declaredText);

int GuessEncoding(std::string_view bytes);
// Every CR not followed by LF and every LF not preceded by CR becomes CR LF.
std::string NormalizeLineEnds(std::string_view text);
std::string WrapLines(std::string_view text);
std::string EncodeQuotedPrintable(std::string_view text);
std::string StuffDots(std::string_view text);

}  // namespace vigilaro
