#include "driver/program_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/windows.h"
#include "data/data_files.h"
#include "platform/recman/btrcall.h"
#include "session/session_settings.h"
#include "platform/term/console.h"
#include "tests/support/test_support.h"

namespace {

// The module's answers to what the data layer tells, on the memory console.
class ModuleHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        int16_t status = 0;
        closeAllDataFiles(status);
        dataFileTable = DataFileTable{};
        dataHooks = DataHooks{};
        sessionSettings = SessionSettings{};
        sessionSettings.rootDir = root.path();
        sessionSettings.tempDir = root.path();
        sessionSettings.languageCode = "CAT";
        env.set("ZELDB", nullptr);
        windowState = WindowState{};
        term::openMemory(80, 25);
        fillModuleHooks();
    }
    void TearDown() override {
        dataHooks = DataHooks{};
        recman::storeHooks = recman::StoreHooks{};
        term::close();
    }
    testsupport::ScopedEnv env;
    testsupport::TempDir root;
};

// A store's notice would be drawn over the form: it is kept for after the screen.
TEST_F(ModuleHooksTest, AStoresNoticeIsKeptForAfterTheScreenNotWrittenOverIt) {
    programDriver.storeNotices.clear();
    testing::internal::CaptureStderr();
    recman::tellStoreNotice("recman: DADES/CobramV.dat-wal: set aside");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(programDriver.storeNotices, std::vector<std::string>{"recman: DADES/CobramV.dat-wal: set aside"});
    programDriver.storeNotices.clear();
}

TEST_F(ModuleHooksTest, LockWaitShowsABoxAboutRow24UntilTheReadGoesOn) {
    ASSERT_NE(dataHooks.lockWaitStarted, nullptr);
    ASSERT_NE(dataHooks.lockWaitEnded, nullptr);
    dataHooks.lockWaitStarted("FITXER BLOQUEJAT. ESPEREU UN MOMENT.");
    // A one-line box: frame on rows 21 and 23, the text on row 22.
    EXPECT_EQ(windowState.windowDepth, 1);
    EXPECT_EQ(term::rowText(22),
              std::string(20, ' ') + "\xB3 FITXER BLOQUEJAT. ESPEREU UN MOMENT. \xB3" + std::string(20, ' '));
    EXPECT_EQ(term::rowText(21).substr(20, 40), "\xDA" + std::string(38, '\xC4') + "\xBF");
    dataHooks.lockWaitEnded();
    EXPECT_EQ(windowState.windowDepth, 0);
    EXPECT_EQ(term::screenText().find("BLOQUEJAT"), std::string::npos);
}

void printFailureAtExit() {
    std::fprintf(stderr, "[%s] windows %d\n", dataFileTable.failureMessage.c_str(), windowState.windowDepth);
}

// A data file that can be neither opened nor created ends the module as it
// always has: the message, a key (keys typed ahead do not count), exit code 0,
// and nothing of a batch command's message on standard error.
TEST_F(ModuleHooksTest, AFileThatCannotBeOpenedEndsTheModuleAfterItsMessage) {
    const std::string name = root.path() + "DADES\\GONE";
    EXPECT_EXIT(
        {
            std::atexit(printFailureAtExit);
            term::queueText("S");
            uint8_t buffer[20];
            int16_t status = -1;
            openDataFile(505, name, buffer, sizeof buffer, status);
            std::fprintf(stderr, "returned %d\n", status);
        },
        ::testing::ExitedWithCode(0), "^\\[NO ES POT ACCEDIR AL FITXER .*DADES.GONE \\([0-9]+\\)\\] windows 0\n$");
}

}  // namespace
