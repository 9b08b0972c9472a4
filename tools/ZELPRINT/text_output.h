// The pages as a plain text file: UTF-8, one line a line with its trailing blanks
// removed, a form feed before each page after the first.
#pragma once

#include <string>
#include <string_view>

#include "page_layout.h"

namespace zelprint {

std::string renderText(const PrintDocument& doc);

// The pages for reading on a terminal: as renderText, but each page after the
// first begins with a rule that carries its number in the session's language
// ("── pàgina 2 ───…"), for a pager shows a form feed as "^L". A report without
// pages reads as a short message instead.
std::string renderScreenText(const PrintDocument& doc, std::string_view languageCode);

// "pàgina", "página", "páxina", "pagina" by the suite's language code; Catalan for
// any other.
std::string pageWord(std::string_view languageCode);
// What the pager's prompt says when the pages are wider than the terminal: the
// amounts are two steps to the right ("->-> COBRAT i PENDENT", the report's own
// column names in the language). ASCII only: less shows the bytes of a prompt
// one by one.
std::string amountsToTheRightHint(std::string_view languageCode);
// The widest line of a UTF-8 text, in characters.
std::size_t widestLine(std::string_view text);
// The line shown for a report that lists no receipt.
std::string emptyReportMessage(std::string_view languageCode);

}  // namespace zelprint
