#include "platform/term/code_page.h"

#include <array>

namespace term {

namespace {

// The upper-case conversion of code page 850 for the codes 64..237 (entry k - 64
// serves code k; the codes outside the range stay): small letters, accented or
// not, become their capitals; the rest stays. ÿ and ø have no capital here and
// stay as they are.
const unsigned char upperCaseTable[174] = {
     64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  // 64..75
     76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  // 76..87
     88,  89,  90,  91,  92,  93,  94,  95,  96,  65,  66,  67,  // 88..99
     68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  // 100..111
     80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90, 123,  // 112..123
    124, 125, 126, 127, 128, 154, 144, 182, 142, 183, 143, 128,  // 124..135
    210, 211, 212, 216, 215, 222, 142, 143, 144, 146, 146, 226,  // 136..147
    153, 227, 234, 235, 152, 153, 154, 155, 156, 157, 158, 159,  // 148..159
    181, 214, 224, 233, 165, 165, 166, 167, 168, 169, 170, 171,  // 160..171
    172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183,  // 172..183
    184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195,  // 184..195
    196, 197, 199, 199, 200, 201, 202, 203, 204, 205, 206, 207,  // 196..207
    209, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219,  // 208..219
    220, 221, 222, 223, 224, 225, 226, 227, 229, 229, 230, 231,  // 220..231
    232, 233, 234, 235, 237, 237,  // 232..237
};

}  // namespace

std::string upperCaseCp850(std::string_view text) {
    std::string upper(text);
    for (char& ch : upper) {
        const auto code = static_cast<unsigned char>(ch);
        if (code >= 64 && code <= 237) ch = static_cast<char>(upperCaseTable[code - 64]);
    }
    return upper;
}

const char32_t cp850ToUnicode[256] = {
    // 0x00-0x1F: the glyphs a DOS screen shows for control bytes.
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20-0x7E: ASCII.
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30,
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41,
    0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E,
    // 0x7F: the house glyph.
    0x2302,
    // 0x80-0xFF.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

int unicodeToCp850(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
    if (cp < 0x20 || cp == 0x7F) return static_cast<int>(cp);  // control codes pass as themselves
    // The upper half first: a few glyphs (¶, §) stand both there and among the
    // control-byte glyphs, and typed text means the printable ones.
    for (int b = 0x80; b < 256; ++b)
        if (cp850ToUnicode[b] == cp) return b;
    for (int b = 0; b < 0x20; ++b)
        if (cp850ToUnicode[b] == cp) return b;
    if (cp == cp850ToUnicode[0x7F]) return 0x7F;
    return -1;
}

std::string cp850ToUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    for (unsigned char b : in) {
        char32_t cp = cp850ToUnicode[b];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool nextUtf8(std::string_view in, size_t& at, char32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(in[at]);
    size_t len = 0;
    if (c < 0x80) {
        cp = c;
        len = 1;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        len = 2;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        len = 3;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        len = 4;
    }
    if (len == 0 || at + len > in.size()) {
        ++at;  // a stray continuation byte, or a character cut off at the end
        return false;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(in[at + k]);
        if ((cc & 0xC0) != 0x80) {
            ++at;
            return false;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    at += len;
    return true;
}

std::string utf8ToCp850(std::string_view in) {
    std::string out;
    char32_t cp = 0;
    for (size_t i = 0; i < in.size();) {
        if (!nextUtf8(in, i, cp)) continue;
        int b = unicodeToCp850(cp);
        if (b >= 0) out.push_back(static_cast<char>(b));
    }
    return out;
}

}  // namespace term
