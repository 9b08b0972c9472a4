// The terminal's character set, as the locale (LC_CTYPE) names it, and how the
// system's code page 850 text is shown in it. A UTF-8 terminal shows every
// character as it is. A one-byte terminal (Latin-1, or plain ASCII in the "C"
// locale) shows what its set holds; lines, corners and arrows it lacks are drawn
// with the terminal's alternate character set (the VT100 line-drawing letters that
// terminfo's acsc maps), and the rest gets an ASCII stand-in (a letter without its
// accent), so that every cell stays one column wide.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

struct TerminalCharset {
    bool utf8 = true;
    // A one-byte set: the character of each byte 0x80-0xFF, 0 where the set has
    // none (all of them for ASCII). Bytes below 0x80 are ASCII.
    std::array<char32_t, 128> upperHalf{};
};

TerminalCharset utf8Charset();
TerminalCharset latin1Charset();
TerminalCharset asciiCharset();
// The set of the LC_CTYPE locale in force. A multi-byte set other than UTF-8 is
// taken as ASCII, which every terminal shows.
TerminalCharset localeCharset();

// The byte of a character in a one-byte set (the character itself for ASCII and in
// UTF-8 below 0x80); -1 when the set lacks it.
int charsetByte(const TerminalCharset& charset, char32_t ch);
bool charsetHas(const TerminalCharset& charset, char32_t ch);

// How the terminal shows one code page 850 character.
struct TerminalGlyph {
    char32_t ch = ' ';
    // ch is the letter of a VT100 alternate character ('q' a horizontal line);
    // the terminal library draws it through acsc, or with its own ASCII stand-in
    // where the terminal has no such character.
    bool alternate = false;
};
TerminalGlyph terminalGlyph(const TerminalCharset& charset, uint8_t cp850);

// One ASCII character that stands for a character: the letter without its accent,
// '-', '|' and '+' for lines and corners; '?' when nothing fits.
char asciiStandIn(char32_t ch);

// UTF-8 text in the set's own bytes: a UTF-8 set takes it as it is; in a one-byte
// set characters it lacks become their ASCII stand-ins and malformed bytes are
// dropped.
std::string utf8ToCharset(const TerminalCharset& charset, std::string_view utf8);

}  // namespace term
