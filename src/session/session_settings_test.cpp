/*
 * Tests loadSessionSettings by writing the session's Sessio.ini into the ZELTMP folder,
 * VeskTerm.ini into the terminal folder and Vesk.ini under ZELROOT, then checking the global
 * sessionSettings and the format layer's dateDisplayState and numberFormatState. The fixture gives
 * ZELROOT and ZELTMP fresh folders and clears the other variables the session reads, so each test
 * starts with nothing configured. Most tests call loadSessionSettings once per case in a loop, and
 * later cases expect defaults again, so each call must rebuild every field rather than keep the
 * last one's values.
 */
#include "session/session_settings.h"

#include "format/dates.h"
#include "format/edit_masks.h"
#include "format/text_utils.h"
#include "platform/os/os.h"
#include "platform/term/console.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Every variable the session reads, cleared unless a test sets it.
class SessionSettingsTest : public ::testing::Test {
protected:
    // A nullptr value leaves the variable unset, the same form set(name, nullptr) uses below; TERM
    // and the web and Windows variables are cleared so the host's own values cannot supply a
    // terminal folder or turn the run mode away from "DOS".
    void SetUp() override {
        env_ = std::make_unique<ScopedEnv>(std::initializer_list<std::pair<const char*, const char*>>{
            {"ZELROOT", root_.path().c_str()},
            {"ZELEXE", "/opt/zel/bin/"},
            {"ZELTMP", tmp_.path().c_str()},
            {"TERM", nullptr},
            {"HTTP_USER_AGENT", nullptr},
            {"HTTP_ACCEPT", nullptr},
            {"WINDIR", nullptr},
            {"SYSTEMROOT", nullptr},
        });
    }
    // loadSessionSettings points the terminal's state folder at the terminal folder and fills both
    // format states, so they are reset here to keep one test's installation out of the next.
    void TearDown() override {
        term::setStateFolder("");
        dateDisplayState = DateDisplayState{};
        numberFormatState = NumberFormatState{};
    }

    void set(const char* name, const char* value) { env_->set(name, value); }
    // Sessio.ini is looked for in the temporary folder, tmp_.
    void session(const std::string& text) { writeFile(tmp_ / "Sessio.ini", text); }
    // Written into tmp_ because, with no [Terminal] Dir and no folder in TERM, the terminal folder
    // falls back to tmp_.
    void terminal(const std::string& text) { writeFile(tmp_ / "VeskTerm.ini", text); }

    TempDir root_;
    TempDir tmp_;
    std::unique_ptr<ScopedEnv> env_;
};

// Col1 is read because Seleccio=1, and its twenty digits split into two-digit pieces taken as
// foreground/background pairs: 01,02 go to slot 0 and 09,10 to slot 4. The title gains a blank on
// each side, the terminal Dir gains its backslash, and the 0x80 byte of the firm name comes
// through unchanged.
TEST_F(SessionSettingsTest, EverythingFromTheFiles) {
    session("[Menu]\r\nTitol=REBUTS\r\nNomMenu=RPTREBUT\r\nMenu=KOR\r\nChnMenu=KOR2\r\nOperador=ANNA\r\n"
            "ZelTipOper=3\r\n[Terminal]\r\nDir=T:\\TERM01\r\n[Empresa]\r\nNom=FINQUES " "\x80" "ASALS, S.L.\r\n");
    terminal("[Pantalla]\r\nSeleccio=1\r\nCol1=01020304050607080910\r\n"
             "[Sistema]\r\nData=20240315\r\nSortida=LPT1\r\nIdioma=SPA\r\n");
    loadSessionSettings();
    const SessionSettings& s = sessionSettings;
    EXPECT_EQ(s.rootDir, root_.path());
    EXPECT_EQ(s.exeDir, "/opt/zel/bin/");
    EXPECT_EQ(s.tempDir, tmp_.path());
    EXPECT_EQ(s.terminalDir, "T:\\TERM01\\");
    EXPECT_EQ(s.menuTitle, " REBUTS ");
    EXPECT_EQ(s.helpTopic, "RPTREBUT");
    EXPECT_EQ(s.menuName, "KOR");
    EXPECT_EQ(s.chainMenu, "KOR2");
    EXPECT_EQ(s.operatorName, "ANNA");
    EXPECT_EQ(s.operatorType, 3);
    EXPECT_EQ(s.firmName, "FINQUES \x80" "ASALS, S.L.");
    EXPECT_EQ(s.sessionDate, packDigits("20240315"));
    EXPECT_EQ(s.outputDevice, "LPT1");
    EXPECT_EQ(s.languageCode, "SPA");
    EXPECT_EQ(s.runMode, "DOS");
    const int expected[5][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.colorTable[i].foreground, expected[i][0]) << i;
        EXPECT_EQ(s.colorTable[i].background, expected[i][1]) << i;
    }
}

// Even with no title the two padding blanks are there, and the language is three blanks; the
// default colours are 15 on 0, 7 on 0, then 0 on 7 for the last three slots.
TEST_F(SessionSettingsTest, NothingConfigured) {
    loadSessionSettings();
    const SessionSettings& s = sessionSettings;
    EXPECT_EQ(s.menuTitle, "  ");
    EXPECT_EQ(s.helpTopic, "");
    EXPECT_EQ(s.operatorType, 0);
    EXPECT_EQ(s.firmName, "");
    EXPECT_EQ(s.terminalDir, tmp_.path());  // the session's own folder, never the current one
    EXPECT_EQ(s.sessionDate, "");
    EXPECT_EQ(s.outputDevice, "");
    EXPECT_EQ(s.languageCode, "   ");
    const int defaults[5][2] = {{15, 0}, {7, 0}, {0, 7}, {0, 7}, {0, 7}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.colorTable[i].foreground, defaults[i][0]) << i;
        EXPECT_EQ(s.colorTable[i].background, defaults[i][1]) << i;
    }
}

// Names are appended to the folders directly, so each folder setting ends in a
// separator whether or not it was written with one.
TEST_F(SessionSettingsTest, FolderSettingsTakeTheirSeparatorOnce) {
    // "C:" is a drive and stays as written; any other value that lacks a final separator gets a
    // backslash, even a POSIX path such as "/home/u/office".
    struct Case { const char* value; std::string expected; };
    const std::vector<Case> cases = {
        {"C:", "C:"},
        {"C:\\TMP\\", "C:\\TMP\\"},
        {"/tmp/zel/", "/tmp/zel/"},
        {"C:\\TMP", "C:\\TMP\\"},
        {"/home/u/office", "/home/u/office\\"},
        {"tmp", "tmp\\"},
        {"", ""},
    };
    // Member pointers let the same cases run against each of the three folder fields.
    const std::pair<const char*, const std::string SessionSettings::*> variables[] = {
        {"ZELROOT", &SessionSettings::rootDir},
        {"ZELEXE", &SessionSettings::exeDir},
        {"ZELTMP", &SessionSettings::tempDir},
    };
    for (const auto& [variable, field] : variables) {
        for (const auto& c : cases) {
            set(variable, c.value);
            loadSessionSettings();
            // The check is skipped only after loading, so an empty ZELTMP still goes through
            // loadSessionSettings even though its result is tested elsewhere.
            if (std::string(variable) == "ZELTMP" && c.expected.empty()) continue;  // takes the terminal's folder
            EXPECT_EQ(sessionSettings.*field, c.expected) << variable << "=" << c.value;
        }
        set(variable, nullptr);
    }
}

// The installation's Vesk.ini is found whether ZELROOT ends in a separator or not.
TEST_F(SessionSettingsTest, TheInstallationsSettingsWithOrWithoutTheRootsSeparator) {
    writeFile(root_ / "Vesk.ini", "[Usuari]\r\nIdioma=GLG\r\n");
    // The trailing slashes are stripped so the same folder can be tried bare, with "/" and with
    // "\".
    std::string bare = root_.path();
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    for (const std::string& root : {bare, bare + "/", bare + "\\"}) {
        set("ZELROOT", root.c_str());
        loadSessionSettings();
        EXPECT_EQ(sessionSettings.languageCode, "GLG") << root;
    }
}

// A [Terminal] Dir in Sessio.ini wins over TERM; TERM counts only when it names an existing
// folder, so "xterm-256color" falls back to tmp_, like an empty TERM. In no case does the terminal
// folder change tempDir.
TEST_F(SessionSettingsTest, TerminalFolderAndTheFallBackOfTheTemporaryFolder) {
    TempDir terminalFolder;
    // The temporary folder's path without its final separator, to show that one is added back, as
    // a backslash.
    const std::string withoutSlash = terminalFolder.path().substr(0, terminalFolder.path().size() - 1);
    struct Case { std::string dirKey; std::string term; std::string terminalDir; };
    const std::vector<Case> cases = {
        {"T:\\TERM01", terminalFolder.path(), "T:\\TERM01\\"},
        {"T:", "", "T:"},
        {"", terminalFolder.path(), terminalFolder.path()},
        {"", withoutSlash, withoutSlash + "\\"},
        // A terminal type, not a folder, and nothing at all: the operator's files
        // go to the session's folder, not into the shared current folder.
        {"", "xterm-256color", tmp_.path()},
        {"", "", tmp_.path()},
    };
    for (const auto& c : cases) {
        session("[Terminal]\r\nDir=" + c.dirKey + "\r\n");
        set("TERM", c.term.c_str());
        loadSessionSettings();
        EXPECT_EQ(sessionSettings.terminalDir, c.terminalDir) << c.dirKey << " / " << c.term;
        EXPECT_EQ(sessionSettings.tempDir, tmp_.path());
    }
}

// With ZELTMP empty, Sessio.ini is read from the current folder, so the ALTRE title in tmp_ must
// not appear; tempDir then becomes the terminal folder that file names, and VeskTerm.ini is read
// from there.
TEST_F(SessionSettingsTest, EmptyTemporaryFolderReadsSessionHereAndTerminalFromTerminalFolder) {
    TempDir here;
    TempDir terminalFolder;
    writeFile(here / "Sessio.ini", "[Menu]\r\nTitol=AQUI\r\n[Terminal]\r\nDir=" + terminalFolder.path() + "\r\n");
    writeFile(terminalFolder / "VeskTerm.ini", "[Sistema]\r\nSortida=PANTALLA\r\n");
    writeFile(tmp_ / "Sessio.ini", "[Menu]\r\nTitol=ALTRE\r\n");
    set("ZELTMP", "");
    const std::string before = os::currentDirectory();
    ASSERT_TRUE(os::changeDirectory(here.path()));
    loadSessionSettings();
    // The old current folder is restored before the checks, because `here` is removed when the
    // test ends.
    os::changeDirectory(before);
    EXPECT_EQ(sessionSettings.menuTitle, " AQUI ");
    EXPECT_EQ(sessionSettings.tempDir, terminalFolder.path());
    EXPECT_EQ(sessionSettings.outputDevice, "PANTALLA");
}

// Seleccio=N reads ColN; if ColN is missing the defaults apply, not Col0, while a missing or
// non-numeric Seleccio reads Col0. Pieces are two characters: "AB07xx00..." gives 0,7,0,0, and a
// short string such as "1500070" leaves the slots past its end at 0.
TEST_F(SessionSettingsTest, ColourStrings) {
    struct Case { const char* what; std::string file; std::vector<int> expected; };
    const std::vector<Case> cases = {
        {"selection 2", "Seleccio=2\r\nCol0=11111111111111111111\r\nCol2=01020304050607080910\r\n",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"selection 2 missing: defaults, not Col0", "Seleccio=2\r\nCol0=11111111111111111111\r\n",
         {15, 0, 7, 0, 0, 7, 0, 7, 0, 7}},
        {"no selection reads Col0", "Col0=02030405060708091011\r\n", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"non-numeric selection reads Col0", "Seleccio=x\r\nCol0=02030405060708091011\r\n",
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"short string", "Col0=1500070\r\n", {15, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"non-numeric pieces", "Col0=AB07xx0015000700070\r\n", {0, 7, 0, 0, 15, 0, 7, 0, 7, 0}},
    };
    for (const auto& c : cases) {
        terminal("[Pantalla]\r\n" + c.file);
        loadSessionSettings();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(sessionSettings.colorTable[i].foreground, c.expected[2 * i]) << c.what << " slot " << i;
            EXPECT_EQ(sessionSettings.colorTable[i].background, c.expected[2 * i + 1]) << c.what << " slot " << i;
        }
    }
}

// The terminal's Idioma wins unless it is empty or blanks, and only then is Vesk.ini's [Usuari]
// Idioma read; the result is padded or cut to three characters, so "ES" becomes "ES " and "CATALA"
// becomes "CAT".
TEST_F(SessionSettingsTest, Language) {
    struct Case { std::string terminalIdioma; std::string veskIdioma; std::string expected; };
    const std::vector<Case> cases = {
        {"SPA", "GLG", "SPA"},
        {"", "GLG", "GLG"},
        {"   ", "OCI", "OCI"},
        {"ES", "GLG", "ES "},       // not blank: Vesk.ini is not consulted
        {"CATALA", "", "CAT"},
        {"", "", "   "},
        {"", "GALEGO", "GAL"},
    };
    for (const auto& c : cases) {
        terminal("[Sistema]\r\nIdioma=" + c.terminalIdioma + "\r\n");
        writeFile(root_ / "Vesk.ini", "[Usuari]\r\nIdioma=" + c.veskIdioma + "\r\n");
        loadSessionSettings();
        EXPECT_EQ(sessionSettings.languageCode, c.expected) << "'" << c.terminalIdioma << "' '" << c.veskIdioma << "'";
    }
}

// A non-empty HTTP_USER_AGENT or HTTP_ACCEPT gives "CGI" whatever the Windows variables say;
// otherwise a non-empty WINDIR or SYSTEMROOT gives "WIN"; otherwise "DOS". An empty value counts
// the same as an unset one.
TEST_F(SessionSettingsTest, RunMode) {
    struct Case { const char* agent; const char* accept; const char* windir; const char* systemroot; const char* mode; };
    const std::vector<Case> cases = {
        {"Mozilla", nullptr, nullptr, nullptr, "CGI"},
        {nullptr, "text/html", "C:\\WINDOWS", nullptr, "CGI"},
        {"", "text/html", "C:\\WINDOWS", "C:\\WINDOWS", "CGI"},
        {nullptr, nullptr, "C:\\WINDOWS", nullptr, "WIN"},
        {nullptr, "", nullptr, "C:\\WINNT", "WIN"},
        {nullptr, nullptr, nullptr, nullptr, "DOS"},
        {"", "", "", "", "DOS"},
    };
    for (const auto& c : cases) {
        set("HTTP_USER_AGENT", c.agent);
        set("HTTP_ACCEPT", c.accept);
        set("WINDIR", c.windir);
        set("SYSTEMROOT", c.systemroot);
        loadSessionSettings();
        EXPECT_EQ(sessionSettings.runMode, c.mode);
    }
}

// "abc" and "99999" (past int16_t) both give 0, " 7x" gives 7, quotes around Nom are dropped but
// the blanks inside are kept, and with two [Empresa] sections the first one is used.
TEST_F(SessionSettingsTest, OperatorTypeAndFirmName) {
    struct Case { std::string file; int16_t operatorType; std::string firm; };
    const std::vector<Case> cases = {
        {"[Menu]\r\nZelTipOper=12\r\n[Empresa]\r\nNom=ADMINISTRACIONS PUIG\r\n", 12, "ADMINISTRACIONS PUIG"},
        {"[Menu]\r\nZelTipOper=abc\r\n", 0, ""},
        {"[Menu]\r\nZelTipOper=99999\r\n", 0, ""},
        {"[Menu]\r\nZelTipOper= 7x\r\n[Empresa]\r\nNom=\"  LLUNA  \"\r\n", 7, "  LLUNA  "},
        {"[Empresa]\r\nNom=A\r\n[Empresa]\r\nNom=B\r\n", 0, "A"},
    };
    for (const auto& c : cases) {
        session(c.file);
        loadSessionSettings();
        EXPECT_EQ(sessionSettings.operatorType, c.operatorType) << c.file;
        EXPECT_EQ(sessionSettings.firmName, c.firm) << c.file;
    }
}

// The insert toggle is kept in KbdState.tmp in the terminal folder, so after a new terminal folder
// is loaded the toggle reads false, that folder's own state, not the true set before.
TEST_F(SessionSettingsTest, InsertToggleLivesInTheTerminalFolder) {
    // Without a terminal folder: the session's folder.
    loadSessionSettings();
    term::setInsertToggle(true);
    EXPECT_TRUE(testsupport::fileExists(tmp_ / "KbdState.tmp"));
    EXPECT_TRUE(term::insertToggle());

    TempDir terminalFolder;
    session("[Terminal]\r\nDir=" + terminalFolder.path() + "\r\n");
    loadSessionSettings();
    EXPECT_FALSE(term::insertToggle());  // this terminal's own state
    term::setInsertToggle(true);
    EXPECT_TRUE(testsupport::fileExists(terminalFolder / "KbdState.tmp"));
}

TEST_F(SessionSettingsTest, PrimaryCurrencyIsTheEuro) {
    // The state is reset first, so the "E" must come from this load.
    numberFormatState = NumberFormatState{};
    loadSessionSettings();
    EXPECT_EQ(numberFormatState.primaryCurrency, "E");
}

// The installation's Vesk.ini decides how dates and amounts are shown; the
// session reads it once, at start-up, and hands it to the format layer.
TEST_F(SessionSettingsTest, DateAndNumberSettingsGoToTheFormatLayer) {
    // Unset keys give '/', "DMA", '\'' and '.'; a blank MilCaracter counts as unset, and "AM" is
    // padded to "AM ".
    struct Case {
        std::string vesk;
        char separator;
        const char* order;
        char decimal, thousands;
        const char* language;
    } cases[] = {
        {"[Usuari]\r\nDatCaracter=-\r\nDatOrdre=AMD\r\nDecCaracter=,\r\nMilCaracter=.\r\nIdioma=SPA\r\n", '-',
         "AMD", ',', '.', "SPA"},
        {"[Usuari]\r\nDatOrdre=AM\r\nMilCaracter= \r\n", '/', "AM ", '\'', '.', "   "},
        {"", '/', "DMA", '\'', '.', "   "},
    };
    for (const Case& c : cases) {
        writeFile(root_ / "Vesk.ini", c.vesk);
        loadSessionSettings();
        EXPECT_EQ(dateDisplayState.dateSeparator, c.separator) << c.vesk;
        EXPECT_EQ(dateDisplayState.dateOrder, c.order) << c.vesk;
        EXPECT_EQ(dateDisplayState.languageCode, c.language) << c.vesk;
        EXPECT_EQ(numberFormatState.decimalChar, c.decimal) << c.vesk;
        EXPECT_EQ(numberFormatState.thousandsChar, c.thousands) << c.vesk;
    }
}

// Dates and amounts once took their settings each on its first use, dates from
// ZELROOT and amounts from the root as loaded, so the two could part: a date and
// an amount of the same line in different conventions, or both in the defaults.
// Loaded once, they follow the installation whatever happens to the environment
// and the current folder afterwards.
TEST_F(SessionSettingsTest, DatesAndAmountsKeepTheInstallationsSettings) {
    const std::string vesk = "[Usuari]\r\nDatCaracter=-\r\nDatOrdre=AMD\r\nDecCaracter=,\r\nMilCaracter=.\r\n";
    const std::string here = os::currentDirectory();
    const auto expectInstallationSettings = [](const char* what) {
        // The packed 20240315 shown in the installation's AMD order with '-' gives "2024-3-15 ";
        // 1234.56 through the mask gives " 1.234,56", with '.' for thousands and ',' for decimals.
        EXPECT_EQ(formatDate(packDigits("20240315"), 0, "dma"), "2024-3-15 ") << what;
        EXPECT_EQ(formatByMask("ZZ,ZZ9.99", 1234.56), " 1.234,56") << what;
    };

    // ZELROOT gone after start-up.
    writeFile(root_ / "Vesk.ini", vesk);
    loadSessionSettings();
    set("ZELROOT", nullptr);
    expectInstallationSettings("ZELROOT unset");

    // A relative ZELROOT, and the module changing into the root as it starts.
    ASSERT_TRUE(os::makeDirectories(root_ / "inst"));
    writeFile(root_ / "inst/Vesk.ini", vesk);
    // The root's own Vesk.ini is emptied, so the expected settings can only come from
    // inst/Vesk.ini.
    writeFile(root_ / "Vesk.ini", "");
    ASSERT_TRUE(os::changeDirectory(root_.path()));
    set("ZELROOT", "inst/");
    // Both states are reset so the check depends on this load alone.
    dateDisplayState = DateDisplayState{};
    numberFormatState = NumberFormatState{};
    loadSessionSettings();
    // After moving into the root, the relative "inst/" would no longer lead to the settings, so
    // the formats still matching shows they were kept from the load.
    ASSERT_TRUE(os::changeDirectory(sessionSettings.rootDir));
    expectInstallationSettings("relative ZELROOT");
    ASSERT_TRUE(os::changeDirectory(here));
}

}  // namespace
