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
// The line shown for a report that lists no receipt.
std::string emptyReportMessage(std::string_view languageCode);

}  // namespace zelprint
