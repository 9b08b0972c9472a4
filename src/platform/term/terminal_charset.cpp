#include "platform/term/terminal_charset.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "platform/term/code_page.h"

namespace term {

namespace {

// ASCII stand-ins for the code page 850 characters, byte by byte: the DOS glyphs
// of the control bytes, then the upper half.
constexpr std::string_view controlStandIns = " oo****oooooodd*><|!PS-|^v><L-^v";
constexpr std::string_view upperStandIns =
    "CueaaaaceeeiiiAA"    // 80-8F  Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "EaAooouuyOUoLOxf"    // 90-9F  É æ Æ ô ö ò û ù ÿ Ö Ü ø £ Ø × ƒ
    "aiounNao?R-?" "?!<>"  // A0-AF  á í ó ú ñ Ñ ª º ¿ ® ¬ ½ ¼ ¡ « »
    "###|+AAAc+|++cY+"    // B0-BF  ░ ▒ ▓ │ ┤ Á Â À © ╣ ║ ╗ ╝ ¢ ¥ ┐
    "++++-+aA+++++=+*"    // C0-CF  └ ┴ ┬ ├ ─ ┼ ã Ã ╚ ╔ ╩ ╦ ╠ ═ ╬ ¤
    "dDEEEiIII++##|I#"    // D0-DF  ð Ð Ê Ë È ı Í Î Ï ┘ ┌ █ ▄ ¦ Ì ▀
    "OsOOoOupPUUUyY-'"    // E0-EF  Ó ß Ô Ò õ Õ µ þ Þ Ú Û Ù ý Ý ¯ ´
    "-+=?PS/,o\".132# ";  // F0-FF  soft hyphen ± ‗ ¾ ¶ § ÷ ¸ ° ¨ · ¹ ³ ² ■ no-break space
static_assert(controlStandIns.size() == 32 && upperStandIns.size() == 128);

// The VT100 alternate character of a line, corner, block or arrow. Double lines
// have no alternate characters of their own and take the single ones.
char alternateLetter(char32_t ch) {
    switch (ch) {
        case 0x2500: case 0x2550: return 'q';  // ─ ═
        case 0x2502: case 0x2551: return 'x';  // │ ║
        case 0x250C: case 0x2554: return 'l';  // ┌ ╔
        case 0x2510: case 0x2557: return 'k';  // ┐ ╗
        case 0x2514: case 0x255A: return 'm';  // └ ╚
        case 0x2518: case 0x255D: return 'j';  // ┘ ╝
        case 0x251C: case 0x2560: return 't';  // ├ ╠
        case 0x2524: case 0x2563: return 'u';  // ┤ ╣
        case 0x252C: case 0x2566: return 'w';  // ┬ ╦
        case 0x2534: case 0x2569: return 'v';  // ┴ ╩
        case 0x253C: case 0x256C: return 'n';  // ┼ ╬
        case 0x2591: case 0x2592: case 0x2593: return 'a';  // ░ ▒ ▓: the checkerboard
        case 0x2588: case 0x2584: case 0x2580: case 0x25A0: return '0';  // █ ▄ ▀ ■: the block
        case 0x25BA: case 0x2192: return '+';  // ► →
        case 0x25C4: case 0x2190: return ',';  // ◄ ←
        case 0x25B2: case 0x2191: return '-';  // ▲ ↑
        case 0x25BC: case 0x2193: return '.';  // ▼ ↓
        case 0x2666: return '`';  // ♦
        case 0x00B0: return 'f';  // °
        case 0x00B1: return 'g';  // ±
        case 0x00B7: case 0x2022: return '~';  // · •
        case 0x00A3: return '}';  // £
        default: return 0;
    }
}

}  // namespace

TerminalCharset utf8Charset() { return TerminalCharset{}; }

TerminalCharset latin1Charset() {
    TerminalCharset c;
    c.utf8 = false;
    for (size_t k = 0; k < c.upperHalf.size(); ++k) c.upperHalf[k] = static_cast<char32_t>(0x80 + k);
    return c;
}

TerminalCharset asciiCharset() {
    TerminalCharset c;
    c.utf8 = false;
    return c;
}

TerminalCharset localeCharset() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0) return utf8Charset();
    TerminalCharset c = asciiCharset();
    if (MB_CUR_MAX != 1) return c;
    // glibc's wide characters are Unicode code points in every locale.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        wchar_t wc = 0;
        std::mbstate_t state{};
        if (std::mbrtowc(&wc, &byte, 1, &state) == 1 && wc >= 0x80) c.upperHalf[b - 0x80] = static_cast<char32_t>(wc);
    }
    return c;
}

int charsetByte(const TerminalCharset& charset, char32_t ch) {
    if (ch < 0x80) return static_cast<int>(ch);
    if (charset.utf8 || ch == 0) return -1;
    for (size_t k = 0; k < charset.upperHalf.size(); ++k)
        if (charset.upperHalf[k] == ch) return static_cast<int>(0x80 + k);
    return -1;
}

bool charsetHas(const TerminalCharset& charset, char32_t ch) { return charset.utf8 || charsetByte(charset, ch) >= 0; }

char asciiStandIn(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
    const int b = unicodeToCp850(ch);
    if (b >= 0x80) return upperStandIns[static_cast<size_t>(b - 0x80)];
    if (b >= 0 && b < 0x20) return controlStandIns[static_cast<size_t>(b)];
    if (b == 0x7F) return '^';  // ⌂
    return '?';
}

TerminalGlyph terminalGlyph(const TerminalCharset& charset, uint8_t cp850) {
    const char32_t ch = cp850ToUnicode[cp850];
    if (charsetHas(charset, ch)) return {ch, false};
    if (const char letter = alternateLetter(ch)) return {static_cast<char32_t>(letter), true};
    return {static_cast<char32_t>(asciiStandIn(ch)), false};
}

std::string utf8ToCharset(const TerminalCharset& charset, std::string_view utf8) {
    if (charset.utf8) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    char32_t ch = 0;
    for (size_t at = 0; at < utf8.size();) {
        if (!nextUtf8(utf8, at, ch)) continue;
        const int b = charsetByte(charset, ch);
        out.push_back(b >= 0 ? static_cast<char>(b) : asciiStandIn(ch));
    }
    return out;
}

}  // namespace term
