// Typed dates and codes, and packed dates of any bytes, under any date order and
// separator the settings file may hold; the clock is fixed.
#include "format/dates.h"
#include "format/text_utils.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const os::LocalDateTime now{2026, 3, 15, 10, 30, 0, 0};
    os::setClockOverride(&now);
    fuzzsupport::InputReader in(data, size);
    static const char* const languages[] = {"CAT", "SPA", "GLG", "OCI"};
    dateDisplayState = DateDisplayState{};
    dateDisplayState.languageCode = languages[in.byte() % 4];
    const uint8_t settings = in.byte();
    if (settings & 1) {
        dateDisplayState.dateSeparator = static_cast<char>(in.byte());
        dateDisplayState.dateOrder = std::string(in.take(3));
        dateDisplayState.dateOrder.resize(3, ' ');
    }
    const int16_t style = static_cast<int16_t>(in.u16());
    const std::string parts(in.piece());
    const std::string packed(in.piece());
    const std::string other(in.piece());
    const std::string unit(in.piece());
    const std::string typed(in.rest());

    formatDate(packed, style, parts);
    weekdayOf(packed);
    dateDifference(packed, other, unit);
    FUZZ_CHECK(dateDifference(packed, packed, "D") == 0);

    // The promises of the typed-date tests: a check is 0 or -1, a parse always a
    // packed date, and an accepted date a real one that shows again as a date
    // the check accepts and the parse gives back.
    const int16_t check = checkDateText(typed);
    FUZZ_CHECK(check == 0 || check == -1);
    const std::string parsed = parseDateText(typed);
    FUZZ_CHECK(parsed.size() == 4);
    if (check == 0) {
        static const std::string emptyDate(4, static_cast<char>(128));
        FUZZ_CHECK(parsed != emptyDate);
        const int16_t weekday = weekdayOf(parsed);
        FUZZ_CHECK(weekday >= 1 && weekday <= 7);
        FUZZ_CHECK(dateDifference(parsed, parsed, "D") == 0);
        const std::string again = packedDateText(parsed);
        FUZZ_CHECK(checkDateText(again) == 0);
        FUZZ_CHECK(parseDateText(again) == parsed);
        formatDate(parsed, style, parts);
        if ((settings & 1) == 0) FUZZ_CHECK(checkDateText(formatDate(parsed, 0, "dma")) == 0);
    }
    FUZZ_CHECK(packCodeText(typed).size() <= typed.size() * 2 + 4);
    os::setClockOverride(nullptr);
    return 0;
}
