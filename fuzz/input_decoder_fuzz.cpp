// The terminal input decoder on any byte stream, cut into reads where the input
// says, with the waits running out in between.
#include "fuzz/fuzz_support.h"
#include "platform/term/input_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const uint8_t choice = in.byte();
    const size_t chunk = 1 + (choice >> 2);
    const std::string_view bytes = in.rest();
    // Each input twice: with the conventions of xterm and every Alt combination
    // in use, and with those of the Linux console and PuTTY's SCO keys and only
    // Alt+X in use (the others split into Esc and the key).
    for (const bool other : {false, true}) {
        term::DecoderOptions options;
        // UTF-8, or a one-byte set: Latin-1, or ASCII with its 8-bit meta bytes.
        if (choice & 1) options.charset = (choice & 4) ? term::asciiCharset() : term::latin1Charset();
        if (other) {
            options.conventions = {.applicationCursorKeys = true, .x10MouseReports = false, .csiGIsKeypad5 = false,
                                   .rxvtShiftedArrows = false, .escapeTabIsBackTab = true};
            options.altKeyInUse = [](const term::InputEvent& e) { return e.scanCode == 0x2D; };
        }
        term::InputDecoder decoder(options);
        std::vector<term::InputEvent> events;
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            decoder.feed(bytes.substr(at, chunk), events);
            // Every other read, the wait for more bytes runs out.
            if ((choice & 2) && decoder.waitMs() >= 0 && (at / chunk) % 2) decoder.expire(events);
        }
        decoder.expire(events);
        decoder.expire(events);
        FUZZ_CHECK(decoder.waitMs() == -1 || decoder.pasting());
        for (const term::InputEvent& e : events) FUZZ_CHECK(e.kind != term::InputEvent::Kind::none);
        decoder.reset();
        FUZZ_CHECK(decoder.waitMs() == -1);
    }
    return 0;
}
