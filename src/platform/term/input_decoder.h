// Turns the bytes a terminal sends into the console's input events: characters in
// code page 850, extended keys as BIOS scan codes with the control-key state of
// their modifiers, and mouse button releases.
//
// The decoder keeps what it cannot decide yet (an Escape that may start a sequence
// or be an Alt prefix, a sequence or character cut between two reads, a paste in
// progress). The caller waits at most waitMs() for more bytes and calls expire()
// when none came: a lone Escape is then the Esc key. Nothing here touches the
// terminal, so the whole of it is tested with byte strings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/term/console.h"
#include "platform/term/terminal_charset.h"

namespace term {

// What the terminal's own description (terminfo) and the modes the program asked
// for say about the few byte strings that mean different keys in different
// terminals. Everything else is decoded the same for every terminal. A
// default-constructed one reads them as a terminal nothing is known of: X10 mouse
// reports, keypad 5, rxvt's arrows, Alt+Tab.
struct TerminalConventions {
    // The program asked for application cursor keys (DECCKM). PuTTY then sends
    // the arrows with Ctrl as the plain arrows of the other mode, "ESC [ D", which
    // no terminal sends in this mode for a plain arrow.
    bool applicationCursorKeys = false;
    // Mouse reports in the X10 form "ESC [ M b x y" (terminfo kmous "ESC [ M": the
    // Linux console, GNU screen). A terminal that reports in the SGR form never
    // sends it, and there "ESC [ M" is F1 of the SCO function keys.
    bool x10MouseReports = true;
    // "ESC [ G" is keypad 5 without NumLock (terminfo kb2 "ESC [ G": the Linux
    // console); elsewhere it is PgDn of the SCO keys, which is also what PuTTY's
    // other modes send for keypad 5 without NumLock.
    bool csiGIsKeypad5 = true;
    // "ESC [ a".."ESC [ d" are rxvt's Shift+arrows (terminfo kLFT "ESC [ d");
    // elsewhere they are Shift+F3..Shift+F6 of the SCO keys.
    bool rxvtShiftedArrows = true;
    // "ESC Tab" is Shift+Tab (terminfo kcbt: the Linux console with the keymaps
    // of console-setup); elsewhere it is Alt+Tab.
    bool escapeTabIsBackTab = false;
};

// The conventions of the terminal whose terminfo string capabilities `cap` gives
// (an empty string for a capability the entry lacks), with `keypadTransmit` the
// string the program sends to put the keys in its modes.
TerminalConventions terminalConventions(const std::function<std::string(const char* name)>& cap,
                                        std::string_view keypadTransmit);

// The string that puts the keys in the modes the program wants, from terminfo's
// smkx: application cursor keys where smkx asks for them, but always the numeric
// keypad (DECKPNM). In application keypad mode PuTTY sends Num Lock, "/", "*" and
// "-" as "ESC O P".."ESC O S", which are F1-F4 in xterm, and in its SCO mode it
// sends nothing at all for "/", "*" and "-"; in numeric mode every terminal sends
// the keypad's characters, and Num Lock sends nothing.
std::string keypadTransmitString(std::string_view smkx);

struct DecoderOptions {
    // The terminal's character set: bytes 0x80-0xFF are UTF-8, or one byte a
    // character of a one-byte set. A byte that the one-byte set has no character
    // for (every one of them in ASCII) is 8-bit meta: Alt + the key of its lower
    // seven bits, as a terminal without escape-prefixed meta sends Alt+letter. In
    // UTF-8 and Latin-1 the same bytes are letters ("ã" for Alt+C) and stay so,
    // since nothing tells the two apart; the terminal back end asks for
    // escape-prefixed meta instead.
    TerminalCharset charset;
    // How long an Escape waits for a following byte before it is the Esc key. Short,
    // because a terminal sends a whole sequence (or Alt + key) in one write.
    int escapeTimeoutMs = 40;
    // How long a sequence or a UTF-8 character that is already under way waits.
    int sequenceTimeoutMs = 250;
    // A paste whose end marker does not come within this time of silence ends.
    int pasteTimeoutMs = 1000;
    TerminalConventions conventions;
    // The Alt combinations the program has a use for (see setAltKeysInUse);
    // nullptr: every one.
    AltKeyFilter altKeyInUse = nullptr;
};

class InputDecoder {
public:
    explicit InputDecoder(DecoderOptions options = {}) : options_(options) {}

    // Decodes what can be decided of the bytes (after those held back), appending
    // the events to `out`.
    void feed(std::string_view bytes, std::vector<InputEvent>& out);
    // How long to wait for more bytes before calling expire(); -1 when nothing is
    // held back.
    int waitMs() const;
    // Nothing more came in time: decides what is held back.
    void expire(std::vector<InputEvent>& out);
    // Forgets everything held back (input flushed).
    void reset();
    bool pasting() const { return pasting_; }
    void setAltKeyFilter(AltKeyFilter inUse) { options_.altKeyInUse = inUse; }

private:
    void decode(bool expired, std::vector<InputEvent>& out);
    size_t decodeOne(size_t at, bool expired, std::vector<InputEvent>& out);
    size_t decodeEscape(size_t at, bool expired, std::vector<InputEvent>& out);
    size_t decodeCsi(size_t at, size_t from, bool expired, uint32_t alt, std::vector<InputEvent>& out);
    size_t decodeSs3(size_t at, size_t from, bool expired, uint32_t alt, std::vector<InputEvent>& out);
    size_t decodePaste(size_t at, bool expired, std::vector<InputEvent>& out);
    size_t decodeCharacter(size_t at, bool expired, uint32_t state, std::vector<InputEvent>& out);
    void dispatchCsi(std::string_view params, uint8_t final, uint32_t alt, std::vector<InputEvent>& out);
    void emitPastedText(std::string_view bytes, std::vector<InputEvent>& out);
    // Appends a decoded key; an Alt combination the program has no use for goes
    // out as the Esc key and then `plain` (the event without its Alt flag when
    // not given).
    void emit(const InputEvent& e, std::vector<InputEvent>& out) const;
    void emit(const InputEvent& e, const InputEvent& plain, std::vector<InputEvent>& out) const;
    bool dispatchBareCsi(uint8_t final, uint32_t alt, std::vector<InputEvent>& out) const;
    void emitModifiedCharacter(long code, uint32_t mods, std::vector<InputEvent>& out) const;

    DecoderOptions options_;
    std::string held_;
    bool pasting_ = false;
    // Button of the last press reported in the X10 encoding, whose releases do not
    // say which button was released.
    int x10Pressed_ = 0;
};

}  // namespace term
