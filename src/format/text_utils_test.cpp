/*
 * Tests the helpers for filled-text checks, centering, zero padding, packing two decimal digits
 * per byte and back, and date text from packed bytes. It also covers the length-suffixed text
 * stack and accent folding with and without the plain table. The tests that use textUtilsState
 * reset it first, and the folding tests switch foldAccents off again when they finish. FixedYear
 * overrides the os clock, so the near-year window of packedDateText is computed from a known year.
 */
#include "format/text_utils.h"

#include "platform/os/os.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::cp850;

namespace {

// Builds a byte string from integers, so packed values above 127 can be written as plain numbers.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Fixes "today" for the packed-date tests and restores the real clock after.
class FixedYear {
public:
    // The override is given a pointer to the member, so the guard must stay alive for every call
    // that reads the clock. Here it lives for the whole date test.
    explicit FixedYear(int year) {
        fixed_.year = year;
        fixed_.month = 6;
        fixed_.day = 15;
        os::setClockOverride(&fixed_);
    }
    ~FixedYear() { os::setClockOverride(nullptr); }

private:
    os::LocalDateTime fixed_;
};

// A code passed as a negative signed char, such as 0x85 through char, is turned back into that
// byte. A code above 255, such as 0x161, matches no byte.
TEST(TextUtils, IsAllChar) {
    struct Case { std::string text; int16_t code; bool expected; };
    const std::vector<Case> cases = {
        {"", ' ', true},
        {"   ", ' ', true},
        {"  x", ' ', false},
        {"x  ", ' ', false},
        {"000", '0', true},
        {"\x85\x85", 0x85, true},
        {"\x85\x85", static_cast<int16_t>(static_cast<signed char>('\x85')), true},
        {"aa", 'A', false},
        {"a", 0x161, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAllChar(c.text, c.code), c.expected) << "'" << c.text << "' " << c.code;
}

// The offset is (width - length) / 2, truncated toward zero: (10 - 13) / 2 = -1 and (1 - 16) / 2 =
// -7. A 70000-character text with width 0 is clamped to INT16_MIN.
TEST(TextUtils, CenterOffset) {
    EXPECT_EQ(centerOffset("1234567890123", 10), -1);
    EXPECT_EQ(centerOffset("abc", 10), 3);
    EXPECT_EQ(centerOffset("abcd", 10), 3);
    EXPECT_EQ(centerOffset("", 96), 48);
    EXPECT_EQ(centerOffset("abcdefghijklmnop", 1), -7);  // truncated toward zero
    EXPECT_EQ(centerOffset(std::string(70000, 'x'), 0), -32768);
}

// Only the last width digits are kept and the sign is dropped, so 2024 in width 2 gives "24". 1e20
// has 21 digits, and its last three are "000".
TEST(TextUtils, ZeroPad) {
    struct Case { double number; int16_t width; std::string expected; };
    const std::vector<Case> cases = {
        {7, 2, "07"},     {2024, 2, "24"},  {-5, 3, "005"},  {0, 4, "0000"},
        {2024, 4, "2024"}, {12345, 8, "00012345"}, {1, 0, ""}, {1, -3, ""},
        {1e20, 3, "000"},
    };
    for (const auto& c : cases) EXPECT_EQ(zeroPad(c.number, c.width), c.expected) << c.number << " in " << c.width;
}

// Each digit pair a,b becomes 128 + 10a + b, so "20240315" packs to 148, 152, 131, 143. Text is
// right-aligned by its blanks: " 12" and "12 " both become "012", which packs as (0,1),(2,0) into
// 129, 148. An odd count pairs its last digit with a 0, and non-digits count as 0.
TEST(TextUtils, PackDigits) {
    struct Case { std::string digits; std::string packed; };
    const std::vector<Case> cases = {
        {"", ""},
        {"20240315", bytes({148, 152, 131, 143})},
        {" 12", bytes({129, 148})},
        {"1 2", bytes({138, 148})},
        {"12 ", bytes({129, 148})},
        {"A1", bytes({129})},
        {"   ", bytes({128, 128})},
        {"123", bytes({128 + 12, 128 + 30})},
        {"99", bytes({227})},
    };
    for (const auto& c : cases) EXPECT_EQ(packDigits(c.digits), c.packed) << "'" << c.digits << "'";
}

// The top bit is cleared and the remainder modulo 100 is written as two digits, so 255 becomes 127
// and then "27".
TEST(TextUtils, UnpackDigits) {
    EXPECT_EQ(unpackDigits(bytes({148, 152, 131, 143})), "20240315");
    EXPECT_EQ(unpackDigits(bytes({140, 158})), "1230");
    EXPECT_EQ(unpackDigits(""), "");
    EXPECT_EQ(unpackDigits(bytes({128})), "00");
    EXPECT_EQ(unpackDigits(bytes({5})), "05");    // top bit already clear
    EXPECT_EQ(unpackDigits(bytes({255})), "27");  // 127: its last two digits
}

// Inputs of equal length keep their numeric order after packing, because each byte grows with its
// digit pair.
TEST(TextUtils, CompactNumbersCompareInNumericOrder) {
    const std::vector<std::string> ascending = {"0000", "0001", "0009", "0010", "0999", "1000", "9999"};
    for (size_t i = 1; i < ascending.size(); ++i)
        EXPECT_LT(packDigits(ascending[i - 1]), packDigits(ascending[i])) << ascending[i];
}

// The last byte is the day, the one before it is the month, and the rest is the year. With 2024
// fixed, years 1974 to 2073 are shown with two digits and others with four. A day and month both
// zero give an empty result.
TEST(TextUtils, PackedDateText) {
    FixedYear during(2024);
    struct Case { std::string packed; std::string expected; };
    const std::vector<Case> cases = {
        {bytes({148, 152, 131, 143}), "150324"},
        {bytes({147, 128, 129, 130}), "02011900"},
        {bytes({147, 202, 129, 130}), "020174"},    // 2024 - 50: still near
        {bytes({147, 201, 129, 130}), "02011973"},  // one more year back: far
        {bytes({148, 201, 129, 130}), "020173"},    // 2024 + 49
        {bytes({148, 202, 129, 130}), "02012074"},
        {bytes({148, 152, 128, 128}), ""},
        {bytes({128, 128, 128, 128}), ""},
        {bytes({152, 131, 143}), "15030024"},    // a one-byte year is always far
        {bytes({131, 143}), "15030000"},
        {"", ""},
        {bytes({128 + 5}), "05000005"},  // one byte: it is also the year
    };
    for (const auto& c : cases) EXPECT_EQ(packedDateText(c.packed), c.expected) << unpackDigits(c.packed);
}

// Each item is followed by its length as two little-endian bytes, so an empty push still adds
// "\0\0". Popping an empty stack returns an empty string.
TEST(TextUtils, TextStackIsLastInFirstOut) {
    textUtilsState = TextUtilsState{};
    pushText("A");
    pushText("BC");
    pushText("");
    EXPECT_EQ(textUtilsState.textStack, std::string("A\x01\x00" "BC\x02\x00" "\x00\x00", 9));
    EXPECT_EQ(popText(), "");
    EXPECT_EQ(popText(), "BC");
    EXPECT_EQ(popText(), "A");
    EXPECT_EQ(popText(), "");
    EXPECT_TRUE(textUtilsState.textStack.empty());
}

// The 40000-character item is cut to 32767 characters. The item below it still pops intact.
TEST(TextUtils, TextStackKeepsLongAndBinaryItems) {
    textUtilsState = TextUtilsState{};
    const std::string binary("\x00\x01\xFF,\x02", 5);
    const std::string longer(300, 'z');
    pushText(binary);
    pushText(longer);
    EXPECT_EQ(popText(), longer);
    EXPECT_EQ(popText(), binary);
    // Beyond the 16-bit length word an item is cut instead of corrupting the stack.
    pushText("keep");
    pushText(std::string(40000, 'q'));
    EXPECT_EQ(popText(), std::string(32767, 'q'));
    EXPECT_EQ(popText(), "keep");
}

// A stack shorter than the two-byte length is cleared. A length that claims more than the stack
// holds gives back whatever bytes are there.
TEST(TextUtils, PopOfADamagedStackStaysInside) {
    textUtilsState = TextUtilsState{};
    textUtilsState.textStack = "x";
    EXPECT_EQ(popText(), "");
    EXPECT_TRUE(textUtilsState.textStack.empty());
    textUtilsState.textStack = std::string("ab\x10\x00", 4);  // claims 16 bytes, holds 2
    EXPECT_EQ(popText(), "ab");
    EXPECT_TRUE(textUtilsState.textStack.empty());
}

// With folding off, the code page's upper-case conversion is applied. With it on, each code from
// 64 to 237 becomes a bare capital or a blank, and other codes are left unchanged.
TEST(TextUtils, FoldTextBothTables) {
    struct Case { std::string text; std::string upper; std::string plain; };
    const std::vector<Case> cases = {
        {cp850("Çà#1"), cp850("ÇÀ#1"), "CA#1"},
        {cp850("ª"), cp850("ª"), "A"},
        {"abcxyz", "ABCXYZ", "ABCXYZ"},
        {"@[\\]^_`{|}~", "@[\\]^_`{|}~", "           "},
        {cp850("ñÑüÜéÉ"), cp850("ÑÑÜÜÉÉ"), "NNUUEE"},
        {cp850("ÿø"), cp850("ÿø"), "YO"},
        {cp850("ıß"), cp850("ıß"), "ES"},
        {cp850("µ"), cp850("µ"), " "},
        {std::string("\x00\x1f 09\xEE\xFF", 7), std::string("\x00\x1f 09\xEE\xFF", 7), std::string("\x00\x1f 09\xEE\xFF", 7)},
    };
    for (const auto& c : cases) {
        textUtilsState.foldAccents = false;
        EXPECT_EQ(foldText(c.text), c.upper) << c.text;
        textUtilsState.foldAccents = true;
        EXPECT_EQ(foldText(c.text), c.plain) << c.text;
    }
    textUtilsState.foldAccents = false;
}

// All 256 single-byte texts are checked, and folding a second time must give the same result as
// folding once.
TEST(TextUtils, FoldTablesAsAWhole) {
    // The plain table yields only capitals and blanks; the upper table changes
    // exactly 54 codes, and folding is idempotent for both.
    int upperChanges = 0;
    for (int code = 0; code < 256; ++code) {
        const std::string one(1, static_cast<char>(code));
        textUtilsState.foldAccents = true;
        const std::string plain = foldText(one);
        if (code >= 64 && code <= 237) {
            const auto p = static_cast<unsigned char>(plain[0]);
            EXPECT_TRUE(p == ' ' || (p >= 'A' && p <= 'Z')) << code;
        } else {
            EXPECT_EQ(plain, one) << code;
        }
        EXPECT_EQ(foldText(plain), plain) << code;
        textUtilsState.foldAccents = false;
        const std::string upper = foldText(one);
        if (upper != one) ++upperChanges;
        EXPECT_EQ(foldText(upper), upper) << code;
    }
    EXPECT_EQ(upperChanges, 54);
}

}  // namespace
