// The progress window of a long report, on the in-memory console.
#include "report/report_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "console/windows.h"
#include "data/data_build.h"
#include "data/data_files.h"
#include "data/record_layouts.h"
#include "format/dates.h"
#include "format/edit_masks.h"
#include "platform/os/os.h"
#include "platform/term/console.h"
#include "report/print_file.h"
#include "report/receipts_report.h"
#include "report/report_run.h"
#include "session/language_files.h"
#include "session/module_identity.h"
#include "session/session_settings.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::cp850;
using testsupport::readFile;

// Builds a fresh session in a temporary root with four properties, three of them in range. It
// opens the data files, packs the parameters for March 2024 and codes 1 to 100, and fills an 80x25
// in-memory console with dots so any cell the window fails to give back shows up.
class ReportProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("ZELROOT", root.path().c_str());
        sessionSettings = SessionSettings{};
        sessionSettings.rootDir = root.path();
        sessionSettings.tempDir = root.path();
        sessionSettings.outputDevice = "PANTALLA";
        sessionSettings.languageCode = "CAT";
        const ColorSlot colors[5] = {{15, 0}, {7, 0}, {0, 7}, {1, 7}, {14, 1}};
        for (int i = 0; i < 5; ++i) sessionSettings.colorTable[i] = colors[i];
        moduleIdentity.moduleName = "RPTREBUT";
        languageFileState = LanguageFileState{};
        numberFormatState = NumberFormatState{};
        dateDisplayState = DateDisplayState{};
        printFileState = PrintFileState{};
        reportState = ReportState{};
        reportHooks = ReportHooks{};
        // Every global state is reset, so no test sees another test's window depth, hooks or
        // progress counts.
        reportProgress = ReportProgressState{};
        windowState = WindowState{};
        setCurrency("a,E");
        ASSERT_TRUE(writeSuiteDictionaries(root.path()));
        ASSERT_EQ(buildSuiteDataFile(root.path(), ownersFile, {ownerRecord(10, "JOSEP ROCA")}), 0);
        // Three properties in the range 1..100, one beyond it.
        ASSERT_EQ(buildSuiteDataFile(root.path(), propertiesFile,
                                     {propertyRecord(1, 10, "EDIFICI SOL"), propertyRecord(7, 10, "CASA NOVA"),
                                      propertyRecord(50, 10, "TORRE"), propertyRecord(200, 10, "FORA")}),
                  0);
        ASSERT_EQ(buildSuiteDataFile(root.path(), unitsFile, {unitRecord(1, 1, "JOAN PUIG", "1r 1a"),
                                                              unitRecord(50, 1, "ANNA VIDAL", "ATIC")}),
                  0);
        ASSERT_EQ(buildSuiteDataFile(root.path(), receiptsFile,
                                     {receiptRecord({1, 1, 20240301, 1, 20240305, 123456, 'C', 'P'}),
                                      receiptRecord({50, 1, 20240302, 1, 0, 1000, 'P', 'P'})}),
                  0);
        int16_t status = 0;
        openReportDataFiles(status);
        ASSERT_EQ(status, 0);
        // Codes 1 to 100 take properties 1, 7 and 50 and leave 200 out, which is where the count
        // of 3 comes from.
        ASSERT_TRUE(packReportParameters("1/3/2024", "31/3/2024", "1", "100"));
        term::openMemory(80, 25);
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c) term::writeCell(r, c, term::Cell{'.', 0x07});
    }
    void TearDown() override {
        // The hook is cleared even when a test stops early, so the next test never starts with a
        // stale hook.
        reportHooks = ReportHooks{};
        term::close();
        int16_t status = 0;
        closeAllDataFiles(status);
    }

    // The window's rows, without the screen around them.
    std::string windowRow(int row) { return term::rowText(row).substr(20, 40); }

    testsupport::TempDir root;
    testsupport::ScopedEnv env;
};

TEST_F(ReportProgressTest, OpensOnlyOnceTheReportHasRunAMomentAndGivesTheScreenBack) {
    const std::string before = term::screenText();
    // An hour keeps the first walked property well under the threshold, so nothing may open or
    // draw.
    reportProgress.openAfter = std::chrono::hours(1);
    startReportProgress();
    EXPECT_EQ(reportProgress.propertiesInRange, 3);
    ASSERT_NE(reportHooks.propertyWalked, nullptr);
    reportHooks.propertyWalked();
    EXPECT_EQ(windowState.windowDepth, 0);
    EXPECT_EQ(term::screenText(), before) << "a short report leaves the screen alone";

    // The moment has passed.
    reportProgress.openAfter = std::chrono::milliseconds(0);
    // With openAfter at zero, the second property opens the window and draws at once, so the count
    // reads 2 of 3.
    reportHooks.propertyWalked();
    EXPECT_EQ(windowState.windowDepth, 1);
    // Rows 10 to 14 follow from the top of 25/2 - 2 = 10 and the five-row height.
    EXPECT_EQ(windowRow(10), "\xDA" + std::string(38, '\xC4') + "\xBF");
    EXPECT_EQ(windowRow(11), "\xB3" + cp850(" PREPARANT LA RELACIÓ                 ") + "\xB3");
    EXPECT_EQ(windowRow(12).substr(0, 17), "\xB3 FINQUES 2 DE 3 ");
    // Two thirds of the bar: 24 of 36 cells.
    EXPECT_EQ(windowRow(13), "\xB3 " + std::string(24, '\xDB') + std::string(12, '\xB0') + " \xB3");
    EXPECT_EQ(windowRow(14), "\xC0" + std::string(38, '\xC4') + "\xD9");
    // An empty colour stack shows that each setColor push made while drawing was popped again.
    EXPECT_TRUE(windowState.colorStack.empty());

    endReportProgress();
    EXPECT_EQ(windowState.windowDepth, 0);
    EXPECT_EQ(reportHooks.propertyWalked, nullptr);
    // After the pop the dotted screen is back cell for cell.
    EXPECT_EQ(term::screenText(), before);
    endReportProgress();  // a second end changes nothing
    EXPECT_EQ(term::screenText(), before);
}

// Runs the report once with no progress at all and once with the window opening on the first
// property, then compares the print files byte for byte.
TEST_F(ReportProgressTest, ThePrintFileIsTheSameWithTheWindowOpen) {
    ASSERT_TRUE(runReceiptsReportToPrintFile());
    const std::string without = readFile(root / "zelprint.tmp");
    ASSERT_NE(without.find("EDIFICI SOL"), std::string::npos);

    const std::string before = term::screenText();
    reportProgress.openAfter = std::chrono::milliseconds(0);
    startReportProgress();
    ASSERT_TRUE(runReceiptsReportToPrintFile());
    EXPECT_TRUE(reportProgress.windowOpen);
    // Three walked properties match the counted range, so the hook fired once per property in
    // range.
    EXPECT_EQ(reportProgress.propertiesWalked, 3);
    endReportProgress();
    EXPECT_EQ(readFile(root / "zelprint.tmp"), without);
    EXPECT_EQ(term::screenText(), before);
}

// Copies the module's language file from the source tree into the root and switches the session to
// SPA. The expected rows show that both the title and the words of the count go through
// translateText.
TEST_F(ReportProgressTest, SpeaksTheSessionsLanguage) {
    ASSERT_TRUE(os::makeDirectories(root / "LOCALE"));
    testsupport::writeFile(root / "LOCALE/RPTREBUT.LNG",
                           readFile(testsupport::sourceDir() + "/runtime/LOCALE/RPTREBUT.LNG"));
    sessionSettings.languageCode = "SPA";
    reportProgress.openAfter = std::chrono::milliseconds(0);
    startReportProgress();
    reportHooks.propertyWalked();
    EXPECT_EQ(windowRow(11).substr(0, 25), "\xB3" + cp850(" PREPARANDO LA RELACIÓN ")) << windowRow(11);
    // Only one property has been walked, so the count reads 1 of 3.
    EXPECT_EQ(windowRow(12).substr(0, 16), "\xB3 FINCAS 1 DE 3 ");
    endReportProgress();
}

}  // namespace
