// What the forms receive from the terminals an office uses: the bytes each
// terminal sends for a key, decoded with the conventions its terminfo entry
// gives, and read through readKey, come out as the key codes of the PC keyboard.
// One row per byte string; the codes are readKey's, in hexadecimal.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "console/field_editor.h"
#include "platform/term/console.h"
#include "platform/term/input_decoder.h"

namespace {

// A terminal as the program sees it: the terminfo capabilities that decide the
// ambiguous sequences (as ncurses 6.4 describes them) and its smkx.
struct Terminal {
    std::map<std::string, std::string> terminfo;
    std::string smkx;
};

const Terminal xterm{{{"kmous", "\x1b[<"}, {"kb2", "\x1bOu"}, {"kLFT", "\x1b[1;2D"}, {"kcbt", "\x1b[Z"}},
                     "\x1b[?1h\x1b="};
const Terminal vte{{{"kmous", "\x1b[<"}, {"kb2", "\x1b[E"}, {"kLFT", "\x1b[1;2D"}, {"kcbt", "\x1b[Z"}},
                   "\x1b[?1h\x1b="};
const Terminal puttySco{{{"kmous", "\x1b[<"}, {"kb2", "\x1bOr"}, {"kcbt", "\x1b[Z"}}, "\x1b[?1h\x1b="};
const Terminal linuxConsole{{{"kmous", "\x1b[M"}, {"kb2", "\x1b[G"}, {"kcbt", "\x1b\t"}}, ""};
const Terminal tmux{{{"kmous", "\x1b[M"}, {"kLFT", "\x1b[1;2D"}, {"kcbt", "\x1b[Z"}}, "\x1b[?1h\x1b="};

struct Row {
    const char* name;
    std::string bytes;
    const char* codes;  // readKey's codes, "m1@5,10" for a release of button 1 at row 5, column 10
};

class TerminalKeyCodes : public ::testing::Test {
protected:
    void SetUp() override {
        keyboardState = KeyboardState{};
        // The pop-ups stay shut (their guards set): Alt+X and Alt+C come out as codes.
        keyboardState.calculatorOpen = true;
        keyboardState.calendarOpen = true;
        term::openMemory(80, 25);
    }
    void TearDown() override {
        term::close();
        keyboardState = KeyboardState{};
    }

    // The codes readKey gives for the bytes, fed in one read or byte by byte.
    static std::string codes(const Terminal& t, std::string_view bytes, bool byteByByte) {
        term::DecoderOptions options;
        options.conventions = term::terminalConventions(
            [&t](const char* name) {
                const auto it = t.terminfo.find(name);
                return it == t.terminfo.end() ? std::string() : it->second;
            },
            term::keypadTransmitString(t.smkx));
        options.altKeyInUse = altKeyInUse;
        term::InputDecoder decoder(options);
        std::vector<term::InputEvent> events;
        if (byteByByte)
            for (char c : bytes) decoder.feed(std::string_view(&c, 1), events);
        else
            decoder.feed(bytes, events);
        decoder.expire(events);
        term::queueInput(events);
        std::string out;
        while (term::pendingInputCount() > 0 || keyboardState.heldEventWaiting) {
            int16_t key = 0, button = 0, row = 0, column = 0;
            readKey(key, button, row, column);
            char word[32];
            if (button != 0) std::snprintf(word, sizeof word, "m%d@%d,%d", button, row, column);
            else std::snprintf(word, sizeof word, "%04x", static_cast<uint16_t>(key));
            if (!out.empty()) out += ' ';
            out += word;
        }
        return out;
    }

    void check(const Terminal& t, const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            EXPECT_EQ(codes(t, r.bytes, false), r.codes) << r.name;
            EXPECT_EQ(codes(t, r.bytes, true), r.codes) << r.name << " (byte by byte)";
        }
    }
};

// PuTTY's default function keys ("ESC [ n ~") under its default TERM=xterm, in the
// modes the program asks for: application cursor keys, numeric keypad.
TEST_F(TerminalKeyCodes, PuttyDefault) {
    check(xterm, {
        {"keypad / * - + and Enter type what is printed on them", "/*-+\r", "002f 002a 002d 002b 000d"},
        {"a date typed with the keypad slash", "1/1/25", "0031 002f 0031 002f 0032 0035"},
        {"arrows", "\x1bOD\x1bOC\x1bOA\x1bOB", "4b00 4d00 4800 5000"},
        {"ctrl+left and ctrl+right are the other mode's arrows", "\x1b[D\x1b[C", "7300 7400"},
        {"ctrl+up and ctrl+down act as up and down", "\x1b[A\x1b[B", "4800 5000"},
        {"home, end, insert, delete", "\x1b[1~\x1b[4~\x1b[2~\x1b[3~", "4700 4f00 5200 5300"},
        {"pgup, pgdn", "\x1b[5~\x1b[6~", "4900 5100"},
        {"F1, F4, F5, F10", "\x1b[11~\x1b[14~\x1b[15~\x1b[21~", "3b00 3e00 3f00 4400"},
        {"F11, F12", "\x1b[23~\x1b[24~", "8500 8600"},
        {"shift+F4 as F14", "\x1b[26~", "5700"},
        {"shift+tab", "\x1b[Z", "0f00"},
        {"backspace as DEL", "\x7f", "0008"},
        {"alt+x, alt+c, alt+e", "\x1bx\x1b" "c\x1b" "e", "2d00 2e00 00d5"},
        {"alt+F4", "\x1b\x1b[14~", "6b00"},
        // With the keypad in application mode all the same (a terminal left so):
        // "+" is "ESC O l", Enter "ESC O M", shifted "+" "ESC O m".
        {"application keypad + Enter and shifted +", "\x1bOl\x1bOM\x1bOm", "002b 000d 002d"},
        {"application keypad digits and point", "\x1bOq\x1bOw\x1bOn", "0031 0037 002e"},
    });
}

// PuTTY's "Linux" function keys: F1-F5 as the Linux console sends them.
TEST_F(TerminalKeyCodes, PuttyLinuxFunctionKeys) {
    check(xterm, {
        {"F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "3b00 3c00 3d00 3e00 3f00"},
        {"F6, F12", "\x1b[17~\x1b[24~", "4000 8600"},
        {"alt+F4", "\x1b\x1b[[D", "6b00"},
        {"keypad and ctrl+arrows as in the default mode", "/*-+\r\x1b[D", "002f 002a 002d 002b 000d 7300"},
    });
}

// PuTTY's "Xterm 216+" function keys: modifiers as xterm sends them, so that
// Ctrl+F4 is told from F4 (and Ctrl+Home read where a PuTTY sends it).
TEST_F(TerminalKeyCodes, PuttyXterm216FunctionKeys) {
    check(xterm, {
        {"F1-F4 as SS3", "\x1bOP\x1bOS", "3b00 3e00"},
        {"ctrl+F4, shift+F4, alt+F4", "\x1b[1;5S\x1b[1;2S\x1b[1;3S", "6100 5700 6b00"},
        {"ctrl+home", "\x1b[1;5H", "7700"},
        {"ctrl+left in application cursor mode", "\x1b[D", "7300"},
    });
}

// PuTTY's SCO function keys, with TERM=putty-sco and under PuTTY's default
// TERM=xterm: F1 ("ESC [ M") is the key, not the start of a mouse report.
TEST_F(TerminalKeyCodes, PuttyScoFunctionKeys) {
    const std::vector<Row> common = {
        {"F1 swallows nothing after it", "\x1b[Mabc", "3b00 0061 0062 0063"},
        {"F2, F3, F4", "\x1b[N\x1b[O\x1b[P", "3c00 3d00 3e00"},
        {"F5-F10", "\x1b[Q\x1b[R\x1b[S\x1b[T\x1b[U\x1b[V", "3f00 4000 4100 4200 4300 4400"},
        {"F11, F12", "\x1b[W\x1b[X", "8500 8600"},
        {"shift+F1, shift+F4, shift+F12", "\x1b[Y\x1b[b\x1b[j", "5400 5700 8800"},
        {"ctrl+F1, ctrl+F4, ctrl+F12", "\x1b[k\x1b[n\x1b[v", "5e00 6100 8a00"},
        {"ctrl+shift+F1, ctrl+shift+F5, ctrl+shift+F6", "\x1b[w\x1b[@\x1b[[", "5e00 6200 6300"},
        {"ctrl+shift+F9 and F12", "\x1b[^\x1b[{", "6600 8a00"},
        {"insert, home, end, pgup, pgdn", "\x1b[L\x1b[H\x1b[F\x1b[I\x1b[G", "5200 4700 4f00 4900 5100"},
        {"alt+F4", "\x1b\x1b[P", "6b00"},
        {"ctrl+left, ctrl+right", "\x1b[D\x1b[C", "7300 7400"},
        {"keypad", "/*-+\r", "002f 002a 002d 002b 000d"},
        {"ctrl+shift+F6 and then a letter", "\x1b[[x", "6300 0078"},
    };
    check(puttySco, common);
    check(xterm, common);
    check(puttySco, {{"shift+F3 (rxvt's shift+up elsewhere)", "\x1b[a", "5600"}});
}

// xterm in its default settings, the module having asked for Alt as an Escape.
TEST_F(TerminalKeyCodes, Xterm) {
    check(xterm, {
        {"keypad / * - + and Enter", "/*-+\r", "002f 002a 002d 002b 000d"},
        {"arrows, home, end", "\x1bOD\x1bOC\x1bOH\x1bOF", "4b00 4d00 4700 4f00"},
        {"ctrl+left, ctrl+right, ctrl+home", "\x1b[1;5D\x1b[1;5C\x1b[1;5H", "7300 7400 7700"},
        {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", "3b00 3c00 3d00 3e00"},
        {"ctrl+F4 apart from F4, alt+F4", "\x1b[1;5S\x1b[1;3S", "6100 6b00"},
        {"shift+F1", "\x1b[1;2P", "5400"},
        {"keypad 5 without NumLock", "\x1bOE", "4c00"},
        {"alt+x, alt+c", "\x1bx\x1b" "c", "2d00 2e00"},
        {"alt + keypad 1, 3, 0 types character 130", "\x1b[1;3F\x1b[6;3~\x1b[2;3~x", "0082 0078"},
        {"mouse release", "\x1b[<0;10;5M\x1b[<0;10;5m", "m1@5,10"},
    });
}

// GNOME Terminal and the other VTE terminals (TERM=xterm-256color or vte-256color).
TEST_F(TerminalKeyCodes, Vte) {
    check(vte, {
        {"keypad / * - + and Enter", "/*-+\r", "002f 002a 002d 002b 000d"},
        {"arrows, home, end", "\x1bOD\x1bOC\x1bOH\x1bOF", "4b00 4d00 4700 4f00"},
        {"ctrl+left, ctrl+right, ctrl+home", "\x1b[1;5D\x1b[1;5C\x1b[1;5H", "7300 7400 7700"},
        {"F1, F5, ctrl+F4", "\x1bOP\x1b[15~\x1b[1;5S", "3b00 3f00 6100"},
        {"shift+tab", "\x1b[Z", "0f00"},
        {"alt+x, alt+F4", "\x1bx\x1b[1;3S", "2d00 6b00"},
    });
}

// The Linux console: no application cursor keys (its terminfo has no smkx).
TEST_F(TerminalKeyCodes, LinuxConsole) {
    check(linuxConsole, {
        {"arrows are plain arrows", "\x1b[D\x1b[C\x1b[A\x1b[B", "4b00 4d00 4800 5000"},
        {"home, end, insert, delete, pgup, pgdn", "\x1b[1~\x1b[4~\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         "4700 4f00 5200 5300 4900 5100"},
        {"F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "3b00 3c00 3d00 3e00 3f00"},
        {"F6, F11, F12", "\x1b[17~\x1b[23~\x1b[24~", "4000 8500 8600"},
        {"shift+F3 as F13", "\x1b[25~", "5600"},
        {"shift+tab is escape tab", "\x1b\t", "0f00"},
        {"keypad 5 without NumLock", "\x1b[G", "4c00"},
        {"keypad / * - + and Enter", "/*-+\r", "002f 002a 002d 002b 000d"},
        {"alt+x, alt+c", "\x1bx\x1b" "c", "2d00 2e00"},
        {"mouse release in the X10 form", "\x1b[M \x2a\x25\x1b[M#\x2a\x25", "m1@5,10"},
    });
}

// tmux and GNU screen send the Esc key and a key typed within their escape delay
// as Alt + that key. Where the module has no use for the Alt combination it is
// the Esc key and then the key; Alt+X, Alt+C, Alt+E, Alt+F and Alt+F4 cannot be
// told apart from Esc before x, c, e, f, F4 (the README says how to shorten the
// delay).
TEST_F(TerminalKeyCodes, MultiplexerEscapeThenKey) {
    check(tmux, {
        {"esc, ctrl+y", "\x1b\x19", "001b 0019"},
        {"esc, a and esc, A", "\x1b" "a\x1b" "A", "001b 0061 001b 0041"},
        {"esc, digit", "\x1b" "1", "001b 0031"},
        {"esc, enter", "\x1b\r", "001b 000d"},
        {"esc, tab", "\x1b\t", "001b 0009"},
        {"esc, backspace", "\x1b\x7f", "001b 0008"},
        {"esc, slash and esc, minus", "\x1b/\x1b-", "001b 002f 001b 002d"},
        {"esc, accented letter", "\x1b\xC3\xA0", "001b 0085"},
        {"esc, F1 from tmux", "\x1b[1;3P", "001b 3b00"},
        {"esc, F1 from screen", "\x1b\x1bOP", "001b 3b00"},
        {"esc, delete from tmux", "\x1b[3;3~", "001b 5300"},
        {"esc, esc", "\x1b\x1b", "001b 001b"},
        {"esc, x is alt+x", "\x1bx", "2d00"},
        {"esc, c is alt+c", "\x1b" "c", "2e00"},
        {"esc, F4 from tmux is alt+F4", "\x1b[1;3S", "6b00"},
    });
}

}  // namespace
