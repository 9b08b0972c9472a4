// zelutil keys: shows the code that the keyboard layer (readKey) gives for every key
// and mouse release, so that an operator can check what a terminal sends before
// relying on a key in the forms. Esc twice in a row ends it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "console/field_editor.h"
#include "platform/os/os.h"
#include "platform/term/console.h"
#include "tools/zelutil/commands.h"

namespace {

// Help goes to stdout with status 0; the same text goes to stderr after a bad argument.
void usage(std::FILE* out) {
    std::fputs(
        "usage: zelutil keys\n"
        "\n"
        "Shows, for every key pressed, the code the forms receive (hexadecimal, e.g.\n"
        "7300 for Ctrl+Left, 2d00 for Alt+X) and, for a mouse click, the button, row and\n"
        "column. A line of box and accented characters shows whether the terminal's font\n"
        "has them. Press Esc twice in a row to end.\n",
        out);
}

constexpr const char* functionKeyNames[10] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
// Indexed by scan code minus 0x10. The zeros fill the scan codes between letter rows, so 0x10 is
// 'q', 0x1E is 'a' and 0x2C is 'z'.
constexpr char letterOfScan[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";  // scan codes 0x10..0x32

// A readable name for the keys an operator is likely to try; empty when none.
std::string keyName(int16_t key) {
    // Widened through uint16_t so codes with the top bit set, such as 0x8500, compare as positive.
    const int k = static_cast<uint16_t>(key);
    if (k == 0) return {};
    if (k < 256) {
        switch (k) {
            case 8: return "Backspace";
            case 9: return "Tab";
            case 13: return "Enter";
            case 27: return "Esc";
            case 32: return "Space";
            default: break;
        }
        // Codes 1 to 26 not named above are Ctrl with a letter, e.g. 3 gives "Ctrl+C". Codes 28 to
        // 31 stay unnamed.
        if (k < 27) return std::string("Ctrl+") + static_cast<char>('A' + k - 1);
        if (k < 32) return {};
        return std::string("'") + static_cast<char>(k) + "'";
    }
    // From here the key sits in the high byte as a scan code. Each band holds ten function keys
    // starting at its first code: 0x5E00 gives scan 0x5E, the Ctrl band, index 0, "Ctrl+F1";
    // 0x4400 gives 0x44 - 0x3B = 9, "F10". A nonzero low byte keeps a code out of the bands.
    const int scan = k >> 8;
    struct Band {
        int first;
        const char* prefix;
    };
    static constexpr Band bands[] = {{0x3B, ""}, {0x54, "Shift+"}, {0x5E, "Ctrl+"}, {0x68, "Alt+"}};
    for (const Band& b : bands)
        if (scan >= b.first && scan < b.first + 10 && (k & 0xFF) == 0)
            return std::string(b.prefix) + functionKeyNames[scan - b.first];
    // Keys outside the four bands of ten are named one by one.
    switch (k) {
        case 0x8500: return "F11";
        case 0x8600: return "F12";
        case 0x8700: return "Shift+F11";
        case 0x8800: return "Shift+F12";
        case 0x8900: return "Ctrl+F11";
        case 0x8A00: return "Ctrl+F12";
        case 0x8B00: return "Alt+F11";
        case 0x8C00: return "Alt+F12";
        case 0x0F00: return "Shift+Tab";
        case 0x0E00: return "Alt+Backspace";
        case 0x1C00: return "Alt+Enter";
        case 0x4700: return "Home";
        case 0x4800: return "Up";
        case 0x4900: return "PgUp";
        case 0x4B00: return "Left";
        case 0x4C00: return "keypad 5";
        case 0x4D00: return "Right";
        case 0x4F00: return "End";
        case 0x5000: return "Down";
        case 0x5100: return "PgDn";
        case 0x5200: return "Insert";
        case 0x5300: return "Delete";
        case 0x7300: return "Ctrl+Left";
        case 0x7400: return "Ctrl+Right";
        case 0x7700: return "Ctrl+Home";
        case 0x8200: return "Alt+-";
        case 0x8300: return "Alt+=";
        default: break;
    }
    // Scans 0x78 to 0x80 are Alt+1 to Alt+9 and 0x81 is Alt+0; e.g. 0x7A00 gives "Alt+3".
    if ((k & 0xFF) == 0 && scan >= 0x78 && scan <= 0x81)
        return std::string("Alt+") + static_cast<char>(scan == 0x81 ? '0' : '1' + scan - 0x78);
    // Alt with a letter through the table, uppercased: 0x2D00 gives index 0x1D, 'x', "Alt+X", as
    // in the usage text. Scans that fall in the table's zero gaps stay unnamed.
    if ((k & 0xFF) == 0 && scan >= 0x10 && scan <= 0x32 && letterOfScan[scan - 0x10])
        return std::string("Alt+") + static_cast<char>(letterOfScan[scan - 0x10] - 'a' + 'A');
    return {};
}

// State across key presses. lines holds at most the 200 newest entries, count numbers every key or
// click shown, and escOnce is set only right after a lone Esc.
struct KeysScreen {
    std::deque<std::string> lines;  // code page 850
    int count = 0;
    bool escOnce = false;
};

// The attribute is set before moving and writing, so the text takes it.
void writeAt(int row, int column, uint8_t attr, const std::string& cp850) {
    term::setTextAttribute(attr);
    term::setCursorPosition(row, column);
    term::writeText(cp850);
}

// Redraws the whole screen on every event. The log starts at row 5 and fills to row h, one row
// fewer while the "Esc again" line holds row h. With h = 25 that leaves 21 rows, so with 30 lines
// skip is 9 and entries 9 to 29 are shown.
void draw(const KeysScreen& s) {
    const int w = term::width(), h = term::height();
    term::setTextAttribute(0x07);
    term::clearScreen();
    std::string title = " zelutil keys: the code of every key and mouse click. Esc twice ends.";
    // Padded or cut to exactly the screen width, so the title bar spans the top row.
    title.resize(static_cast<size_t>(w), ' ');
    writeAt(1, 1, 0x1E, title);
    char size[96];
    std::snprintf(size, sizeof size, "Screen %d x %d   mouse: %s", w, h, term::hasMouse() ? "yes" : "no");
    writeAt(2, 2, 0x07, size);
    // "Font: ╔═╗║╚╝ ┌─┐│└┘ ░▒▓█ ÀÉÈÇÑ àéèçñ ·"
    writeAt(3, 2, 0x07,
            "Font: \xC9\xCD\xBB\xBA\xC8\xBC \xDA\xC4\xBF\xB3\xC0\xD9 \xB0\xB1\xB2\xDB "
            "\xB7\x90\xD4\x80\xA5 \x85\x82\x8A\x87\xA4");
    const int first = 5;
    const int room = h - first + 1 - (s.escOnce ? 1 : 0);
    const int skip = std::max(0, static_cast<int>(s.lines.size()) - room);
    int row = first;
    for (size_t i = static_cast<size_t>(skip); i < s.lines.size() && row <= h; ++i) writeAt(row++, 2, 0x07, s.lines[i]);
    if (s.escOnce) writeAt(h, 2, 0x0F, "Esc again to end.");
    // The cursor is parked in the bottom-right corner, out of the way of the log.
    term::setCursorPosition(h, w);
}

}  // namespace

// The command takes no arguments. Any argument other than --help or -h ends it with status 2, and
// a terminal that cannot be opened ends it with status 1 after a message matched to the problem.
int zelutilKeys(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        std::fprintf(stderr, "zelutil keys: unexpected argument '%s'\n", argv[i]);
        usage(stderr);
        return 2;
    }
    term::TerminalProblem problem = term::TerminalProblem::none;
    if (!term::openTerminal(&problem)) {
        const std::string type = os::getEnv("TERM");
        switch (problem) {
        case term::TerminalProblem::noType:
            std::fputs("zelutil keys: TERM is not set; set it to the terminal's type (for example "
                       "TERM=xterm-256color)\n",
                       stderr);
            break;
        case term::TerminalProblem::unknownType:
            std::fprintf(stderr,
                         "zelutil keys: the terminal type TERM=%s is unknown here (terminfo has no entry for it); "
                         "set TERM to a type this system knows (for example TERM=xterm-256color)\n",
                         type.c_str());
            break;
        case term::TerminalProblem::noCursorMotion:
            std::fprintf(stderr,
                         "zelutil keys: this terminal (TERM=%s) cannot place the cursor; run it in a terminal "
                         "emulator such as xterm\n",
                         type.c_str());
            break;
        default:
            std::fputs("zelutil keys: there is no terminal here (none on /dev/tty, and standard input or output "
                       "is not one); run it in a terminal window\n",
                       stderr);
        }
        return 1;
    }
    term::setCursorVisible(false);
    KeysScreen screen;
    for (;;) {
        draw(screen);
        // The calculator and calendar pop-ups stay shut: here Alt+X and Alt+C are
        // keys to look at like any other.
        keyboardState.calculatorOpen = true;
        keyboardState.calendarOpen = true;
        int16_t key = 0, button = 0, row = 0, column = 0;
        readKey(key, button, row, column);
        // A read that gives neither key nor button is neither numbered nor listed, and the loop
        // simply redraws.
        if (key == 0 && button == 0) continue;
        char line[160];
        ++screen.count;
        if (button != 0) {
            std::snprintf(line, sizeof line, "%4d  mouse button %d at row %d column %d", screen.count, button, row,
                          column);
        } else {
            std::snprintf(line, sizeof line, "%4d  key %04x  %s", screen.count, static_cast<uint16_t>(key),
                          keyName(key).c_str());
        }
        screen.lines.push_back(line);
        // The oldest entry is dropped, so the deque never grows past 200.
        if (screen.lines.size() > 200) screen.lines.pop_front();
        // Only two consecutive Esc presses end the loop, and the second is listed before it does.
        // Any other key, or any mouse click, clears the pending Esc.
        if (key == 27 && button == 0) {
            if (screen.escOnce) break;
            screen.escOnce = true;
        } else {
            screen.escOnce = false;
        }
    }
    // The pop-ups are let open again and the terminal is restored before returning.
    keyboardState.calculatorOpen = false;
    keyboardState.calendarOpen = false;
    term::close();
    return 0;
}
