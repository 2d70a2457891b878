// Content encodings of mail parts and Base64.

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "net/base64.h"
#include "net/encodings.h"

namespace vigilaro {
namespace {

TEST(Base64, EncodesGroupsAndPads) {
    CBase64 b;
    EXPECT_STREQ(b.Encode("abc"), "YWJj");
    EXPECT_STREQ(b.Encode("ab"), "YWI=");
    EXPECT_STREQ(b.Encode("a"), "YQ==");
    EXPECT_STREQ(b.Encode(""), "");
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i);
        return s;
    }();
    const std::string text = b.EncodeToString(all);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    EXPECT_EQ(b.DecodeToString(text), all);
}

TEST(Base64, DecodeSkipsWhiteSpaceAndEndsWithZero) {
    CBase64 b;
    EXPECT_STREQ(reinterpret_cast<const char*>(b.Decode("VXNl\r\ncm5h bWU6")), "Username:");
    EXPECT_EQ(b.DecodedSize(), 9u);
    // A final group of fewer than 4 characters counts the missing ones as zero bits.
    EXPECT_EQ(b.DecodeToString("YWJjZA"), "abcd");
    EXPECT_EQ(b.DecodeToString("YQ=="), "a");
    // Characters outside the alphabet are not rejected.
    b.Decode("*#!?");
    SUCCEED();
}

TEST(Base64, BuffersGrowInStepsOf4096AndAreReused) {
    CBase64 b;
    EXPECT_EQ(CBase64::RoundedCapacity(0), 4096u);
    EXPECT_EQ(CBase64::RoundedCapacity(4095), 4096u);
    EXPECT_EQ(CBase64::RoundedCapacity(4096), 8192u);
    b.Encode(std::string(3000, 'x').c_str());
    EXPECT_EQ(b.TextCapacity(), 8192u);  // twice the input, rounded up
    b.Decode(std::string(5000, 'Q').c_str());
    EXPECT_EQ(b.DataCapacity(), 4096u);  // 3750 bytes
    b.Decode(std::string(6000, 'Q').c_str());
    EXPECT_EQ(b.DataCapacity(), 8192u);  // 4500 bytes
    b.Encode(std::string(3000, 'x').c_str());
    b.Encode("abc");
    EXPECT_EQ(b.TextCapacity(), 8192u);
    // The shorter text after the longer one is still zero-terminated.
    EXPECT_STREQ(b.EncodedText(), "YWJj");
}

TEST(WrapLines, BreaksAfterTheLastBreakCharacterOrHard) {
    struct Case {
        std::string in, out;
    };
    const std::string w76(76, 'a');
    const std::string w77(77, 'a');
    const std::string words = std::string(70, 'b') + " cc-dd eeeeeeeeeeeeeeee";
    const std::string longWord = std::string(100, 'x') + " tail";
    const Case cases[] = {
        {"", ""},
        {w76, w76},
        {w76 + "\r\n" + w76, w76 + "\r\n" + w76},
        {w77, w76 + "\r\na"},
        // The break character ends the first piece; nothing is removed.
        {words, std::string(70, 'b') + " cc-\r\ndd eeeeeeeeeeeeeeee"},
        {longWord, std::string(76, 'x') + "\r\n" + std::string(24, 'x') + " tail"},
        // A lone CR ends a line; a lone LF is an ordinary character.
        {"a\rb\nc", "a\r\nb\nc"},
        {"end\r\n", "end\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WrapLines(c.in), c.out) << c.in;
    }
}

TEST(QuotedPrintable, EscapesAndSoftBreaks) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a=b", "a=3Db"},
        {"caf\xE9", "caf=E9"},
        {"tab\x01", "tab=01"},
        {"ends in space \r\nnext", "ends in space=20\r\nnext"},
        {"ends in tab\t", "ends in tab=09"},
        {std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
        // An escape that would start at index 74 or 73 moves whole to the next line.
        {std::string(74, 'a') + "=" + std::string(10, 'b'),
         std::string(74, 'a') + "=\r\n=3D" + std::string(10, 'b')},
        {std::string(73, 'a') + "\xE9" + std::string(10, 'b'),
         std::string(73, 'a') + "=\r\n=E9" + std::string(10, 'b')},
        // 76 characters ending in a space grow to 78 and need one more soft break.
        {std::string(75, 'a') + " ", std::string(75, 'a') + "=\r\n=20"},
    };
    for (const Case& c : cases) {
        const std::string got = EncodeQuotedPrintable(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        size_t start = 0;
        for (size_t end = got.find("\r\n"); end != std::string::npos;
             start = end + 2, end = got.find("\r\n", start)) {
            EXPECT_LE(end - start, 76u);
        }
    }
}

TEST(GuessEncoding, ChoosesByPrintableShareLongLinesAndHighBytes) {
    std::string longLine = std::string(80, 'a') + "\r\nshort\r\n";
    std::string withE9 = "short line \xE9 here\r\nand more text to stay above ninety percent\r\n";
    std::string binary(100, '\x01');
    // A long last line without a CR does not count.
    std::string longLast = "x\r\n" + std::string(200, 'y');
    // 95 % printable with one long line: quoted-printable.
    std::string mostly = std::string(95, 'p') + "\r\n";
    mostly += std::string(5, '\x02');
    mostly = std::string(80, 'q') + "\r" + mostly;
    EXPECT_EQ(GuessEncoding("plain text\r\n"), kEncoding7bit);
    EXPECT_EQ(GuessEncoding(longLine), kEncodingQuotedPrintable);
    EXPECT_EQ(GuessEncoding(withE9), kEncoding8bit);
    EXPECT_EQ(GuessEncoding(binary), kEncodingBase64);
    EXPECT_EQ(GuessEncoding(longLast), kEncoding7bit);
    EXPECT_EQ(GuessEncoding(mostly), kEncodingQuotedPrintable);
    // 89 % printable is Base64, 90 % is not.
    EXPECT_EQ(GuessEncoding(std::string(89, 'a') + std::string(11, '\x01')), kEncodingBase64);
    EXPECT_EQ(GuessEncoding(std::string(90, 'a') + std::string(10, '\x01')), kEncoding8bit);
}

TEST(StuffDots, DoublesPeriodsAtLineStarts) {
    EXPECT_EQ(StuffDots(".start\r\n.line\r\nx.y\r\n."), "..start\r\n..line\r\nx.y\r\n..");
    EXPECT_EQ(StuffDots("none"), "none");
}

TEST(EncodeContent, EachEncodingAndTheAutomaticChoice) {
    // Base64 of 100 bytes: one line of 76, CR LF, and 60 characters without a line end.
    const std::string hundred(100, '\x01');
    EncodedContent b = EncodeContent(hundred, kEncodingBase64, false);
    EXPECT_EQ(b.encodingName, "base64");
    ASSERT_EQ(b.text.size(), 76u + 2u + 60u);
    EXPECT_EQ(b.text.substr(76, 2), "\r\n");

    EncodedContent seven = EncodeContent("caf\xE9 ok", kEncoding7bit, true);
    EXPECT_EQ(seven.text, "caf? ok");
    EXPECT_EQ(seven.encodingName, "7bit");

    EncodedContent autoText = EncodeContent(".dot first\r\n.and here", kEncodingAuto, true);
    EXPECT_EQ(autoText.encodingName, "7bit");
    EXPECT_EQ(autoText.text, "..dot first\r\n..and here");

    EXPECT_EQ(
        EncodeContent("a=b" + std::string(80, 'c') + "\r\n", kEncodingAuto, true).encodingName,
        "quoted-printable");
    EXPECT_EQ(EncodeContent("", kEncodingAuto, true).encodingName, "7bit");

    // Zero bytes would cut a text path short: such content goes Base64, whole.
    std::string zeros = "text with a zero \0 inside and much more text after it";
    zeros.push_back('\0');
    EncodedContent z = EncodeContent(zeros, kEncodingAuto, false);
    EXPECT_EQ(z.encodingName, "base64");
    CBase64 back;
    std::string flat = z.text;
    EXPECT_EQ(back.DecodeToString(flat), zeros);
}

TEST(EncodeContent, BareLineEndsNeverReachTheWire) {
    // Declared text becomes CR LF text; the encodings keep their choice.
    EncodedContent t = EncodeContent("one\ntwo\rthree\r\n\n.four", kEncodingAuto, true);
    EXPECT_EQ(t.text, "one\r\ntwo\r\nthree\r\n\r\n..four");
    // A "\n.\n" smuggled into a body cannot end the DATA command early.
    EncodedContent smuggle = EncodeContent("hi\n.\nMAIL FROM:<x>", kEncodingAuto, true);
    EXPECT_EQ(smuggle.text.find("\r\n.\r\n"), std::string::npos);
    // Bytes that are not declared text keep every byte: they go Base64.
    EncodedContent data = EncodeContent("line one\nline two\n", kEncodingAuto, false);
    EXPECT_EQ(data.encodingName, "base64");
    // An explicit text encoding of such bytes still sends CR LF only.
    EncodedContent forced = EncodeContent("a\nb", kEncoding8bit, false);
    EXPECT_EQ(forced.text, "a\r\nb");
}

TEST(EncodeContent, TimingGoesToTheDebugLogOnly) {
    std::vector<std::pair<LogLevel, std::string>> lines;
    SetLogSink(
        [&](LogCategory, LogLevel level, const std::string& m) { lines.emplace_back(level, m); });
    const EncodedContent e = EncodeContent("hello", kEncodingAuto, true);
    SetLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, LogLevel::Debug);
    EXPECT_EQ(lines[0].second.rfind("Encoding took ", 0), 0u);
    EXPECT_EQ(lines[0].second.substr(lines[0].second.size() - 2), "ms");
    EXPECT_EQ(e.text.find("Encoding"), std::string::npos);
}

TEST(ContentEncoder, PiecesOfAnySizeGiveWhatTheWholeGives) {
    // Attachments are encoded block by block; cuts inside a line end, an escape, a long line
    // or a Base64 group must not show in the result.
    std::string mixed;
    for (int i = 0; i < 300; ++i) {
        mixed += std::string(static_cast<size_t>(i % 90), static_cast<char>('a' + i % 26));
        mixed += i % 7 == 0 ? "\r" : i % 5 == 0 ? "\n" : "\r\n";
        mixed += i % 11 == 0 ? ".dot \xE9=x \t" : "word, more; words";
    }
    std::string binary;
    for (int i = 0; i < 5000; ++i) {
        binary += static_cast<char>((i * 131) % 256);
    }
    for (const std::string* content : {&mixed, &binary}) {
        for (int encoding = kEncoding7bit; encoding <= kEncodingBase64; ++encoding) {
            for (const bool declaredText : {false, true}) {
                const std::string whole = EncodeContent(*content, encoding, declaredText).text;
                for (const size_t step : {1u, 2u, 57u, 76u, 1000u}) {
                    StringSink sink;
                    ContentEncoder encoder(encoding, declaredText, sink);
                    for (size_t at = 0; at < content->size(); at += step) {
                        encoder.Feed(std::string_view(*content).substr(at, step));
                    }
                    encoder.Finish();
                    EXPECT_EQ(sink.Text(), whole)
                        << "encoding " << encoding << " text " << declaredText << " step " << step;
                }
            }
        }
        // The automatic choice over pieces is the choice over the whole.
        EncodingChooser chooser(true, content->size());
        for (size_t at = 0; at < content->size(); at += 100) {
            chooser.Feed(std::string_view(*content).substr(at, 100));
        }
        EXPECT_EQ(chooser.Result(), EncodeContent(*content, kEncodingAuto, true).encoding);
    }
}

TEST(MimeText, CharsetFollowsWhatTheTextIs) {
    struct Case {
        std::string declared, text, label;
    };
    const Case cases[] = {
        {"iso-8859-1", "plain", "iso-8859-1"},
        {"", "plain", "us-ascii"},
        {"iso-8859-1", "Caf\xC3\xA9", "utf-8"},  // UTF-8 typed, Latin-1 assumed
        {"us-ascii", "Caf\xC3\xA9", "utf-8"},
        {"", "Caf\xE9", "iso-8859-1"},
        {"ISO-8859-1", "Caf\xE9", "ISO-8859-1"},
        {"windows-1252", "Caf\xC3\xA9", "windows-1252"},  // named on purpose: kept
        {"", "\xC0\x80 overlong", "iso-8859-1"},
        {"", "\xED\xA0\x80 surrogate", "iso-8859-1"},
        {"", "cut \xE2\x82", "iso-8859-1"},
        {"", "\xF0\x9F\x93\xB7 camera", "utf-8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseCharset(c.declared, KindOfText(c.text)), c.label) << c.text;
    }
}

TEST(MimeText, HeaderTextBecomesEncodedWordsThatDecode) {
    EXPECT_EQ(EncodeHeaderText("Motion at the door", 9), "Motion at the door");
    EXPECT_EQ(EncodeHeaderText("T\xC3\xBCr", 9), "=?utf-8?B?VMO8cg==?=");
    EXPECT_EQ(EncodeHeaderText("T\xFCr", 9), "=?iso-8859-1?B?VPxy?=");
    EXPECT_EQ(EncodeHeaderText("looks =?like?= a word", 9).rfind("=?utf-8?B?", 0),
              std::string::npos);
    EXPECT_EQ(EncodeHeaderText("looks =?like?= a word", 9).rfind("=?", 0), 0u);

    // A long subject of two- and three-byte characters: folded lines of at most 76 characters,
    // words of at most 75, no character split between words.
    std::string subject;
    for (int i = 0; i < 40; ++i) {
        subject += "Bewegung an der T\xC3\xBCr \xE2\x80\x93 ";
    }
    const std::string encoded = EncodeHeaderText(subject, 9);
    std::string decoded;
    size_t start = 0;
    for (bool first = true; start < encoded.size(); first = false) {
        size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) {
            end = encoded.size();
        }
        std::string line = encoded.substr(start, end - start);
        EXPECT_LE(line.size() + (first ? 9 : 0), 76u) << line;
        if (!first) {
            ASSERT_EQ(line[0], ' ');
            line.erase(0, 1);
        }
        ASSERT_EQ(line.rfind("=?utf-8?B?", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - 2), "?=");
        EXPECT_LE(line.size(), 75u);
        CBase64 b;
        const std::string word = b.DecodeToString(line.substr(10, line.size() - 12));
        EXPECT_EQ(KindOfText(word), TextKind::Utf8) << "a character was split";
        decoded += word;
        start = end + 2;
    }
    EXPECT_EQ(decoded, subject);

    EXPECT_EQ(EncodeDisplayName("Front \"Door\""), "\"Front \\\"Door\\\"\"");
    EXPECT_EQ(EncodeDisplayName("Haust\xC3\xBCr"), "=?utf-8?B?SGF1c3TDvHI=?=");
}

TEST(MimeText, FileNameParameters) {
    EXPECT_EQ(EncodeParameter("filename", "cam001.jpg"), "filename=\"cam001.jpg\"");
    EXPECT_EQ(EncodeParameter("filename", "a \"b\".jpg"), "filename=\"a \\\"b\\\".jpg\"");
    EXPECT_EQ(EncodeParameter("filename", "T\xC3\xBCr 1.jpg"), "filename*=utf-8''T%C3%BCr%201.jpg");
    EXPECT_EQ(EncodeParameter("name", "T\xFCr.jpg"), "name*=iso-8859-1''T%FCr.jpg");
    // Long names continue in numbered pieces, each of whole characters.
    std::string longName;
    for (int i = 0; i < 10; ++i) {
        longName += "Kamera-T\xC3\xBCr-";
    }
    const std::string p = EncodeParameter("filename", longName + ".jpg");
    EXPECT_EQ(p.rfind("filename*0*=utf-8''Kamera-T%C3%BCr-", 0), 0u) << p;
    EXPECT_NE(p.find(";\r\n\tfilename*1*="), std::string::npos) << p;
    EXPECT_EQ(p.find("%C3;"), std::string::npos);
}

}  // namespace
}  // namespace vigilaro
