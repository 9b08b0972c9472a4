/*
 * Tests that the form loader fills the 1-based tables from a form file and, on any fault, empties
 * them and gives a Catalan and an English reason. Tests also cover the item reader that the loader
 * uses, and the texts installed under runtime/. Every fixture resets the global session, module,
 * language and form records before and after each test, so no test depends on another's leftovers.
 * FormFileTest points the root at a temporary directory, writes FORMS/PROVA.JPN and calls
 * loadForm. InstalledFormTest loads the shipped RPTREBUT form in each language and checks its
 * layout and translations against the shipped language file.
 */
#include "session/form_file.h"
#include "session/module_identity.h"

#include "session/form_items.h"
#include "session/ini_file.h"
#include "session/language_files.h"
#include "session/session_settings.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using testsupport::cp850;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The records that loading reads and writes, cleared around every test.
void resetDriverState() {
    // Each record goes back to its default value. Clearing all four keeps settings, the module
    // name, language-file state or tables from one test from reaching the next.
    sessionSettings = SessionSettings{};
    moduleIdentity = ModuleIdentity{};
    languageFileState = LanguageFileState{};
    formTables = FormTables{};
}

class FormFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDriverState();
        // The expected messages are built as root_.path() + "FORMS/PROVA.JPN", so path() is taken
        // to end with a separator.
        sessionSettings.rootDir = root_.path();
        // With Catalan the texts stay as written in the form file. The language file's first item
        // is the Catalan text. LabelsChoicesAndHeadingsAreTranslated switches to SPA to see a
        // change.
        sessionSettings.languageCode = "CAT";
        moduleIdentity.moduleName = "PROVA";
    }
    void TearDown() override { resetDriverState(); }
    // Overwrites the one form file of the temporary root each time and returns loadError, which is
    // "" when the form loaded.
    std::string load(const std::string& contents) {
        writeFile(root_ / "FORMS/PROVA.JPN", contents);
        return loadForm("PROVA");
    }

    TempDir root_;
};

// Two panels and one list, with comments where the loader must skip them.
const std::string kForm =
    "' The test form\r\n"
    "2,3\r\n"
    "  ' panel 1: two fields\r\n"
    "\"1b,0d,4f00\",2,2,3,1,12,80\r\n"
    "2,3,\"Nom: \",10,0,0,8,0,0,\"\"\r\n"
    "4,3,\"Data, ara: \",10,0,2,1,1,1,\"\"\r\n"
    "'panel 2\r\n"
    "\"0d\",1,0,15,20,19,60\r\n"
    "2,3,\"Confirmeu \",1,0,1,0,0,0,\"|S,S\xA1|N,No\"\r\n"
    "' the lists\r\n"
    "1\r\n"
    "506,0,5,20,20,58,0,\"CODI_NOM\",0\r\n";

// Covers the normal shape. Comments are skipped before the header, before each panel record and
// before the list count, and quoted items keep their commas.
TEST_F(FormFileTest, LoadsPanelsFieldsAndLists) {
    ASSERT_EQ(load(kForm), "");
    const FormTables& t = formTables;
    EXPECT_EQ(t.loadError, "");
    EXPECT_EQ(t.panelCount, 2);
    EXPECT_EQ(t.maxFields, 3);
    EXPECT_EQ(t.lookupCount, 1);
    // Each table has one more entry than its count because index 0 is unused. Two panels give 3
    // entries, maxFields 3 gives field rows of 4, and one list gives 2.
    ASSERT_EQ(t.formPanels.size(), 3u);
    ASSERT_EQ(t.formFields.size(), 3u);
    ASSERT_EQ(t.formFields[1].size(), 4u);
    ASSERT_EQ(t.lookupLists.size(), 2u);

    const FormPanel& p1 = t.formPanels[1];
    // The quoted item "1b,0d,4f00" is one item, so its commas stay inside exitKeys instead of
    // splitting it.
    EXPECT_EQ(p1.exitKeys, "1b,0d,4f00");
    EXPECT_EQ(p1.fieldCount, 2);
    EXPECT_EQ(p1.nextPanel, 2);
    EXPECT_EQ(p1.frameTop, 3);
    EXPECT_EQ(p1.frameLeft, 1);
    EXPECT_EQ(p1.frameBottom, 12);
    EXPECT_EQ(p1.frameRight, 80);

    const FormField& f1 = t.formFields[1][1];
    EXPECT_EQ(f1.row, 2);
    EXPECT_EQ(f1.labelColumn, 3);
    EXPECT_EQ(f1.label, "Nom: ");
    EXPECT_EQ(f1.width, 10);
    EXPECT_EQ(f1.flags, 8);
    // The value is not read from the file. It is built as width blanks, so 10 here.
    EXPECT_EQ(f1.value, std::string(10, ' '));
    const FormField& f2 = t.formFields[1][2];
    EXPECT_EQ(f2.label, "Data, ara: ");
    // The record 4,3,"Data, ara: ",10,0,2,1,1,1,"" maps in order to row 4, labelColumn 3, label,
    // width 10, lineWidth 0, clearWidth 2, flags 1, fieldType 1 (date), lookupList 1 and empty
    // choices.
    EXPECT_EQ(f2.clearWidth, 2);
    EXPECT_EQ(f2.flags, 1);
    EXPECT_EQ(f2.fieldType, 1);
    EXPECT_EQ(f2.lookupList, 1);
    // The byte \xA1 is kept as it stands. No code-page conversion is applied to the text read from
    // the form.
    EXPECT_EQ(t.formFields[2][1].choices, "|S,S\xA1|N,No");
    // The choice field has width 1, so its value is one blank.
    EXPECT_EQ(t.formFields[2][1].value, " ");
    EXPECT_EQ(t.formFields[1][3].label, "");  // room for maxFields, undefined beyond fieldCount

    const LookupList& l = t.lookupLists[1];
    EXPECT_EQ(l.dataFile, 506);
    EXPECT_EQ(l.keyNumber, 0);
    EXPECT_EQ(l.boxTop, 5);
    EXPECT_EQ(l.boxLeft, 20);
    EXPECT_EQ(l.boxBottom, 20);
    EXPECT_EQ(l.boxRight, 58);
    EXPECT_EQ(l.searchPanel, 0);
    EXPECT_EQ(l.heading, "CODI_NOM");
    EXPECT_EQ(l.nestedList, 0);
}

// A comment line after a panel record is not skipped. Its text "'note" is read as the field's row,
// and with no leading digits that gives 0. Every following item moves one place along. 2 becomes
// labelColumn, "3" the label, "A" a width of 0, and the 1 lands in lineWidth. The record's last
// item, "", is read as lookupList, so the file ends before choices.
TEST_F(FormFileTest, CommentInsideAFieldListIsData) {
    ASSERT_EQ(load("1,1\r\n\"0d\",1,0,0,0,0,0\r\n'note\r\n2,3,\"A\",1,0,0,0,0,\"\"\r\n"), "");
    const FormField& f = formTables.formFields[1][1];
    EXPECT_EQ(f.row, 0);  // the comment line was read as the row
    EXPECT_EQ(f.labelColumn, 2);
    EXPECT_EQ(f.label, "3");
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.value, "");
    EXPECT_EQ(f.lineWidth, 1);
    EXPECT_EQ(f.choices, "");
    EXPECT_EQ(formTables.lookupCount, 0);
}

// The empty line is read as panel 2's exitKeys (""). The quoted "0d" then becomes fieldCount, and
// with no leading digits it reads 0. So each later number sits one place earlier: frameLeft 1,
// frameBottom 2, frameRight 3.
TEST_F(FormFileTest, EmptyLineBetweenPanelsShiftsTheNextPanel) {
    ASSERT_EQ(load("2,0\r\n\"1b\",0,0,0,0,0,0\r\n\r\n\"0d\",0,0,1,2,3\r\n"), "");
    const FormPanel& p2 = formTables.formPanels[2];
    EXPECT_EQ(p2.exitKeys, "");
    EXPECT_EQ(p2.fieldCount, 0);  // "0d" read as a number
    EXPECT_EQ(p2.frameTop, 0);
    EXPECT_EQ(p2.frameLeft, 1);
    EXPECT_EQ(p2.frameRight, 3);
}

// Blanks separate numbers as commas do: "1 4" gives 1 panel and maxFields 4, and "0 1 2 3 4" gives
// the last five panel numbers. Text items run to the comma or line end and keep trailing blanks.
// The blank after the quoted "0d" is dropped up to its comma.
TEST_F(FormFileTest, ItemsSpreadOverLinesAndNumbersSeparatedByBlanks) {
    ASSERT_EQ(load("1 4\r\n\"0d\" , 1\r\n0 1 2 3 4\r\n7\r\n8\r\nLabel with trailing blanks  \r\n3 0 0 0 2 0\r\nfree text\r\n"), "");
    const FormPanel& p = formTables.formPanels[1];
    EXPECT_EQ(formTables.maxFields, 4);
    EXPECT_EQ(p.exitKeys, "0d");
    EXPECT_EQ(p.frameRight, 4);
    const FormField& f = formTables.formFields[1][1];
    EXPECT_EQ(f.row, 7);
    EXPECT_EQ(f.labelColumn, 8);
    EXPECT_EQ(f.label, "Label with trailing blanks  ");
    EXPECT_EQ(f.width, 3);
    EXPECT_EQ(f.fieldType, 2);
    EXPECT_EQ(f.choices, "free text");
}

// After the announced three lists, the loader stops reading. An unparsable line and an unclosed
// quote after them cause no error. List 1's nested list 2 is accepted because list 2 exists.
TEST_F(FormFileTest, ExactlyTheAnnouncedListsAreRead) {
    std::string form = "1,0\r\n\"1b\",0,0,0,0,0,0\r\n3\r\n";
    for (int i = 1; i <= 3; ++i) form += "50" + std::to_string(i) + ",1,2,3,4,5,0,\"L" + std::to_string(i) + "\"," +
                                         std::to_string(i == 1 ? 2 : 0) + "\r\n";
    form += "this,is,not,read\r\n\"and neither\r\n";
    ASSERT_EQ(load(form), "");
    ASSERT_EQ(formTables.lookupLists.size(), 4u);
    EXPECT_EQ(formTables.lookupLists[1].heading, "L1");
    EXPECT_EQ(formTables.lookupLists[1].nestedList, 2);
    EXPECT_EQ(formTables.lookupLists[3].dataFile, 503);
    EXPECT_EQ(formTables.lookupLists[3].heading, "L3");
}

TEST_F(FormFileTest, FileEndingAfterThePanelsHasNoLists) {
    // An end of file where the list count would be gives no lists. So does an empty line, which a
    // number item reads as 0. So does an explicit 0, after which nothing more is read.
    for (const std::string tail : {"", "\r\n' only a comment\r\n", "0\r\nwhatever follows\r\n"}) {
        ASSERT_EQ(load("1,0\r\n\"1b\",0,0,0,0,0,0\r\n" + tail), "") << tail;
        EXPECT_EQ(formTables.lookupCount, 0);
        EXPECT_EQ(formTables.lookupLists.size(), 1u);
    }
}

TEST_F(FormFileTest, LabelsChoicesAndHeadingsAreTranslated) {
    // Each language record has four items, quoted or not. With SPA the loader takes the fourth, as
    // the first label shows: "Nom: " becomes "Nombre: ".
    writeFile(root_ / "LOCALE/PROVA.LNG",
              "\"Nom: \",\"Nome: \",\"Nom: oc\",\"Nombre: \"\r\n"
              "\"|S,S\xA1|N,No\",x,y,\"|S,S\xA1|N,No es\"\r\n"
              "CODI_NOM,a,b,CODIGO_NOMBRE\r\n");
    sessionSettings.languageCode = "SPA";
    ASSERT_EQ(load(kForm), "");
    EXPECT_EQ(formTables.formFields[1][1].label, "Nombre: ");
    // Translation changes the label only. The value keeps its width of 10 blanks.
    EXPECT_EQ(formTables.formFields[1][1].value, std::string(10, ' '));
    EXPECT_EQ(formTables.formFields[1][2].label, "Data, ara: ");  // no record
    EXPECT_EQ(formTables.formFields[2][1].choices, "|S,S\xA1|N,No es");
    EXPECT_EQ(formTables.lookupLists[1].heading, "CODIGO_NOMBRE");
    EXPECT_EQ(formTables.formPanels[1].exitKeys, "1b,0d,4f00");  // never translated
}

// Every failing file must give an exact Catalan message and English reason and leave all tables
// and counts empty.
TEST_F(FormFileTest, FailuresLeaveEmptyTablesAndSayWhy) {
    struct Case { const char* what; std::string contents; std::string problem; std::string reason; };
    const std::string panel1 = "\"1b\",1,0,0,0,0,0\r\n";
    const std::string field = "1,1,\"A\",1,0,0,0,0,0,\"\"\r\n";
    // 30000 fits 16 bits but fails the 0 to 255 range. 40000 and the 23-digit number fail the
    // 16-bit read itself, so they report a different problem. A 40000-character label is past
    // kMaxItemLength, as FormItems.CommentLinesOnlyAtTheReaderPosition also shows.
    const std::vector<Case> cases = {
        {"empty file", "", "NO DEFINEIX CAP PANELL", "it defines no panel"},
        {"only comments", "' nothing\r\n  ' more\r\n", "NO DEFINEIX CAP PANELL", "it defines no panel"},
        {"no panels", "0,5\r\n", "NO DEFINEIX CAP PANELL (NOMBRE DE PANELLS 0)",
         "it defines no panel (panel count 0)"},
        {"negative panels", "-1,5\r\n", "NO DEFINEIX CAP PANELL (NOMBRE DE PANELLS -1)",
         "it defines no panel (panel count -1)"},
        {"too many panels", "256,1\r\n", "EL NOMBRE DE PANELLS (256) PASSA DEL MÀXIM DE 255",
         "its panel count (256) is above the most, 255"},
        {"negative max fields", "1,-1\r\n", "EL NOMBRE MÀXIM DE CAMPS (-1) HA DE SER DE 0 A 255",
         "its most fields per panel (-1) must be 0 to 255"},
        {"huge max fields", "1,30000\r\n", "EL NOMBRE MÀXIM DE CAMPS (30000) HA DE SER DE 0 A 255",
         "its most fields per panel (30000) must be 0 to 255"},
        {"beyond 16 bits", "1,40000\r\n", "HI HA UN VALOR NUMÈRIC QUE NO CAP EN 16 BITS (CAPÇALERA)",
         "a number does not fit in 16 bits (header)"},
        {"far beyond 16 bits", "99999999999999999999999,1\r\n",
         "HI HA UN VALOR NUMÈRIC QUE NO CAP EN 16 BITS (CAPÇALERA)",
         "a number does not fit in 16 bits (header)"},
        {"ends inside header", "1\r\n", "S'ACABA A MIG REGISTRE (CAPÇALERA)", "it ends inside a record (header)"},
        {"ends inside panel", "1,1\r\n\"1b\",1,0,0\r\n", "S'ACABA A MIG REGISTRE (PANELL 1)",
         "it ends inside a record (panel 1)"},
        {"ends inside field", "1,1\r\n" + panel1 + "1,1,\"A\",1,0\r\n", "S'ACABA A MIG REGISTRE (PANELL 1, CAMP 1)",
         "it ends inside a record (panel 1, field 1)"},
        {"ends before panel 2", "2,1\r\n" + panel1 + field, "S'ACABA ABANS DEL PANELL 2", "it ends before panel 2"},
        {"more fields than the maximum", "1,1\r\n\"1b\",2,0,0,0,0,0\r\n" + field + field,
         "EL PANELL 1 TÉ 2 CAMPS I EL MÀXIM ÉS 1", "panel 1 has 2 fields and the most is 1"},
        {"negative field count", "1,1\r\n\"1b\",-2,0,0,0,0,0\r\n", "EL PANELL 1 TÉ -2 CAMPS I EL MÀXIM ÉS 1",
         "panel 1 has -2 fields and the most is 1"},
        {"negative width", "1,1\r\n" + panel1 + "1,1,\"A\",-1,0,0,0,0,0,\"\"\r\n",
         "UNA AMPLADA ÉS NEGATIVA (PANELL 1, CAMP 1)", "a width is negative (panel 1, field 1)"},
        {"negative clear width", "1,1\r\n" + panel1 + "1,1,\"A\",1,0,-5,0,0,0,\"\"\r\n",
         "UNA AMPLADA ÉS NEGATIVA (PANELL 1, CAMP 1)", "a width is negative (panel 1, field 1)"},
        {"too many lists", "1,1\r\n" + panel1 + field + "300\r\n", "EL NOMBRE DE LLISTES (300) HA DE SER DE 0 A 255",
         "its list count (300) must be 0 to 255"},
        {"negative lists", "1,1\r\n" + panel1 + field + "-1\r\n", "EL NOMBRE DE LLISTES (-1) HA DE SER DE 0 A 255",
         "its list count (-1) must be 0 to 255"},
        {"ends inside a list", "1,1\r\n" + panel1 + field + "1\r\n506,0,1,1\r\n", "S'ACABA A MIG REGISTRE (LLISTA 1)",
         "it ends inside a record (list 1)"},
        {"ends before list 2", "1,1\r\n" + panel1 + field + "2\r\n506,0,1,1,5,5,0,\"H\",0\r\n",
         "S'ACABA ABANS DE LA LLISTA 2", "it ends before list 2"},
        {"next panel missing", "1,0\r\n\"1b\",0,2,0,0,0,0\r\n", "EL PANELL 1 CONTINUA EN EL PANELL 2, QUE NO EXISTEIX",
         "panel 1 goes on to panel 2, which is not there"},
        {"field names a missing list", "1,1\r\n" + panel1 + "1,1,\"A\",1,0,0,0,0,1,\"\"\r\n",
         "EL PANELL 1, CAMP 1 OBRE LA LLISTA 1, QUE NO EXISTEIX",
         "panel 1, field 1 opens list 1, which is not there"},
        {"search panel missing", "1,1\r\n" + panel1 + field + "1\r\n506,0,1,1,5,5,3,\"H\",0\r\n",
         "LA LLISTA 1 DEMANA EL PANELL DE CERCA 3, QUE NO EXISTEIX",
         "list 1 asks for search panel 3, which is not there"},
        {"nested list missing", "1,1\r\n" + panel1 + field + "1\r\n506,0,1,1,5,5,0,\"H\",2\r\n",
         "LA LLISTA 1 OBRE LA LLISTA 2, QUE NO EXISTEIX", "list 1 opens list 2, which is not there"},
        {"text too long", "1,1\r\n" + panel1 + "1,1,\"" + std::string(40000, 'x') + "\",1,0,0,0,0,0,\"\"\r\n",
         "HI HA UN TEXT MASSA LLARG (PANELL 1, CAMP 1)", "a text is too long (panel 1, field 1)"},
    };
    // The operator sees the file's name as the system finds it.
    const std::string prefix = "FITXER DE FORMULARI " + root_.path() + "FORMS/PROVA.JPN: ";
    // A batch command says the same in English.
    const std::string inEnglish = "the form " + root_.path() + "FORMS/PROVA.JPN: ";
    // A good form is loaded before each case, so the check also proves that a failing load clears
    // tables a previous load had filled.
    for (const auto& c : cases) {
        ASSERT_EQ(load(kForm), "");
        const std::string error = load(c.contents);
        // The problem text is compared after conversion to code page 850, and the Catalan message
        // ends with a full stop. The English reason below has no stop.
        EXPECT_EQ(error, prefix + cp850(c.problem) + ".") << c.what;
        EXPECT_EQ(formTables.loadError, error) << c.what;
        EXPECT_EQ(formTables.loadReason, inEnglish + c.reason) << c.what;
        EXPECT_EQ(formTables.panelCount, 0) << c.what;
        EXPECT_EQ(formTables.maxFields, 0) << c.what;
        EXPECT_EQ(formTables.lookupCount, 0) << c.what;
        EXPECT_TRUE(formTables.formPanels.empty()) << c.what;
        EXPECT_TRUE(formTables.formFields.empty()) << c.what;
        EXPECT_TRUE(formTables.lookupLists.empty()) << c.what;
    }
}

TEST_F(FormFileTest, MissingFile) {
    ASSERT_EQ(load(kForm), "");
    // A missing file fails with the same prefix and "NO ES POT OBRIR." and clears the tables the
    // good load had filled.
    EXPECT_EQ(loadForm("ABSENT"), "FITXER DE FORMULARI " + root_.path() + "FORMS/ABSENT.JPN: NO ES POT OBRIR.");
    EXPECT_EQ(formTables.loadReason, "the form " + root_.path() + "FORMS/ABSENT.JPN: it cannot be opened");
    EXPECT_TRUE(formTables.formPanels.empty());
    // A root pointing to a directory that does not exist also gives an error.
    sessionSettings.rootDir = root_.path() + "nowhere/";
    EXPECT_NE(loadForm("PROVA"), "");
}

// Each of these files must give some error and empty tables. The test only checks that the call
// returns, so reading them must neither crash nor loop forever.
TEST_F(FormFileTest, DamagedFilesNeitherCrashNorHang) {
    std::string junk;
    for (unsigned i = 0; i < 300000; ++i) junk += static_cast<char>((i * 7919u) % 256);
    const std::vector<std::string> files = {
        junk,
        std::string(100000, ','),
        std::string(100000, '\n'),
        "\"",
        "1,1\r\n\"" + std::string(100000, 'q'),
        "1,0\r\n" + std::string(100000, '\''),
        "255,255\r\n",
        std::string("\x00\x00\x00", 3),
    };
    // Cases include 300000 bytes of generated junk, long runs of commas, line ends or comment
    // quotes, an unclosed quote, a header with no panels, and NUL bytes.
    for (const auto& f : files) {
        const std::string error = load(f);
        EXPECT_NE(error, "");
        EXPECT_TRUE(formTables.formPanels.empty());
    }
}

// 255 panels and 255 fields per panel are both at the upper limit. The field table then holds 256
// rows of 256 entries, because index 0 is unused in each dimension.
TEST_F(FormFileTest, LargestFormWithinTheLimits) {
    std::string form = "255,255\r\n";
    for (int p = 1; p <= 255; ++p) form += "\"0d\",0,0,0,0,0,0\r\n";
    ASSERT_EQ(load(form), "");
    EXPECT_EQ(formTables.formFields.size(), 256u);
    EXPECT_EQ(formTables.formFields[255].size(), 256u);
}

// The first line gives "plain  " with its trailing blanks, then "q, " with the text after the
// closing quote dropped up to the comma. A lone tab gives "". The empty line gives "". "a\tb"
// loses the tab. A quoted item runs across a line end.
TEST(FormItems, ItemRules) {
    TempDir dir;
    writeFile(dir / "items.txt",
              "  plain  ,\"q, \"uoted\"  ,\t\r\n"
              "\r\n"
              "a\tb,\"open\r\nline\"\r\n"
              "12 34,-5 ,+6x,\"7\",,\r\n");
    ItemReader r;
    ASSERT_TRUE(openItems(r, dir / "items.txt"));
    std::string s;
    int16_t n = 0;
    const std::vector<std::string> texts = {"plain  ", "q, ", "", "", "ab", "open\r\nline"};
    for (const auto& expected : texts) {
        ASSERT_EQ(readTextItem(r, s), ItemStatus::read);
        EXPECT_EQ(s, expected);
    }
    // "12 34" gives two numbers because a blank not followed by a comma starts a new item. "-5 ,"
    // is one item. "+6x" keeps its leading 6. A quoted "7" is read as a number. The two commas at
    // the end give two empty items, each reading 0.
    const std::vector<int16_t> numbers = {12, 34, -5, 6, 7, 0, 0};
    for (int16_t expected : numbers) {
        ASSERT_EQ(readNumberItem(r, n), ItemStatus::read);
        EXPECT_EQ(n, expected);
    }
    // The final item consumed the line end instead of a comma, so no item is pending. At the end
    // both readers report missing.
    EXPECT_TRUE(atEndOfItems(r));
    EXPECT_EQ(readTextItem(r, s), ItemStatus::missing);
    EXPECT_EQ(readNumberItem(r, n), ItemStatus::missing);
    closeItems(r);
}

TEST(FormItems, CommentLinesOnlyAtTheReaderPosition) {
    TempDir dir;
    // The first three lines are comments, ended by CRLF, LF and a lone CR; the second starts with
    // blanks. The long line of c's is not a comment, so the reader returns to its start.
    writeFile(dir / "items.txt", "'one\r\n   'two\n'three\r" + std::string(40000, 'c') + "\r\nfirst, 'second\r\n");
    ItemReader r;
    ASSERT_TRUE(openItems(r, dir / "items.txt"));
    std::string s;
    skipCommentLines(r);
    EXPECT_EQ(readTextItem(r, s), ItemStatus::tooLong);  // the 40000 c's are not a comment
    EXPECT_EQ(s.size(), kMaxItemLength);
    skipCommentLines(r);
    EXPECT_EQ(readTextItem(r, s), ItemStatus::read);
    EXPECT_EQ(s, "first");
    // "'second" follows a comma, not a line start, so skipCommentLines is not involved and it is
    // read as text.
    EXPECT_EQ(readTextItem(r, s), ItemStatus::read);
    EXPECT_EQ(s, "'second");
    skipCommentLines(r);
    EXPECT_TRUE(atEndOfItems(r));
    closeItems(r);
}

}  // namespace

namespace {

// The installation's own texts, as shipped in runtime/.
std::string installedRoot() { return testsupport::sourceDir() + "/runtime/"; }

class InstalledFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDriverState();
        sessionSettings.rootDir = installedRoot();
        sessionSettings.languageCode = "CAT";
        // RPTREBUT is the shipped form whose layout and translations are checked below.
        moduleIdentity.moduleName = "RPTREBUT";
    }
    void TearDown() override { resetDriverState(); }

    // Records of the language file: Catalan text -> the other three.
    std::vector<std::vector<std::string>> languageRecords() {
        std::vector<std::vector<std::string>> records;
        ItemReader r;
        // Each language record is read as exactly four text items until the file ends. A record
        // with fewer items fails an EXPECT.
        EXPECT_TRUE(openItems(r, sessionSettings.rootDir + "LOCALE\\RPTREBUT.LNG"));
        while (!atEndOfItems(r)) {
            std::vector<std::string> record(4);
            for (auto& item : record) EXPECT_EQ(readTextItem(r, item), ItemStatus::read);
            records.push_back(record);
        }
        closeItems(r);
        return records;
    }
};

TEST_F(InstalledFormTest, ShapeOfTheParameterForm) {
    // Checks the shape that the rest of the module relies on: two panels, one lookup list, two
    // date fields of 10 and two 3-digit number fields that open list 1.
    ASSERT_EQ(loadForm("RPTREBUT"), "");
    const FormTables& t = formTables;
    ASSERT_EQ(t.panelCount, 2);
    ASSERT_EQ(t.lookupCount, 1);

    const FormPanel& p1 = t.formPanels[1];
    ASSERT_EQ(p1.fieldCount, 4);
    EXPECT_EQ(p1.nextPanel, 0);
    // Entry 0 is empty so that the array index matches the 1-based field number.
    const struct { int16_t type, width, list; } expected[5] = {{}, {1, 10, 0}, {1, 10, 0}, {2, 3, 1}, {2, 3, 1}};
    for (int f = 1; f <= 4; ++f) {
        EXPECT_EQ(t.formFields[1][f].fieldType, expected[f].type) << f;
        EXPECT_EQ(t.formFields[1][f].width, expected[f].width) << f;
        EXPECT_EQ(t.formFields[1][f].lookupList, expected[f].list) << f;
        EXPECT_EQ(t.formFields[1][f].value, std::string(expected[f].width, ' ')) << f;
    }
    // Wrapping both sides in commas matches whole codes only. For example, key "4f" would not
    // match inside "4f00".
    for (const char* key : {"1b", "0d", "5000", "4800", "4900", "5100", "3c00", "3e00"})
        EXPECT_NE(("," + p1.exitKeys + ",").find(std::string(",") + key + ","), std::string::npos) << key;
    // With End among them the field editor would turn every Enter into End, and
    // Enter on the first field would accept the whole form.
    EXPECT_EQ(("," + p1.exitKeys + ",").find(",4f00,"), std::string::npos) << p1.exitKeys;

    const FormPanel& p2 = t.formPanels[2];
    ASSERT_EQ(p2.fieldCount, 1);
    const FormField& confirm = t.formFields[2][1];
    EXPECT_EQ(confirm.width, 1);
    EXPECT_EQ(confirm.choices.rfind("|S,", 0), 0u);  // S first: a blank answer shows Yes
    EXPECT_NE(confirm.choices.find("|N,"), std::string::npos);

    const LookupList& list = t.lookupLists[1];
    EXPECT_EQ(list.dataFile, 506);
    EXPECT_EQ(list.keyNumber, 0);
    EXPECT_EQ(list.searchPanel, 0);
    EXPECT_EQ(list.nestedList, 0);
    EXPECT_GE(list.boxTop, 1);
    EXPECT_LE(list.boxBottom, 25);
    EXPECT_GE(list.boxLeft, 1);
    EXPECT_LE(list.boxRight, 80);
    EXPECT_GE(list.boxRight - list.boxLeft - 1, 35);  // three digits, two blanks, 30 letters of name
    // The heading must fit the box's inner width, which is right minus left minus 1.
    EXPECT_LE(static_cast<int>(list.heading.size()), list.boxRight - list.boxLeft - 1);
}

// In every language each field, with its label, value and cleared area (and the
// choice markers on both sides of a choice), lies inside its panel's window, and
// the windows fit an 80 x 25 screen.
TEST_F(InstalledFormTest, LayoutFitsTheScreenInEveryLanguage) {
    for (const char* language : {"CAT", "SPA", "GLG", "OCI"}) {
        sessionSettings.languageCode = language;
        ASSERT_EQ(loadForm("RPTREBUT"), "") << language;
        for (int p = 1; p <= formTables.panelCount; ++p) {
            const FormPanel& panel = formTables.formPanels[p];
            ASSERT_GE(panel.frameTop, 1);
            ASSERT_LE(panel.frameBottom, 25);
            ASSERT_GE(panel.frameLeft, 1);
            ASSERT_LE(panel.frameRight, 80);
            // A frame's border takes its first and last row and column. A frame from row 15 to 19
            // leaves 3 inner rows.
            const int rows = panel.frameBottom - panel.frameTop - 1;
            const int columns = panel.frameRight - panel.frameLeft - 1;
            for (int f = 1; f <= panel.fieldCount; ++f) {
                const FormField& field = formTables.formFields[p][f];
                const bool choice = !field.choices.empty();
                // The value starts right after the label. For a label at column 3 that is 32
                // characters long, it starts at column 35.
                const int valueColumn = field.labelColumn + static_cast<int>(field.label.size());
                EXPECT_GE(field.row, 2) << language << " panel " << p << " field " << f;  // row 1: the title
                EXPECT_LE(field.row, rows) << language << " panel " << p << " field " << f;
                EXPECT_GE(field.labelColumn, 1);
                // The last column used is the value column plus width plus clearWidth, plus 1 for
                // a choice's right marker, minus 1. With value column 35, width 10 and no clear
                // area, that is column 44.
                EXPECT_LE(valueColumn + field.width + field.clearWidth + (choice ? 1 : 0) - 1, columns)
                    << language << " panel " << p << " field " << f;
                if (choice) {
                    EXPECT_EQ(field.label.back(), ' ') << "room for the left marker";
                }
            }
        }
        // The values of panel 1 line up in one column in every language.
        for (int f = 1; f <= 4; ++f)
            EXPECT_EQ(formTables.formFields[1][f].label.size(), formTables.formFields[1][1].label.size()) << language;
    }
    // Panel 2 does not cover panel 1.
    EXPECT_GT(formTables.formPanels[2].frameTop, formTables.formPanels[1].frameBottom);
}

TEST_F(InstalledFormTest, EveryTranslatedTextHasARecord) {
    ASSERT_EQ(loadForm("RPTREBUT"), "");
    std::vector<std::string> texts;
    for (int p = 1; p <= formTables.panelCount; ++p)
        for (int f = 1; f <= formTables.formPanels[p].fieldCount; ++f) {
            texts.push_back(formTables.formFields[p][f].label);
            if (!formTables.formFields[p][f].choices.empty()) texts.push_back(formTables.formFields[p][f].choices);
        }
    for (int l = 1; l <= formTables.lookupCount; ++l) texts.push_back(formTables.lookupLists[l].heading);
    // The report's own texts, as CP850 bytes, must have language records too. The next line ties
    // the first of these escaped literals to cp850("PÀGINA ").
    for (const char* report : {"P\xB7GINA ", "RELACI\xE0 DE REBUTS DE VERTICAL EMESOS ENTRE ", " I ",
                               "CORRESPONENTS A LA FINCA ", "REBUT", "DEPART.", "TITULAR", "D.EXPED.", "D.COBR.",
                               "    COBRAT", "   PENDENT", "TOTAL"})
        texts.push_back(report);
    EXPECT_EQ(cp850("PÀGINA "), texts[texts.size() - 12]);

    const auto records = languageRecords();
    for (const auto& text : texts) {
        // A record is found by its first item, the Catalan text, which is what the form and report
        // hold when loaded in Catalan.
        const auto found = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r[0] == text; });
        ASSERT_NE(found, records.end()) << text;
        for (int i = 1; i < 4; ++i) EXPECT_FALSE((*found)[i].empty()) << text << " item " << i + 1;
        // Choice codes stay the same: the panel check asks for "S".
        if (text[0] == '|') {
            for (int i = 1; i < 4; ++i) {
                EXPECT_EQ((*found)[i].rfind("|S,", 0), 0u) << (*found)[i];
                EXPECT_NE((*found)[i].find("|N,"), std::string::npos) << (*found)[i];
            }
        }
        // The amounts' headings stay right-aligned over the amounts.
        if (text == "    COBRAT" || text == "   PENDENT") {
            for (int i = 1; i < 4; ++i) EXPECT_EQ((*found)[i].size(), text.size()) << (*found)[i];
        }
    }
}

TEST_F(InstalledFormTest, TranslationsReachTheForm) {
    struct Case { const char* language; std::string firstLabel; std::string choices; };
    const std::vector<Case> cases = {
        {"CAT", cp850("Data d'emissió inicial .......: "), cp850("|S,Sí|N,No")},
        {"SPA", cp850("Fecha de emisión inicial .....: "), cp850("|S,Sí|N,No")},
        {"GLG", cp850("Data de emisión inicial ......: "), "|S,Si|N,Non"},
        {"OCI", cp850("Data d'emission iniciau ......: "), cp850("|S,Òc|N,Non")},
    };
    for (const auto& c : cases) {
        // Each language starts from a cleared language-file record, as each test does in SetUp.
        languageFileState = LanguageFileState{};
        sessionSettings.languageCode = c.language;
        ASSERT_EQ(loadForm("RPTREBUT"), "");
        EXPECT_EQ(formTables.formFields[1][1].label, c.firstLabel) << c.language;
        EXPECT_EQ(formTables.formFields[2][1].choices, c.choices) << c.language;
    }
}

TEST(InstalledTexts, HelpFilesAreScreenLineRecords) {
    for (const char* topic : {"RPTREBUT", "KORPANEL"}) {
        // Help files are read whole and must be non-empty and a whole number of 80-byte screen
        // lines.
        const std::string contents = testsupport::readFile(installedRoot() + "AJUDA/" + topic + ".HLP");
        ASSERT_FALSE(contents.empty()) << topic;
        ASSERT_EQ(contents.size() % 80, 0u) << topic;
        for (size_t at = 0; at < contents.size(); at += 80) {
            const std::string record = contents.substr(at, 80);
            // Indexed by byte value, so it needs only the 32 control values. Bytes 30, 31 and 16
            // are the only control bytes allowed.
            int switches[32] = {};
            for (unsigned char c : record) {
                if (c == 30 || c == 31 || c == 16)
                    ++switches[c];
                else if (c < 32)
                    ADD_FAILURE() << topic << " line " << at / 80 + 1 << ": control byte " << int(c);
            }
            const size_t last = record.find_last_not_of(' ');
            int shown = 0;
            // Counts the shown characters up to the last non-blank, leaving out the switch bytes.
            // At most 76 may be shown per line.
            for (size_t i = 0; last != std::string::npos && i <= last; ++i)
                if (record[i] != 30 && record[i] != 31 && record[i] != 16) ++shown;
            EXPECT_LE(shown, 76) << topic << " line " << at / 80 + 1;
            // Every switched-on colour is switched off on the same line.
            EXPECT_EQ(switches[30] % 2, 0) << topic << " line " << at / 80 + 1;
            EXPECT_EQ(switches[16] % 2, 0) << topic << " line " << at / 80 + 1;
        }
    }
}

TEST(InstalledTexts, UserSettings) {
    const std::string vesk = installedRoot() + "Vesk.ini";
    // The shipped user settings are Catalan, with "'" as decimal character, "." for thousands, "/"
    // for dates and day-month-year order.
    EXPECT_EQ(getIniValue(vesk, "Usuari", "Idioma"), "CAT");
    EXPECT_EQ(getIniValue(vesk, "Usuari", "DecCaracter"), "'");
    EXPECT_EQ(getIniValue(vesk, "Usuari", "MilCaracter"), ".");
    EXPECT_EQ(getIniValue(vesk, "Usuari", "DatCaracter"), "/");
    EXPECT_EQ(getIniValue(vesk, "Usuari", "DatOrdre"), "DMA");
    // The ini file must use CRLF line ends.
    EXPECT_NE(testsupport::readFile(vesk).find("\r\n"), std::string::npos);
}

}  // namespace
