/*
 * Checks the settings byte codec. ByteWriter lays out flags and numbers little-endian and puts
 * each string behind a variable-length prefix; ByteReader reads them back. When the data runs out,
 * the reader returns false, leaves the target value as it was and stays failed for every later
 * read.
 */
#include "settings/byte_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vigilaro {
namespace {

// Builds a byte vector from int literals, keeping the low 8 bits of each.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The first n bytes of data; n must not exceed data.size().
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& data, size_t n) {
    return {data.begin(), data.begin() + static_cast<long>(n)};
}

TEST(ByteCodec, NumbersAreLittleEndian) {
    struct Case {
        const char* what;
        void (*write)(ByteWriter&);
        std::vector<uint8_t> bytes;
    };
    // A flag takes four bytes like an int32, with true stored as 1. Float 30.0 is IEEE 754
    // 0x41F00000, so it is stored as 00 00 F0 41.
    const Case cases[] = {
        {"flag true", [](ByteWriter& w) { w.Flag(true); }, Bytes({0x01, 0, 0, 0})},
        {"flag false", [](ByteWriter& w) { w.Flag(false); }, Bytes({0, 0, 0, 0})},
        {"int16 20", [](ByteWriter& w) { w.Int16(20); }, Bytes({0x14, 0x00})},
        {"int16 -2", [](ByteWriter& w) { w.Int16(-2); }, Bytes({0xFE, 0xFF})},
        {"int32 600", [](ByteWriter& w) { w.Int32(600); }, Bytes({0x58, 0x02, 0, 0})},
        {"int32 colour", [](ByteWriter& w) { w.Int32(0x00FFFFFF); }, Bytes({0xFF, 0xFF, 0xFF, 0})},
        {"float 30.0", [](ByteWriter& w) { w.Float32(30.0f); }, Bytes({0, 0, 0xF0, 0x41})},
        {"float 0.1", [](ByteWriter& w) { w.Float32(0.1f); }, Bytes({0xCD, 0xCC, 0xCC, 0x3D})},
    };
    for (const Case& c : cases) {
        ByteWriter w;
        c.write(w);
        EXPECT_EQ(w.Data(), c.bytes) << c.what;
    }
}

TEST(ByteCodec, StringPrefixesAndRoundTrip) {
    struct Case {
        size_t length;
        std::vector<uint8_t> prefix;
    };
    // Up to 254 characters take a one-byte length. From 255 to 65533 the prefix is FF followed by
    // a 16-bit length. Larger lengths use FF FF FF followed by a 32-bit length; for example 70000
    // = 0x00011170 is written 70 11 01 00.
    const Case cases[] = {
        {0, Bytes({0x00})},
        {3, Bytes({0x03})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {65533, Bytes({0xFF, 0xFD, 0xFF})},
        // 65534 would collide with the 16-bit character marker FF FE, so it takes the long form.
        {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'x');
        ByteWriter w;
        w.String(text);
        ASSERT_EQ(w.Data().size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(Prefix(w.Data(), c.prefix.size()), c.prefix) << c.length;

        ByteReader r(w.Data().data(), w.Data().size());
        std::string back;
        ASSERT_TRUE(r.String(back)) << c.length;
        EXPECT_EQ(back, text);
        // An offset equal to the whole size shows the reader took exactly the prefix plus the
        // characters.
        EXPECT_EQ(r.Offset(), w.Data().size());
    }
    ByteWriter w;
    w.String("*.*");
    EXPECT_EQ(w.Data(), Bytes({0x03, 0x2A, 0x2E, 0x2A}));
}

TEST(ByteCodec, ReaderStopsAtTheEnd) {
    // A flag whose value is 2 reads as true.
    const auto two = Bytes({0x02, 0, 0, 0});
    ByteReader flagReader(two.data(), two.size());
    bool flag = false;
    EXPECT_TRUE(flagReader.Flag(flag));
    EXPECT_TRUE(flag);

    // Three bytes are not an int32; the value is left alone and the reader stays failed.
    const auto three = Bytes({1, 2, 3});
    ByteReader r(three.data(), three.size());
    int32_t v = 77;
    EXPECT_FALSE(r.Int32(v));
    EXPECT_EQ(v, 77);
    int16_t s = 0;
    // Two bytes would still be left, but the reader failed on the Int32 and refuses every later
    // read.
    EXPECT_FALSE(r.Int16(s));
    EXPECT_TRUE(r.Failed());

    // A length prefix claiming 4 GiB over a few bytes fails without allocating for it.
    const auto huge = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'});
    // FF, then FF FF, escapes to the 32-bit length FF FF FF FF, and only two bytes follow it.
    ByteReader hr(huge.data(), huge.size());
    std::string text = "kept";
    EXPECT_FALSE(hr.String(text));
    EXPECT_EQ(text, "kept");

    // A string cut short inside its characters.
    const auto cut = Bytes({0x05, 'a', 'b'});
    ByteReader cr(cut.data(), cut.size());
    // The prefix promises 5 characters but only 2 follow; the target keeps its earlier value here
    // as well.
    EXPECT_FALSE(cr.String(text));
    EXPECT_EQ(text, "kept");
}

TEST(ByteCodec, ReadsSixteenBitCharacterStrings) {
    // FF FE FF, then a 1-byte count of 16-bit characters.
    const auto wide = Bytes({0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 0xE9, 0, 0x3A, 0x04});
    // A count of 3 means six bytes follow: 'a', 0xE9 and 0x043A, each low byte first.
    ByteReader r(wide.data(), wide.size());
    std::string text;
    ASSERT_TRUE(r.String(text));
    // The result keeps 0xE9 as one byte and gives '?' for 0x043A, which does not fit in one byte.
    EXPECT_EQ(text, std::string("a\xE9?"));
    EXPECT_EQ(r.Offset(), wide.size());
}

}  // namespace
}  // namespace vigilaro
