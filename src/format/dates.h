// Dates: packed dates (YYYYMMDD as a 4-byte compact number), display in four
// languages, weekday, differences across the 1582 calendar change, typed dates
// and typed codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How dates are shown: the installation's separator and order of day, month and
// year, and the session's language for the names of the months. The session
// layer hands them over when it loads (setDateDisplay); until then, the defaults.
struct DateDisplayState {
    char dateSeparator = '/';
    std::string dateOrder = "DMA";  // three letters of D, M, A; others show nothing
    std::string languageCode = "CAT";
};
extern DateDisplayState dateDisplayState;

// The settings as the installation states them: the separator's first character
// ('/' when empty), the order filled or cut to three characters ("DMA" when
// empty), and the language code as it stands (unknown codes name months in Catalan).
void setDateDisplay(std::string_view separator, std::string_view order, std::string_view languageCode);

std::string formatDate(std::string_view packed, int16_t style, std::string_view parts);
int16_t weekdayOf(std::string_view packed);
int32_t dateDifference(std::string_view a, std::string_view b, std::string_view unit);
// -1 when the text is not a valid date, 0 when it is.
int16_t checkDateText(std::string_view text);
std::string parseDateText(std::string_view text);
std::string packCodeText(std::string_view text);
