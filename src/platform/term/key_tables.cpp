/*
 * Maps the byte strings terminals send to PC keyboard keys through constant tables and small
 * lookups: letters and digits to the scan codes Alt combinations report and back, "ESC [ n ~"
 * numbers, CSI and SS3 final letters, PuTTY's SCO finals, and xterm modifier parameters to a
 * control-key state. Each function is a pure lookup that returns 0 for input it does not know, so
 * the decoder can try one table after another. altScanCode and characterOfAltScanCode both walk
 * letterScan, which keeps the two directions in step.
 */
#include "platform/term/key_tables.h"

#include <string_view>

#include "platform/term/console.h"

namespace term::keys {

namespace {

// Scan codes of the letters a..z on a PC keyboard.
constexpr uint8_t letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// One row of tildeTable; `shifted` marks the rxvt numbers that stand for a function key with
// Shift, e.g. 25 for Shift+F3.
struct TildeEntry {
    int number;
    uint8_t key;
    bool shifted;
};

// xterm, VT220, the Linux console and rxvt number their editing and function keys
// the same way up to F12. rxvt goes on with the shifted function keys (its F13 is
// Shift+F3, since Shift+F1 and Shift+F2 are F11 and F12 there).
constexpr TildeEntry tildeTable[] = {
    {1, home, false},  {2, insert, false}, {3, del, false},    {4, end, false},    {5, pgUp, false},
    {6, pgDn, false},  {7, home, false},   {8, end, false},    {11, f1, false},    {12, f2, false},
    {13, f3, false},   {14, f4, false},    {15, f5, false},    {17, f6, false},    {18, f7, false},
    {19, f8, false},   {20, f9, false},    {21, f10, false},   {23, f11, false},   {24, f12, false},
    {25, f3, true},    {26, f4, true},     {28, f5, true},     {29, f6, true},     {31, f7, true},
    {32, f8, true},    {33, f9, true},     {34, f10, true},
};

}  // namespace

// Both cases give one scan code: 'k' - 'a' = 10 picks letterScan[10] = 0x25. '1'..'9' count up
// from 0x78 ('9' is 0x80), and '0' follows at 0x81, as on the keyboard's top row.
uint8_t altScanCode(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return letterScan[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return letterScan[ch - 'A'];
    if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x78 + (ch - '1'));
    if (ch == '0') return 0x81;
    return 0;
}

// A linear search over tableTable's rows in which the first matching number wins; *shifted is
// written only on a hit with a non-null pointer and is left as it was on a miss.
uint8_t tildeKey(int n, bool* shifted) {
    for (const TildeEntry& e : tildeTable)
        if (e.number == n) {
            if (shifted) *shifted = e.shifted;
            return e.key;
        }
    return 0;
}

uint8_t csiLetterKey(uint8_t final) {
    switch (final) {
        case 'A': return up;
        case 'B': return down;
        case 'C': return right;
        case 'D': return left;
        case 'E': return keypad5;  // xterm's "begin", keypad 5 without NumLock
        case 'G': return keypad5;  // the Linux console and PuTTY
        case 'F': return end;
        case 'H': return home;
        case 'P': return f1;
        case 'Q': return f2;
        case 'R': return f3;
        case 'S': return f4;
        default: return 0;
    }
}

// The 48 finals form four bands of twelve: at % 12 picks the function key and at / 12 the
// modifiers. 'k' sits at 24, so band 2 (Ctrl) and key 0, giving Ctrl+F1. *state is left as it was
// when the final is not found.
uint8_t scoFunctionKey(uint8_t final, uint32_t* state) {
    static constexpr std::string_view finals = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
    static constexpr uint8_t functionKeys[12] = {f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12};
    static constexpr uint32_t bands[4] = {0, shiftPressed, leftCtrlPressed, leftCtrlPressed | shiftPressed};
    const size_t at = finals.find(static_cast<char>(final));
    if (at == std::string_view::npos) return 0;
    if (state) *state = bands[at / 12];
    return functionKeys[at % 12];
}

uint8_t ss3Key(uint8_t final) {
    switch (final) {
        case 'A': return up;
        case 'B': return down;
        case 'C': return right;
        case 'D': return left;
        case 'E': return keypad5;
        case 'F': return end;
        case 'H': return home;
        case 'P': return f1;
        case 'Q': return f2;
        case 'R': return f3;
        case 'S': return f4;
        default: return 0;
    }
}

// 'p'..'y' type '0'..'9', and digitScan gives the key each digit shares without NumLock: 'w' is
// '7' and Home. Enter and the operators keep scan 0; an unknown final leaves both results 0.
uint8_t ss3Character(uint8_t final, uint8_t* keypadScan) {
    static constexpr uint8_t digitScan[10] = {insert, end, down, pgDn, left, keypad5, right, home, up, pgUp};
    uint8_t scan = 0, ch = 0;
    if (final >= 'p' && final <= 'y') {
        ch = static_cast<uint8_t>('0' + (final - 'p'));
        scan = digitScan[final - 'p'];
    } else {
        switch (final) {
            case 'M': ch = 13; break;
            case 'j': ch = '*'; break;
            case 'k': ch = '+'; break;
            case 'l': ch = '+'; break;
            case 'm': ch = '-'; break;
            case 'n': ch = '.'; scan = del; break;
            case 'o': ch = '/'; break;
            case 'X': ch = '='; break;
            default: break;
        }
    }
    if (keypadScan) *keypadScan = scan;
    return ch;
}

// Turns a scan code back into its key, the reverse of altScanCode: 0x78..0x80 become '1'..'9'. It
// also knows Alt+minus and Alt+equals.
uint8_t characterOfAltScanCode(uint8_t scan, bool shifted) {
    for (int k = 0; k < 26; ++k)
        if (letterScan[k] == scan) return static_cast<uint8_t>((shifted ? 'A' : 'a') + k);
    if (scan >= 0x78 && scan <= 0x80) return static_cast<uint8_t>('1' + (scan - 0x78));
    if (scan == 0x81) return '0';
    if (scan == altMinus) return '-';
    if (scan == altEquals) return '=';
    return 0;
}

// The parameter is 1 + a bit mask, so anything below 2 means no modifier. For 7 the bits are 6,
// Alt and Ctrl. Meta (bit 8) folds into left Alt, and only left-hand flags are ever set.
uint32_t modifierState(int parameter) {
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    uint32_t state = 0;
    if (bits & 1) state |= shiftPressed;
    if (bits & (2 | 8)) state |= leftAltPressed;
    if (bits & 4) state |= leftCtrlPressed;
    return state;
}

}  // namespace term::keys
