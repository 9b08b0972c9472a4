// The module starting while another program holds one of its data files
// exclusively (a load, a restore, a migration), on both stores: a box names
// the file and the program that holds it while the module waits; when the
// holder lets go the form comes; Esc gives up, and the module ends as for a
// file that cannot be opened: its message with status 85, a key, exit code 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/file_holder.h"
#include "tests/support/module_session.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::FileHolder;
using testsupport::shellQuoted;
using testsupport::StoreKind;

// The screen's text with frames and line ends as single blanks: a box's
// lines joined as the paragraph they were cut from.
std::string flowed(const std::string& screen) {
    std::string text;
    for (std::size_t i = 0; i < screen.size();) {
        std::size_t n = 1;
        bool blank = screen[i] == ' ' || screen[i] == '\n';
        for (const std::string frame : {"│", "║", "─", "═", "┌", "┐", "└", "┘", "╔", "╗", "╚", "╝"})
            if (screen.compare(i, frame.size(), frame) == 0) {
                n = frame.size();
                blank = true;
            }
        if (!blank) text.append(screen, i, n);
        else if (!text.empty() && text.back() != ' ') text += ' ';
        i += n;
    }
    return text;
}

class HeldFile : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        if (GetParam() == StoreKind::server) {
            database = testsupport::freshDatabase();
            ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
        }
        env.set("ZELDB", database.empty() ? nullptr : database.c_str());
        ASSERT_EQ(testsupport::makeDemoInstallation(dir / "inst", 3, 3), 0);
        root = dir / "inst/";
        env.set("ZELROOT", root.c_str());
        session = dir / "session/";
        printBin = dir / "bin/";
        ASSERT_EQ(std::system(("mkdir -p " + shellQuoted(session) + " " + shellQuoted(printBin)).c_str()), 0);
        testsupport::writeSessionFiles(session, "CAT", "", "");
        testsupport::writePrintProgram(printBin, "true");
    }
    void start() {
        auto options = testsupport::moduleOptions(root, session, printBin);
        if (!database.empty()) options.env.emplace_back("ZELDB", database);
        ASSERT_TRUE(tmux.start("exec " + shellQuoted(testsupport::binDir() + "/RPTREBUT"), options)) << tmux.error();
    }
    // What the box says of the holder: the program's name and, on the server,
    // its address (the tests connect over the server's socket); on disk its
    // process.
    std::string holder(const FileHolder& h) const {
        return GetParam() == StoreKind::server ? "nightly load (localhost)"
                                               : std::string(program_invocation_short_name) + " (pid " +
                                                     std::to_string(h.pid) + ")";
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string database, root, session, printBin;
    testsupport::TmuxSession tmux;
};

TEST_P(HeldFile, TheWaitNamesFileAndHolderAndEndsWhenTheHolderLetsGo) {
    FileHolder load;
    ASSERT_EQ(load.take(root + "DADES/PropietV.dat"), 0);
    start();
    ASSERT_TRUE(tmux.waitFor("FITXER BLOQUEJAT", 15000)) << tmux.lastScreen();
    const std::string box = flowed(tmux.lastScreen());
    EXPECT_NE(box.find("DADES\\PropietV (OBERT PER " + holder(load) + "). ESPEREU UN MOMENT O PREMEU ESC PER SORTIR."),
              std::string::npos)
        << box;
    load.letGo();
    ASSERT_TRUE(tmux.waitFor("Data d'emissió inicial", 15000)) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("FITXER BLOQUEJAT"), std::string::npos) << tmux.lastScreen();
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

TEST_P(HeldFile, EscGivesUpAndTheModuleEndsAsForAFileThatCannotBeOpened) {
    FileHolder load;
    ASSERT_EQ(load.take(root + "DADES/PropietV.dat"), 0);
    start();
    ASSERT_TRUE(tmux.waitFor("FITXER BLOQUEJAT", 15000)) << tmux.lastScreen();
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    ASSERT_TRUE(tmux.waitFor("NO ES POT ACCEDIR AL FITXER", 15000)) << tmux.lastScreen();
    EXPECT_NE(flowed(tmux.lastScreen()).find("DADES\\PropietV (85)"), std::string::npos) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("FITXER BLOQUEJAT"), std::string::npos) << tmux.lastScreen();
    EXPECT_FALSE(tmux.exited());
    ASSERT_TRUE(tmux.sendKeys({"Enter"}));
    EXPECT_EQ(tmux.waitForExit(15000), 0) << tmux.lastScreen();
    // The holder was never disturbed.
    EXPECT_TRUE(load.holding());
}

INSTANTIATE_TEST_SUITE_P(Stores, HeldFile, ::testing::Values(StoreKind::embedded, StoreKind::server),
                         [](const auto& info) { return testsupport::storeName(info.param); });

}  // namespace
