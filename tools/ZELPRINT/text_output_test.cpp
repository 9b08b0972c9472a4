// The text renderings: form feeds for printers, numbered rules for the screen.
#include "text_output.h"

#include <gtest/gtest.h>

#include <string>

namespace zelprint {
namespace {

// Each page ends in two blank lines and "fi" carries two trailing spaces, so the expected
// renderings below show that a page's trailing blank lines are dropped and "  fi  " is trimmed to
// "  fi".
PrintDocument threePages() {
    PrintDocument doc;
    for (const char* text : {"primera", "segona", "tercera"}) {
        PrintPage page;
        page.lines = {text, "", "  fi  ", "", ""};
        doc.pages.push_back(page);
    }
    return doc;
}

// Builds the expected screen rule: "──", the label, then "─" until 135 characters in all.
// Characters are counted by skipping UTF-8 continuation bytes (top bits 10). For example, " pàgina
// 2 " is 11 bytes but 10 characters, so shown starts at 12 and 123 dashes follow.
std::string rule(const std::string& label) {
    std::string out = "──" + label;
    std::size_t shown = 2;
    for (const unsigned char c : label)
        if ((c & 0xC0) != 0x80) ++shown;
    for (; shown < 135; ++shown) out += "─";
    return out + "\n";
}

TEST(TextOutput, PrintersGetFormFeeds) {
    // A form feed stands before pages 2 and 3 only; nothing follows the last page's final newline.
    EXPECT_EQ(renderText(threePages()), "primera\n\n  fi\n\fsegona\n\n  fi\n\ftercera\n\n  fi\n");
}

TEST(TextOutput, TheScreenGetsANumberedRuleWhereAPageEnds) {
    // On the screen each form feed becomes a numbered rule, and page 1 gets none.
    EXPECT_EQ(renderScreenText(threePages(), "CAT"),
              "primera\n\n  fi\n" + rule(" pàgina 2 ") + "segona\n\n  fi\n" + rule(" pàgina 3 ") + "tercera\n\n  fi\n");
    struct Case {
        const char* language;
        const char* word;
    };
    // The empty and unknown codes fall back to the Catalan word.
    const Case cases[] = {{"CAT", "pàgina"}, {"SPA", "página"}, {"GLG", "páxina"},
                          {"OCI", "pagina"}, {"", "pàgina"},    {"XYZ", "pàgina"}};
    for (const Case& c : cases) {
        const std::string view = renderScreenText(threePages(), c.language);
        // No form feed may reach the pager, whatever the language.
        EXPECT_EQ(view.find('\f'), std::string::npos) << c.language;
        EXPECT_NE(view.find(rule(std::string(" ") + c.word + " 3 ")), std::string::npos) << c.language << "\n" << view;
    }
    PrintDocument one;
    one.pages.push_back({});
    one.pages[0].lines = {"sola"};
    // A single page has no rule at all.
    EXPECT_EQ(renderScreenText(one, "CAT"), "sola\n");
}

// Like the module's other messages to the operator: capitals, and whole on one
// line of an 80-column screen.
TEST(TextOutput, AReportWithoutPagesReadsAsAMessageInTheSessionsLanguage) {
    // A document without pages gives printers an empty string, while the screen gets the message.
    const PrintDocument empty;
    EXPECT_EQ(renderText(empty), "");
    struct Case {
        const char* language;
        const char* message;
    };
    const Case cases[] = {{"CAT", "NO HI HA CAP REBUT EMÈS ENTRE AQUESTES DATES EN AQUESTES FINQUES."},
                          {"SPA", "NO HAY NINGÚN RECIBO EMITIDO ENTRE ESAS FECHAS EN ESAS FINCAS."},
                          {"GLG", "NON HAI NINGÚN RECIBO EMITIDO ENTRE ESAS DATAS NESAS FINCAS."},
                          {"OCI", "NON I A CAP DE RECEBUT EMETUT ENTRE AGUESTES DATES EN AGUESTES FINQUES."},
                          {"", "NO HI HA CAP REBUT EMÈS ENTRE AQUESTES DATES EN AQUESTES FINQUES."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(renderScreenText(empty, c.language), std::string(c.message) + "\n");
        std::size_t columns = 0;  // characters: UTF-8 bytes other than continuation bytes
        // Counts a byte unless its top two bits are 10, so "È" and "Ú" count as one column each.
        for (const char* p = c.message; *p; ++p) columns += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u);
    }
}

TEST(TextOutput, TheHintForANarrowScreenNamesTheAmountColumnsAndTheWidestLineCountsCharacters) {
    struct Case {
        const char* language;
        const char* hint;
    };
    const Case cases[] = {{"CAT", "->-> COBRAT i PENDENT"},
                          {"SPA", "->-> COBRADO y PENDIENTE"},
                          {"GLG", "->-> COBRADO e PENDENTE"},
                          {"OCI", "->-> COBRAT e PENDENT"},
                          {"", "->-> COBRAT i PENDENT"}};
    for (const Case& c : cases) EXPECT_EQ(amountsToTheRightHint(c.language), c.hint) << c.language;

    // Empty text has width 0, and a last line without a newline still counts. "àèìòù12" is 12
    // bytes but 7 characters. The screen view's widest line is the 135-character rule.
    EXPECT_EQ(widestLine(""), 0u);
    EXPECT_EQ(widestLine("abc\nàèìòù12\n"), 7u);
    EXPECT_EQ(widestLine("ab\nlast line"), 9u);
    EXPECT_EQ(widestLine(renderScreenText(threePages(), "CAT")), 135u);
}

}  // namespace
}  // namespace zelprint
