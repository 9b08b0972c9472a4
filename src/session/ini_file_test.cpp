/*
 * Checks getIniValue against files written into a temporary folder. A table of lookups covers
 * comments, quotes, blanks, letter case in code page 850, section boundaries, line ends and binary
 * bytes. Further tests cover a missing file or folder, a file name given in other case and with
 * backslashes, and lines long enough to be cut.
 */
#include "session/ini_file.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// One row of the table: what names the case in a failure message, and expected is the exact string
// getIniValue must return, with its blanks, or empty where the key is not found.
struct Lookup {
    const char* what;
    std::string contents;
    std::string section;
    std::string key;
    std::string expected;
};

TEST(IniFile, Lookups) {
    // In "blank each side of =" the key's trailing blank is dropped but the value keeps its
    // leading one, so " REBUT" comes back. The binary case passes its length, 17 (5 for "[A]\r\n",
    // 7 for the damaged line, 5 for "K=1\r\n"), so the string keeps the NUL byte at which a plain
    // literal would end.
    const std::vector<Lookup> cases = {
        {"plain value", "[Menu]\r\nTitol=REBUTS\r\n", "Menu", "Titol", "REBUTS"},
        {"blank each side of =", "[Menu]\r\nTitol = REBUTS\r\n", "Menu", "Titol", " REBUTS"},
        {"blanks before comment kept", "[Menu]\r\nTitol=REBUTS   ; comment\r\n", "Menu", "Titol", "REBUTS   "},
        {"comment line", "[Menu]\r\n;Titol=NO\r\nTitol=SI\r\n", "Menu", "Titol", "SI"},
        {"quoted", "[A]\r\nK=\"x y\"\r\n", "A", "K", "x y"},
        {"one quote alone", "[A]\r\nK=\"\r\n", "A", "K", "\""},
        {"quote at one end", "[A]\r\nK=\"abc\r\n", "A", "K", "\"abc"},
        {"quote at the other end", "[A]\r\nK=abc\"\r\n", "A", "K", "abc\""},
        {"only one pair removed", "[A]\r\nK=\"\"a\"\"\r\n", "A", "K", "\"a\""},
        {"two quotes", "[A]\r\nK=\"\"\r\n", "A", "K", ""},
        {"section blanks and case", "[  menu ]\r\nTitol=X\r\n", "MENU", "Titol", "X"},
        {"section without ]", "[Menu\r\nTitol=X\r\n", "Menu", "Titol", "X"},
        {"arguments with blanks", "[Menu]\r\nTitol=X\r\n", "  Menu ", "  titol ", "X"},
        {"key case and indent", "[Menu]\r\n   TITOL  =X\r\n", "Menu", "titol", "X"},
        {"key before any section", "Titol=X\r\n[Menu]\r\n", "Menu", "Titol", ""},
        {"key after another section", "[Menu]\r\nA=1\r\n[Other]\r\nTitol=X\r\n", "Menu", "Titol", ""},
        {"second section of same name", "[Menu]\r\nA=1\r\n[X]\r\n[Menu]\r\nTitol=X\r\n", "Menu", "Titol", ""},
        {"first duplicate key wins", "[Menu]\r\nK=1\r\nK=2\r\n", "Menu", "K", "1"},
        {"empty value", "[Menu]\r\nK=\r\nK=2\r\n", "Menu", "K", ""},
        {"line without =", "[Menu]\r\nnothing here\r\nK=1\r\n", "Menu", "K", "1"},
        {"value keeps later =", "[A]\r\nK=a=b\r\n", "A", "K", "a=b"},
        {"key in other section", "[A]\r\nK=1\r\n[B]\r\nK=2\r\n", "B", "K", "2"},
        {"missing section", "[A]\r\nK=1\r\n", "B", "K", ""},
        {"lf line ends", "[A]\nX=0\nK=1\n", "A", "K", "1"},
        {"cr line ends", "[A]\rK=1\r", "A", "K", "1"},
        {"no line end at all", "[A]\r\nK=last", "A", "K", "last"},
        {"empty file", "", "A", "K", ""},
        {"blank lines", "\r\n   \r\n[A]\r\n\r\nK=1\r\n", "A", "K", "1"},
        {"cp850 value", "[Usuari]\r\nNom=\x80" "A\xA4\r\n", "Usuari", "Nom", "\x80" "A\xA4"},
        // Names upper-cased in code page 850: an accented letter matches its capital
        // (à 133 / À 183, ó 162 / Ó 224, ç 135 / Ç 128), but not the bare letter.
        {"accented section across case", "[Sessi\xA2]\r\nK=1\r\n", "SESSI\xE0", "K", "1"},
        {"accented key across case", "[A]\r\nCodi\x87\x85=2\r\n", "A", "CODI\x80\xB7", "2"},
        {"accent is not the bare letter", "[A]\r\nCodi\x85=2\r\n", "A", "CODIA", ""},
        {"binary bytes", std::string("[A]\r\n\x00\x01\xFF=\x02\r\nK=1\r\n", 17), "A", "K", "1"},
    };
    TempDir dir;
    // Every case rewrites the same file, and getIniValue opens the file again on each call, so a
    // case only ever reads its own contents.
    for (const auto& c : cases) {
        writeFile(dir / "t.ini", c.contents);
        EXPECT_EQ(getIniValue(dir / "t.ini", c.section, c.key), c.expected) << c.what;
    }
}

// A missing file gives an empty value, not an error. Once the file exists, the same name finds the
// key. A folder's name given as a file also gives an empty value.
TEST(IniFile, MissingFileThenPresent) {
    TempDir dir;
    EXPECT_EQ(getIniValue(dir / "Sessio.ini", "Menu", "Titol"), "");
    writeFile(dir / "Sessio.ini", "[Menu]\r\nTitol=X\r\n");
    EXPECT_EQ(getIniValue(dir / "Sessio.ini", "Menu", "Titol"), "X");
    EXPECT_EQ(getIniValue(dir.path(), "Menu", "Titol"), "");  // a folder, not a file
}

// The file is written as sub/VESK.INI but asked for as SUB\\Vesk.ini, so the test expects
// os::openFile to accept backslashes and match names in any letter case.
TEST(IniFile, NameWithBackslashesAndAnyCase) {
    TempDir dir;
    writeFile(dir / "sub/VESK.INI", "[Usuari]\r\nIdioma=SPA\r\n");
    EXPECT_EQ(getIniValue(dir.path() + "SUB\\Vesk.ini", "Usuari", "Idioma"), "SPA");
}

// A 3 MiB line with no '=' must be read past to reach K. The line of L is cut at kMaxLineLength,
// 65536 bytes: "L=" plus 65534 bytes of 'y', so the value lies between the two bounds below.
TEST(IniFile, HugeLinesAndFilesStayBounded) {
    TempDir dir;
    std::string contents = "[A]\r\n" + std::string(3 * 1024 * 1024, 'x') + "\r\nK=1\r\nL=" +
                           std::string(100000, 'y') + "\r\n";
    writeFile(dir / "big.ini", contents);
    EXPECT_EQ(getIniValue(dir / "big.ini", "A", "K"), "1");
    // A value longer than any setting is cut, not read without limit.
    const std::string longValue = getIniValue(dir / "big.ini", "A", "L");
    EXPECT_GT(longValue.size(), 60000u);
    EXPECT_LT(longValue.size(), 100000u);
}

}  // namespace
