// Plain text pages. The empty lines at the foot of a page are left out; the form
// feed that begins the next page moves a printer on just the same, and on the
// screen the rule that replaces it shows where the page ends.
#include "text_output.h"

#include <algorithm>

#include "platform/term/code_page.h"

namespace zelprint {

namespace {

// Long enough to reach across the report's 135 columns of body.
constexpr std::size_t ruleWidth = 135;
constexpr std::string_view ruleCharacter = "\u2500";  // "─", also in code page 850

std::string pageRule(std::size_t number, std::string_view languageCode) {
    const std::string label = " " + pageWord(languageCode) + " " + std::to_string(number) + " ";
    std::string rule;
    for (int i = 0; i < 2; ++i) rule += ruleCharacter;
    rule += label;
    // Characters, not bytes: the word may hold an accented letter.
    std::size_t shown = 2;
    for (const unsigned char c : label)
        if ((c & 0xC0) != 0x80) ++shown;
    for (; shown < ruleWidth; ++shown) rule += ruleCharacter;
    return rule + "\n";
}

std::string renderPages(const PrintDocument& doc, std::string_view languageCode, bool forScreen) {
    std::string out;
    std::size_t number = 0;
    for (const PrintPage& page : doc.pages) {
        if (++number > 1) out += forScreen ? pageRule(number, languageCode) : std::string("\f");
        std::size_t used = page.lines.size();
        while (used > 0 && page.lines[used - 1].find_first_not_of(' ') == std::string::npos) --used;
        for (std::size_t i = 0; i < used; ++i) {
            const std::string& line = page.lines[i];
            const std::size_t last = line.find_last_not_of(' ');
            if (last != std::string::npos) out += term::cp850ToUtf8(std::string_view(line).substr(0, last + 1));
            out += '\n';
        }
    }
    return out;
}

}  // namespace

std::string renderText(const PrintDocument& doc) { return renderPages(doc, {}, false); }

std::string renderScreenText(const PrintDocument& doc, std::string_view languageCode) {
    if (doc.pages.empty()) return emptyReportMessage(languageCode) + "\n";
    return renderPages(doc, languageCode, true);
}

std::string pageWord(std::string_view languageCode) {
    if (languageCode == "SPA") return "página";
    if (languageCode == "GLG") return "páxina";
    if (languageCode == "OCI") return "pagina";
    return "pàgina";
}

std::string amountsToTheRightHint(std::string_view languageCode) {
    if (languageCode == "SPA") return "->-> COBRADO y PENDIENTE";
    if (languageCode == "GLG") return "->-> COBRADO e PENDENTE";
    if (languageCode == "OCI") return "->-> COBRAT e PENDENT";
    return "->-> COBRAT i PENDENT";
}

std::size_t widestLine(std::string_view text) {
    std::size_t widest = 0, width = 0;
    for (const unsigned char c : text) {
        if (c == '\n') {
            widest = std::max(widest, width);
            width = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++width;
        }
    }
    return std::max(widest, width);
}

std::string emptyReportMessage(std::string_view languageCode) {
    if (languageCode == "SPA") return "NO HAY NINGÚN RECIBO EMITIDO ENTRE ESAS FECHAS EN ESAS FINCAS.";
    if (languageCode == "GLG") return "NON HAI NINGÚN RECIBO EMITIDO ENTRE ESAS DATAS NESAS FINCAS.";
    if (languageCode == "OCI") return "NON I A CAP DE RECEBUT EMETUT ENTRE AGUESTES DATES EN AGUESTES FINQUES.";
    return "NO HI HA CAP REBUT EMÈS ENTRE AQUESTES DATES EN AQUESTES FINQUES.";
}

}  // namespace zelprint
