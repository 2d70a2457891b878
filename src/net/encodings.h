#pragma once
// Content transfer encodings of mail parts: the choice between 7bit, 8bit, quoted-printable and
// Base64, line wrapping at 76 characters, and dot doubling for the SMTP DATA command.

#include <cstdint>
#include <memory>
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

// Where encoded text goes. Write returns false to end the encoding (a failed send, a cancel).
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual bool Write(std::string_view text) = 0;
};

class StringSink : public TextSink {
public:
    bool Write(std::string_view text) override {
        text_.append(text);
        return true;
    }
    std::string& Text() { return text_; }

private:
    std::string text_;
};

// Counts what would be written.
class CountingSink : public TextSink {
public:
    bool Write(std::string_view text) override {
        count_ += text.size();
        return true;
    }
    uint64_t Count() const { return count_; }

private:
    uint64_t count_ = 0;
};

// GuessEncoding over content that arrives in pieces. sizeBound, when above 0, is an upper bound
// of the whole content's length: it lets content that is mostly not printable be recognised as
// soon as that is certain, without reading the rest.
class EncodingGuesser {
public:
    explicit EncodingGuesser(uint64_t sizeBound = 0) : sizeBound_(sizeBound) {}
    // False once the result cannot change any more.
    bool Feed(std::string_view bytes);
    int Result() const;

private:
    uint64_t sizeBound_;
    uint64_t count_ = 0;
    uint64_t other_ = 0;
    uint64_t lineStart_ = 0;
    bool longLine_ = false;
    bool decided_ = false;
};

// The automatic choice of EncodeContent over content in pieces: GuessEncoding (over the content
// with CR LF line ends when it is declared text), and Base64 for content with a zero byte or,
// when not declared text, with bare line ends.
class EncodingChooser {
public:
    // sizeBound: an upper bound of the raw content's length, 0 when unknown.
    EncodingChooser(bool declaredText, uint64_t sizeBound);
    // False once the choice cannot change any more.
    bool Feed(std::string_view bytes);
    int Result();

private:
    bool declaredText_;
    EncodingGuesser guesser_;
    std::string normalized_;
    bool skipLf_ = false;  // declared text: the LF of a CR LF already counted
    bool prevCr_ = false;  // undeclared: the previous byte was a CR
    bool base64_ = false;
};

// EncodeContent of content that arrives in pieces, with a chosen encoding (1 to 4), writing
// to a sink in blocks of about 64 KiB. The memory it needs does not grow with the content.
class LineFolder;
class ContentEncoder {
public:
    ContentEncoder(int encoding, bool declaredText, TextSink& sink);
    ~ContentEncoder();
    ContentEncoder(const ContentEncoder&) = delete;
    ContentEncoder& operator=(const ContentEncoder&) = delete;
    // False when the sink ended the encoding.
    bool Feed(std::string_view bytes);
    bool Finish();

private:
    void FeedBase64(std::string_view bytes);
    bool Flush();

    int encoding_;
    bool declaredText_;
    TextSink& sink_;
    std::string out_;
    bool failed_ = false;
    std::unique_ptr<LineFolder> folder_;  // the text encodings
    bool ended_ = false;                  // text encodings end at a zero byte
    // Base64: input not yet a whole line, and declared text with its line ends made CR LF.
    std::string line_;
    std::string normalized_;
    bool skipLf_ = false;
    uint64_t base64Lines_ = 0;
};

// Whether text is plain ASCII, valid UTF-8 with other characters, or neither (taken as
// ISO-8859-1), over text that arrives in pieces.
enum class TextKind { Ascii, Utf8, Other };
class TextKindChecker {
public:
    void Feed(std::string_view bytes);
    TextKind Result() const;

private:
    bool nonAscii_ = false;
    bool invalid_ = false;
    int continuation_ = 0;                          // continuation bytes still expected
    unsigned char lowest_ = 0x80, highest_ = 0xBF;  // the range of the next continuation byte
};
TextKind KindOfText(std::string_view text);

// The charset to label a text part with: a declared charset of the ASCII or Latin-1 family
// (or none) is a default, not knowledge, so it follows what the text is (us-ascii when none
// was declared and the text is ASCII, utf-8 when it is valid UTF-8, iso-8859-1 otherwise).
// Any other declared charset is kept.
std::string ChooseCharset(const std::string& declared, TextKind kind);

// A header value that may carry any text: ASCII printable text without "=?" as it stands,
// anything else as RFC 2047 encoded-words (utf-8 when the text is valid UTF-8, else
// iso-8859-1; B encoding) folded onto lines of at most 76 characters. used: how many
// characters already stand on the first line ("Subject: " is 9).
std::string EncodeHeaderText(std::string_view text, size_t used);
// A display name for From and To: quoted when it is ASCII, encoded-words otherwise.
std::string EncodeDisplayName(std::string_view name);
// A header parameter such as filename: name="value" for ASCII, the RFC 2231 form
// name*=utf-8''%C3%A9 otherwise, in continuations (name*0*=..., name*1*=...) when long.
// Pieces are joined by ";\r\n\t".
std::string EncodeParameter(const std::string& name, std::string_view value);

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
