// make run's script on the real programs: the first run lays out the demo and the
// launcher of the build writes the session into its tmp/ folder and starts the
// module there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/module_session.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::cp850;
using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::TmuxSession;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RunDemo, LaysOutTheDemoAndStartsTheModuleInItsSessionFolder) {
    TempDir dir;
    const std::string demo = dir / "demo";
    TmuxSession::Options options;
    options.env = {
        {"DEMO_DIR", demo}, {"LANG_CODE", "OCI"}, {"OUTPUT", ""}, {"ZEL_FAKE_TODAY", testsupport::moduleToday}};
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start(shellQuoted(testsupport::sourceDir() + "/scripts/run-demo") + " " +
                               shellQuoted(testsupport::binDir() + "/.."),
                           options))
        << tmux.error();
    ASSERT_TRUE(tmux.waitFor("Data d'emission iniciau", 20000)) << tmux.lastScreen();

    EXPECT_TRUE(testsupport::fileExists(demo + "/DADES/CobramV.dat"));
    const std::string sessio = testsupport::readFile(demo + "/tmp/Sessio.ini");
    EXPECT_TRUE(contains(sessio, "[Terminal]\r\nDir=" + demo + "/tmp/\r\n")) << sessio;
    EXPECT_TRUE(contains(sessio, cp850("Nom=Administració de Finques Mercè, SL\r\n"))) << sessio;
    const std::string veskTerm = testsupport::readFile(demo + "/tmp/VeskTerm.ini");
    EXPECT_TRUE(contains(veskTerm, "Data=" + std::string(testsupport::moduleToday) + "\r\n")) << veskTerm;
    EXPECT_TRUE(contains(veskTerm, "Sortida=PANTALLA\r\nIdioma=OCI\r\n")) << veskTerm;

    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.paneState() << "\n" << tmux.lastScreen();
}

// The demo is laid out under a temporary name and renamed: what make run says
// names the folder the demo is in. (Without a terminal the launcher then refuses;
// TERM is set, as in any terminal, so that the refusal is for the terminal itself
// also where the tests run with no TERM.)
TEST(RunDemo, SaysWhereTheDemoWasLaidOutByItsOwnName) {
    TempDir dir;
    const std::string demo = dir / "demo";
    const testsupport::ProgramRun run = testsupport::runProgram(
        {"/usr/bin/setsid", "-w", testsupport::sourceDir() + "/scripts/run-demo", testsupport::binDir() + "/.."},
        {{"DEMO_DIR", demo.c_str()}, {"TERM", "xterm"}, {"ZEL_FAKE_TODAY", testsupport::moduleToday}});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out.rfind(demo + "/: ", 0), 0u) << run.out;
    EXPECT_FALSE(contains(run.out + run.err, ".partial")) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "rptrebut: there is no terminal here")) << run.err;
    EXPECT_TRUE(testsupport::fileExists(demo + "/DADES/CobramV.dat"));
}

// make run-server's script: the demo's data in a private server, the module on
// it. The demo lies in a folder of mode 700: run as root, the server (as the
// postgres user) cannot reach it, and its cluster lives for the run in a private
// folder of TMPDIR, gone at the end; run as a user, it lies in the demo's pgdata.
TEST(RunDemo, TheServerDemoRunsWhereverTheDemoLies) {
    ASSERT_FALSE(testsupport::serverBinDir().empty()) << "no PostgreSQL server programs (scripts/install-deps)";
    TempDir dir, scratchBase;
    ASSERT_EQ(::chmod(scratchBase.path().c_str(), 0755), 0);
    const std::string demo = dir / "demo";
    TmuxSession::Options options;
    options.env = {{"DEMO_DIR", demo},
                   {"LANG_CODE", "OCI"},
                   {"OUTPUT", ""},
                   {"TMPDIR", scratchBase.path()},
                   {"ZEL_FAKE_TODAY", testsupport::moduleToday}};
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start(shellQuoted(testsupport::sourceDir() + "/scripts/run-server-demo") + " " +
                               shellQuoted(testsupport::binDir() + "/.."),
                           options))
        << tmux.error();
    ASSERT_TRUE(tmux.waitFor("Data d'emission iniciau", 60000)) << tmux.lastScreen();
    const bool asRoot = ::geteuid() == 0;
    EXPECT_EQ(testsupport::fileExists(demo + "/pgdata/PG_VERSION"), !asRoot);
    EXPECT_EQ(std::filesystem::is_empty(scratchBase.path()), !asRoot);

    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(30000), 0) << tmux.paneState() << "\n" << tmux.lastScreen();
    // The run's cluster is stopped and removed with it.
    EXPECT_TRUE(std::filesystem::is_empty(scratchBase.path()));
}

}  // namespace
