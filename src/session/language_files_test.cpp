/*
 * Tests translateText with language files written under a temporary root, and checks the runtime
 * tree's RPTREBUT.LNG against every text the module's sources pass to translateText. A record is a
 * Catalan key followed by the Galician, Aranese and Spanish texts. translateText reads
 * sessionSettings and moduleIdentity and keeps the file's name in languageFileState from its first
 * lookup. For that reason the fixture resets all three before and after each test.
 */
#include "session/language_files.h"
#include "session/module_identity.h"

#include "session/session_settings.h"
#include "session/form_file.h"
#include "session/form_items.h"
#include "format/text_utils.h"
#include "platform/term/code_page.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using testsupport::cp850;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

class LanguageFilesTest : public ::testing::Test {
protected:
    // root_.path() ends in a separator, because translateText appends "LOCALE\\" directly to
    // rootDir.
    void SetUp() override {
        sessionSettings = SessionSettings{};
        sessionSettings.rootDir = root_.path();
        moduleIdentity = ModuleIdentity{};
        moduleIdentity.moduleName = "RPTREBUT";
        languageFileState = LanguageFileState{};
    }
    void TearDown() override {
        sessionSettings = SessionSettings{};
        moduleIdentity = ModuleIdentity{};
        languageFileState = LanguageFileState{};
    }
    // The name translateText builds is rootDir + "LOCALE\\RPTREBUT.LNG", written here with a
    // slash.
    std::string fileName() const { return root_ / "LOCALE/RPTREBUT.LNG"; }
    void languageFile(const std::string& contents) { writeFile(fileName(), contents); }
    // The code is stored exactly as given, so a code such as "ES " or "spa" reaches translateText
    // unchanged.
    std::string in(const char* code, std::string_view text) {
        sessionSettings.languageCode = code;
        return translateText(text);
    }

    TempDir root_;
};

TEST_F(LanguageFilesTest, ChoosesTheItemOfTheLanguage) {
    languageFile("TOTAL,TOTAL GL,TOTAL OC,TOTAL ES\r\nREBUT,RECIBO GL,ARREBUT,RECIBO\r\n");
    struct Case { const char* code; const char* text; std::string expected; };
    // "CAT" returns the text before any file is read. Any other code except GLG, OCI and SPA
    // selects no item, so the Catalan text also comes back. The key must match the text byte for
    // byte.
    const std::vector<Case> cases = {
        {"GLG", "REBUT", "RECIBO GL"},
        {"OCI", "REBUT", "ARREBUT"},
        {"SPA", "REBUT", "RECIBO"},
        {"SPA", "TOTAL", "TOTAL ES"},
        {"CAT", "REBUT", "REBUT"},
        {"   ", "REBUT", "REBUT"},
        {"ES ", "REBUT", "REBUT"},
        {"spa", "REBUT", "REBUT"},
        {"SPA", "rebut", "rebut"},     // letter case counts
        {"SPA", "REBUT ", "REBUT "},   // so does length
        {"SPA", "ABSENT", "ABSENT"},
    };
    for (const auto& c : cases) EXPECT_EQ(in(c.code, c.text), c.expected) << c.code << " " << c.text;
}

TEST_F(LanguageFilesTest, ItemRules) {
    // The MULTI record spreads over three lines: line ends separate items like commas, so its
    // items are MULTI, gl, oc and an empty quoted Spanish text. In "TA\tB" and "e\ts" the tabs are
    // dropped. "  LEAD" loses its leading blanks, and "TRAIL  " keeps its trailing ones.
    languageFile(cp850("\"PÀGINA\",NO,NO,NO\r\n\"PÀGINA \",\"PÁXINA \",\"PAGÈINA \",\"PÁGINA \"\r\n") +
                 "\"    COBRAT\",\"    COBRADO\",\"   COBRAT\",\"    COBRADO\"\r\n"
                 "\"A, B\",\"A, B gl\",\"A, B oc\",\"A, B es\"\r\n"
                 "TRAIL  ,gl  ,oc  ,es  \r\n"
                 "  LEAD,gl,oc,es\r\n"
                 "TA\tB,g\tl,oc,e\ts\r\n"
                 "MULTI\r\ngl\r\noc,\"\"\r\n"
                 "NEXT,gl,oc,es\r\n");
    struct Case { std::string text; std::string expected; };
    const std::vector<Case> cases = {
        {cp850("PÀGINA "), cp850("PÁGINA ")},
        {cp850("PÀGINA"), "NO"},
        {"    COBRAT", "    COBRADO"},
        {"A, B", "A, B es"},
        {"TRAIL  ", "es  "},
        {"LEAD", "es"},
        {"TAB", "es"},
        {"MULTI", ""},
        {"NEXT", "es"},
    };
    for (const auto& c : cases) EXPECT_EQ(in("SPA", c.text), c.expected) << c.text;
    EXPECT_EQ(in("OCI", cp850("PÀGINA ")), cp850("PAGÈINA "));
    // A comma at a line end is followed by an empty item: the line end ends it.
    languageFile("X,\r\ngl,oc,es\r\n");
    // The record reads X, an empty Galician text, gl and oc. The es that follows then begins the
    // next record.
    EXPECT_EQ(in("GLG", "X"), "");
    EXPECT_EQ(in("SPA", "X"), "oc");
}

TEST_F(LanguageFilesTest, PageWordNeedsItsTrailingBlank) {
    languageFile(cp850("PÀGINA,PÁXINA,PAGINA,PÁGINA\r\n"));
    // "PÀGINA " with its blank matches no key and comes back untranslated, while "PÀGINA" finds
    // the record.
    EXPECT_EQ(in("SPA", cp850("PÀGINA ")), cp850("PÀGINA "));
    EXPECT_EQ(in("SPA", cp850("PÀGINA")), cp850("PÁGINA"));
}

TEST_F(LanguageFilesTest, FirstRecordWinsAndEmptyItemsTranslateToEmpty) {
    // The search stops at the first matching key, so the second A record is never reached. B's
    // empty Spanish item still replaces the text.
    languageFile("A,ga,oa,sa\r\nB,gb,ob,\r\nA,gx,ox,sx\r\nC,gc,oc,sc\r\n");
    EXPECT_EQ(in("SPA", "A"), "sa");
    EXPECT_EQ(in("SPA", "B"), "");
    EXPECT_EQ(in("GLG", "B"), "gb");
    EXPECT_EQ(in("SPA", "C"), "sc");
}

TEST_F(LanguageFilesTest, ShortLastRecordCountsAsMissing) {
    struct Case { std::string contents; std::string expected; };
    // "B,gb,ob" ends before the fourth item, so the record counts as missing. With "B" alone, the
    // file ends right after the key. In both cases B comes back unchanged.
    const std::vector<Case> cases = {
        {"A,ga,oa,sa\r\nB,gb,ob", "B"},
        {"A,ga,oa,sa\r\nB,gb", "B"},
        {"A,ga,oa,sa\r\nB", "B"},
        {"A,ga,oa,sa\r\nB,gb,ob,", ""},       // the comma promises an empty fourth item
        {"A,ga,oa,sa\r\nB,gb,ob,sb", "sb"},   // no line end after the last item
        {"A,ga,oa,sa\r\nB,gb,ob,sb\r\n\r\n\r\n", "sb"},
        {"A,ga,oa,sa\r\nB,gb,ob,\"sb", "sb"}, // a quote never closed runs to the end
    };
    for (const auto& c : cases) {
        languageFile(c.contents);
        EXPECT_EQ(in("SPA", "B"), c.expected) << c.contents;
        // A damaged last record must not disturb the complete records before it.
        EXPECT_EQ(in("SPA", "A"), "sa") << c.contents;
    }
}

TEST_F(LanguageFilesTest, CatalanTouchesNoFile) {
    // With "CAT", no name is stored and no file or folder is created.
    EXPECT_EQ(in("CAT", "REBUT"), "REBUT");
    EXPECT_FALSE(testsupport::fileExists(root_ / "LOCALE"));
    EXPECT_EQ(languageFileState.languageFileName, "");
}

TEST_F(LanguageFilesTest, MissingFileIsCreatedEmpty) {
    // other.txt makes the LOCALE folder exist, so the empty RPTREBUT.LNG can be created even for
    // the code "   ", which selects no item. The name comes from moduleIdentity.
    writeFile(root_ / "LOCALE/other.txt", "");
    EXPECT_EQ(in("   ", "REBUT"), "REBUT");
    ASSERT_TRUE(testsupport::fileExists(fileName()));
    EXPECT_EQ(testsupport::readFile(fileName()), "");
    EXPECT_EQ(languageFileState.languageFileName, "RPTREBUT");
    EXPECT_EQ(in("SPA", "REBUT"), "REBUT");
}

TEST_F(LanguageFilesTest, MissingFolderLeavesCatalan) {
    // Without the LOCALE folder the file cannot be created, so openItems fails and the text comes
    // back untranslated. No folder is made.
    EXPECT_EQ(in("SPA", "REBUT"), "REBUT");
    EXPECT_FALSE(testsupport::fileExists(root_ / "LOCALE"));
}

TEST_F(LanguageFilesTest, FileNameIsKeptFromTheFirstLookup) {
    languageFile("REBUT,gl,oc,es\r\n");
    writeFile(root_ / "LOCALE/OTHER.LNG", "REBUT,gl2,oc2,es2\r\n");
    // The first lookup stores RPTREBUT. Changing the module name afterwards still reads
    // RPTREBUT.LNG, not OTHER.LNG.
    EXPECT_EQ(in("SPA", "REBUT"), "es");
    moduleIdentity.moduleName = "OTHER";
    EXPECT_EQ(in("SPA", "REBUT"), "es");
}

TEST_F(LanguageFilesTest, FolderAndFileNamesInAnyCase) {
    // Lower-case folder and file names are found through a name built in upper case. The test
    // expects os::openFile to match names in any letter case.
    writeFile(root_ / "locale/rptrebut.lng", "REBUT,gl,oc,es\r\n");
    EXPECT_EQ(in("SPA", "REBUT"), "es");
}

TEST_F(LanguageFilesTest, DamagedFilesNeitherCrashNorHang) {
    const std::vector<std::string> contents = {
        "",
        "\r\n",
        ",,,",
        "\"",
        std::string("\x00\x01\x02,\xFF\xFE,\x00,\r\n", 11),
        std::string(200000, ','),
        std::string(100000, 'x') + "\r\n",
        "\"" + std::string(100000, 'y'),
        "A\nB\nC\nD\n",
    };
    // No file holds a REBUT key, so each damaged file must leave REBUT unchanged and must let the
    // lookup return.
    for (const auto& c : contents) {
        languageFile(c);
        EXPECT_EQ(in("SPA", "REBUT"), "REBUT");
    }
    EXPECT_EQ(in("SPA", "A"), "D");  // lone LF line ends
}


// ---------------------------------------------------- the installed file --

// Every text the module passes through translateText, from its sources (string
// literals; a text built at run time from the form file is taken from the form
// file itself), has a record in the language file of the runtime tree, with a
// text for Galician, Aranese and Spanish. Catalan, the key, is the source.
std::vector<std::string> translatedLiterals() {
    namespace fs = std::filesystem;
    std::vector<std::string> texts;
    // Matches translateText( followed by a string literal and captures the literal's body up to
    // its first unescaped double quote. A call whose argument is not a literal is not matched.
    const std::regex call(R"re(translateText\(\s*"((?:[^"\\]|\\.)*)")re");
    for (const auto& entry : fs::recursive_directory_iterator(testsupport::sourceDir() + "/src")) {
        const std::string name = entry.path().string();
        // Only the module's .cpp sources are searched, and test sources are skipped.
        if (entry.path().extension() != ".cpp" || name.find("_test.cpp") != std::string::npos) continue;
        const std::string source = testsupport::readFile(name);
        for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
            // The literal's bytes as the compiler makes them: \xNN takes every hex digit after it.
            const std::string literal = (*it)[1];
            std::string text;
            for (std::size_t i = 0; i < literal.size(); ++i) {
                if (literal[i] != '\\') {
                    text += literal[i];
                    continue;
                }
                // The pattern pairs every backslash with the character after it, so ++i never goes
                // past the end of the literal.
                const char escaped = literal[++i];
                if (escaped == 'x') {
                    std::size_t digits = 0;
                    // stoul reads every hex digit after \x and reports how many it took. i then
                    // skips those digits, and the loop's ++i moves to the next character.
                    const unsigned long value = std::stoul(literal.substr(i + 1), &digits, 16);
                    EXPECT_LE(value, 0xFFu) << literal;
                    text += static_cast<char>(value);
                    i += digits;
                } else {
                    text += escaped;  // \" \' \\ (no other escape is used in these texts)
                }
            }
            texts.push_back(text);
        }
    }
    return texts;
}

TEST(LanguageFileOfTheRuntime, HasEveryTextTheModuleTranslatesInEachLanguage) {
    sessionSettings = SessionSettings{};
    sessionSettings.rootDir = testsupport::sourceDir() + "/runtime/";
    sessionSettings.languageCode = "CAT";
    moduleIdentity = ModuleIdentity{};
    moduleIdentity.moduleName = "RPTREBUT";
    languageFileState = LanguageFileState{};

    // The language file's records: the Catalan key, then Galician, Aranese and Spanish.
    std::map<std::string, std::vector<std::string>> records;
    ItemReader reader;
    ASSERT_TRUE(openItems(reader, sessionSettings.rootDir + "LOCALE\\RPTREBUT.LNG"));
    // Each record is read as four items: the key, then GLG, OCI and SPA.
    while (!atEndOfItems(reader)) {
        std::vector<std::string> items(4);
        for (std::string& item : items) readTextItem(reader, item);
        // A key that appears twice fails the test, and the later record replaces the earlier one
        // in the map.
        EXPECT_EQ(records.count(items[0]), 0u) << "twice: " << items[0];
        records[items[0]] = items;
    }
    closeItems(reader);

    std::vector<std::string> texts = translatedLiterals();
    // Fewer than 21 texts means the sources were not found, so the comparison would prove nothing.
    ASSERT_GT(texts.size(), 20u) << "the module's sources were not found under " << testsupport::sourceDir();
    // The form file's labels, answers and list headings, as it holds them.
    ASSERT_EQ(loadForm("RPTREBUT"), "");
    for (const auto& panel : formTables.formFields)
        for (const FormField& field : panel) {
            // Blank labels are skipped. A field's choices are added as one text, the way the form
            // file holds them.
            if (!isAllChar(field.label, ' ')) texts.push_back(field.label);
            if (!field.choices.empty()) texts.push_back(field.choices);
        }
    for (const LookupList& list : formTables.lookupLists)
        if (!list.heading.empty()) texts.push_back(list.heading);

    for (const std::string& text : texts) {
        const auto found = records.find(text);
        if (found == records.end()) {
            ADD_FAILURE() << "no record for \"" << term::cp850ToUtf8(text) << "\"";
            continue;
        }
        // Indices 1 to 3 of a record are its Galician, Aranese and Spanish texts, and each must be
        // non-empty.
        for (int language = 1; language <= 3; ++language)
            EXPECT_FALSE(found->second[language].empty())
                << "\"" << term::cp850ToUtf8(text) << "\" has no text for " << (language == 1   ? "GLG"
                                                                                : language == 2 ? "OCI"
                                                                                                : "SPA");
    }
    // Clears the globals this test set, so later tests start from the defaults.
    formTables = FormTables{};
    sessionSettings = SessionSettings{};
    moduleIdentity = ModuleIdentity{};
}

}  // namespace
