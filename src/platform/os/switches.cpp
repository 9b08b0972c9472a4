/*
 * Parses the environment switches into a Switches value, cached in read on the first call to
 * switches(). rereadSwitches parses them again and replaces the cached value. Any value that fails
 * its check leaves its field at the default.
 */
#include "platform/os/switches.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace os {

namespace {

std::optional<Switches> read;

// A real day in YYYYMMDD; anything else leaves the real clock rather than give
// the program a day that cannot exist.
void readDay(const char* text, Switches& s) {
    // Requiring exactly eight digits keeps signs and spaces away from atoi. For example, 20240229
    // gives year 2024, month 2, day 29.
    if (text == nullptr || std::strlen(text) != 8 || std::strspn(text, "0123456789") != 8) return;
    const int v = std::atoi(text);
    const int year = v / 10000, month = v / 100 % 100, day = v % 100;
    // February allows 29 in this table, and the leap rule below then rejects 29 February outside
    // leap years. Year 0 is refused.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year <= 0 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] ||
        (month == 2 && day == 29 && !leap))
        return;
    s.fakeYear = year;
    s.fakeMonth = month;
    s.fakeDay = day;
}

Switches fromEnvironment() {
    Switches s;
    if (const char* t = std::getenv("ZELDB_ANSWER_TIMEOUT")) {
        char* end = nullptr;
        const long n = std::strtol(t, &end, 10);
        // The whole text must be a number from 1 to 86400.
        if (end != t && *end == '\0' && n > 0 && n <= 86400) s.answerTimeoutSeconds = static_cast<int>(n);
    }
    const char* network = std::getenv("ZEL_NETWORK_DATA");
    s.networkDataAccepted = network != nullptr && std::strcmp(network, "accept") == 0;
    readDay(std::getenv("ZEL_FAKE_TODAY"), s);
    if (const char* d = std::getenv("ZEL_SOURCE_DIR")) s.sourceDir = d;
    return s;
}

}  // namespace

const Switches& switches() {
    if (!read) read = fromEnvironment();
    return *read;
}

void rereadSwitches() { read = fromEnvironment(); }

}  // namespace os
