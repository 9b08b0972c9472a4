// Code page 850 against Unicode: the upper half byte by byte against the code
// points of the published code page, written out here rather than taken from the
// table under test, and every byte through UTF-8 and back.
#include "platform/term/code_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Code points of bytes 0x80 to 0xFF in IBM code page 850.
const char32_t upperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0-B7
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8-CF
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0-D7
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8-DF
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0-E7
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8-EF
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0-F7
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// UTF-8 of one code point, written out here so the check does not go through the
// converter under test.
std::string utf8Of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string hex(int byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return buf;
}

TEST(CodePage, UpperHalfIsCodePage850) {
    for (int b = 0x80; b < 0x100; ++b) {
        const char32_t expected = upperHalf[b - 0x80];
        EXPECT_EQ(term::cp850ToUnicode[b], expected) << hex(b);
        EXPECT_EQ(term::cp850ToUtf8(std::string(1, static_cast<char>(b))), utf8Of(expected)) << hex(b);
        EXPECT_EQ(term::unicodeToCp850(expected), b) << hex(b);
        EXPECT_EQ(term::utf8ToCp850(utf8Of(expected)), std::string(1, static_cast<char>(b))) << hex(b);
    }
}

TEST(CodePage, LowerHalfIsAsciiWithTheScreenGlyphsForControlBytes) {
    for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(term::cp850ToUnicode[b], static_cast<char32_t>(b)) << hex(b);
    struct Case {
        int byte;
        char32_t shown;
    };
    const Case cases[] = {
        {0x00, 0x0020}, {0x01, 0x263A}, {0x07, 0x2022}, {0x0D, 0x266A}, {0x10, 0x25BA}, {0x11, 0x25C4},
        {0x14, 0x00B6}, {0x15, 0x00A7}, {0x18, 0x2191}, {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x7F, 0x2302},
    };
    for (const Case& c : cases) EXPECT_EQ(term::cp850ToUnicode[c.byte], c.shown) << hex(c.byte);
    EXPECT_EQ(term::unicodeToCp850(0x20AC), -1);  // the euro sign is not in code page 850
    EXPECT_EQ(term::utf8ToCp850("a\xE2\x82\xAC" "b"), "ab");
}

// Every byte comes back from its UTF-8 but three: byte 0 shows as a blank, and
// the glyphs of 0x14 and 0x15 (pilcrow, section sign) are also the printable
// bytes 0xF4 and 0xF5, which typed text means.
TEST(CodePage, EveryByteComesBackThroughUtf8) {
    std::string all;
    for (int b = 0; b < 0x100; ++b) all += static_cast<char>(b);
    std::string expected = all;
    expected[0x00] = ' ';
    expected[0x14] = static_cast<char>(0xF4);
    expected[0x15] = static_cast<char>(0xF5);
    const std::string back = term::utf8ToCp850(term::cp850ToUtf8(all));
    ASSERT_EQ(back.size(), 256u);
    for (int b = 0; b < 0x100; ++b) EXPECT_EQ(hex(static_cast<unsigned char>(back[b])), hex(static_cast<unsigned char>(expected[b]))) << "byte " << hex(b);
}

}  // namespace
