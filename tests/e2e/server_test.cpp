// The module end to end on the server store: a demo installation laid out in a
// database of the tests' PostgreSQL server, the real RPTREBUT in tmux with ZELDB
// set, and a server that restarts or is down while the module waits on its form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/module_session.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::shellQuoted;

int runCommand(const std::string& command) { return std::system(command.c_str()); }

class ModuleOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        database = testsupport::freshDatabase();
        ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
        env.set("ZELDB", database.c_str());
        ASSERT_EQ(testsupport::makeDemoInstallation(dir / "inst", 6, 3), 0);
        // The data went to the database, not to the folder.
        ASSERT_FALSE(testsupport::fileExists(dir / "inst/DADES/CobramV.dat"));
        root = dir / "inst/";
        session = dir / "session/";
        out = dir / "out/";
        printBin = dir / "bin/";
        for (const std::string& d : {session, out, printBin}) ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(d)), 0);
        testsupport::writeSessionFiles(session, "CAT", "[Empresa]\r\nNom=Finques de Prova, SL\r\n",
                                       "[Pantalla]\r\nCol0=15010701000315010007\r\n");
        testsupport::writePrintProgram(printBin, "cp " + shellQuoted(session + "zelprint.tmp") + " " +
                                                     shellQuoted(out + "printed.tmp") + "\nenv > " +
                                                     shellQuoted(out + "env") + "\necho run >> " +
                                                     shellQuoted(out + "runs"));
        auto options = testsupport::moduleOptions(root, session, printBin);
        // The test server asks for no password: these must only never show.
        options.env.emplace_back("ZELDB", database + " password=Pw_SECRET1");
        options.env.emplace_back("PGPASSWORD", "Pw_SECRET2");
        ASSERT_TRUE(tmux.start(shellQuoted(testsupport::binDir() + "/RPTREBUT"), options)) << tmux.error();
        ASSERT_TRUE(tmux.waitFor("Data d'emissió inicial")) << tmux.lastScreen();
    }

    void fillAndConfirm() {
        for (const char* field : {"1/1/25", "28/2/25", "1", "6"}) {
            ASSERT_TRUE(tmux.sendText(field));
            ASSERT_TRUE(tmux.sendKeys({std::string(field) == "6" ? "Enter" : "Tab"}));
        }
        ASSERT_TRUE(tmux.waitFor("Voleu imprimir la relació?")) << tmux.lastScreen();
        ASSERT_TRUE(tmux.sendKeys({"Enter"}));
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
    std::string database, root, session, out, printBin;
    testsupport::TmuxSession tmux;
};

TEST_F(ModuleOnServer, ReportFromTheDatabaseAsTheBatchCommandWritesIt) {
    fillAndConfirm();
    ASSERT_TRUE(tmux.waitForGone("Voleu imprimir")) << tmux.lastScreen();
    ASSERT_TRUE(tmux.waitFor("Codi de finca final ..........: 6")) << tmux.lastScreen();
    ASSERT_TRUE(testsupport::fileExists(out + "runs"));
    const std::string batch = dir / "batch/";
    ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(batch) + " && cp " + shellQuoted(session) + "*.ini " +
                         shellQuoted(batch)),
              0);
    ASSERT_EQ(runCommand("ZELROOT=" + shellQuoted(root) + " ZELTMP=" + shellQuoted(batch) + " ZEL_FAKE_TODAY=" +
                         testsupport::moduleToday + " " + shellQuoted(testsupport::binDir() + "/zelutil") +
                         " report --from 1/1/25 --to 28/2/25 --first 1 --last 6 >/dev/null"),
              0);
    const std::string report = testsupport::readFile(out + "printed.tmp");
    EXPECT_NE(report.find("V01"), std::string::npos);
    EXPECT_EQ(report, testsupport::readFile(batch + "zelprint.tmp"));
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

// The server restarts between two reports of the running module: the second
// is printed like the first, with no restart of the module. While the server is
// down a report prints nothing and the module says why; once it is back, the
// next one is printed. The print program gets neither ZELDB nor a password.
TEST_F(ModuleOnServer, ReportsAcrossAServerRestartAndWhileTheServerIsDown) {
    const std::string name = database.substr(database.find("dbname=") + 7,
                                             database.find(" user") - database.find("dbname=") - 7);
    auto reportAgain = [&] {
        // The form comes back with the last values: Enter through its fields accepts them.
        ASSERT_TRUE(tmux.sendKeys({"Enter", "Enter", "Enter", "Enter"}));
        ASSERT_TRUE(tmux.waitFor("Voleu imprimir la relació?")) << tmux.lastScreen();
        ASSERT_TRUE(tmux.sendKeys({"Enter"}));
    };
    auto formBack = [&] {
        ASSERT_TRUE(tmux.waitForGone("Voleu imprimir")) << tmux.lastScreen();
        ASSERT_TRUE(tmux.waitFor("Codi de finca final ..........: 6")) << tmux.lastScreen();
    };
    fillAndConfirm();
    formBack();
    ASSERT_EQ(testsupport::readFile(out + "runs"), "run\n");
    const std::string first = testsupport::readFile(out + "printed.tmp");
    EXPECT_NE(first.find("V01"), std::string::npos);

    ASSERT_TRUE(testsupport::restartServer(testsupport::ServerKind::unixSocket));
    reportAgain();
    formBack();
    ASSERT_EQ(testsupport::readFile(out + "runs"), "run\nrun\n") << tmux.lastScreen();
    // The server's words as it ended the session stay off the screen.
    EXPECT_EQ(tmux.lastScreen().find("terminating"), std::string::npos) << tmux.lastScreen();
    EXPECT_EQ(testsupport::readFile(out + "printed.tmp"), first);

    ASSERT_TRUE(testsupport::stopServer(testsupport::ServerKind::unixSocket));
    reportAgain();
    ASSERT_TRUE(tmux.waitFor("NO S'HAN POGUT LLEGIR LES DADES")) << tmux.lastScreen();
    EXPECT_NE(tmux.lastScreen().find("database " + name), std::string::npos) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("Pw_SECRET"), std::string::npos) << tmux.lastScreen();
    ASSERT_TRUE(tmux.sendKeys({"Enter"}));
    ASSERT_TRUE(tmux.waitForGone("NO S'HAN POGUT")) << tmux.lastScreen();
    EXPECT_EQ(testsupport::readFile(out + "runs"), "run\nrun\n");

    ASSERT_TRUE(testsupport::startServer(testsupport::ServerKind::unixSocket));
    reportAgain();
    formBack();
    EXPECT_EQ(testsupport::readFile(out + "runs"), "run\nrun\nrun\n") << tmux.lastScreen();
    EXPECT_EQ(testsupport::readFile(out + "printed.tmp"), first);

    const std::string childEnvironment = testsupport::readFile(out + "env");
    EXPECT_NE(childEnvironment.find("ZELROOT="), std::string::npos);
    EXPECT_EQ(childEnvironment.find("ZELDB"), std::string::npos);
    EXPECT_EQ(childEnvironment.find("PGPASSWORD"), std::string::npos);
    EXPECT_EQ(childEnvironment.find("Pw_SECRET"), std::string::npos);
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

// A server string in Vesk.ini that cannot be read, with a password in it: the
// module says so naming where the string is, never showing it.
TEST(ModuleWithAnUnreadableServer, SaysWhereTheStringIsAndNeverShowsIt) {
    testsupport::ScopedEnv env;
    env.set("ZELDB", nullptr);
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::makeDemoInstallation(dir / "inst", 3, 3), 0);
    const std::string root = dir / "inst/", session = dir / "session/", printBin = dir / "bin/";
    for (const std::string& d : {session, printBin}) ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(d)), 0);
    testsupport::writeFile(root + "Vesk.ini", testsupport::readFile(root + "Vesk.ini") +
                                                  "\r\n[Dades]\r\nServidor=host=/nowhere password=Ws Pw_SECRET\r\n");
    testsupport::writeSessionFiles(session, "CAT", "", "[Pantalla]\r\nCol0=15010701000315010007\r\n");
    testsupport::writePrintProgram(printBin, "true");
    testsupport::TmuxSession tmux;
    ASSERT_TRUE(tmux.start(shellQuoted(testsupport::binDir() + "/RPTREBUT"),
                           testsupport::moduleOptions(root, session, printBin)))
        << tmux.error();
    ASSERT_TRUE(tmux.waitFor("NO ES POT ACCEDIR AL FITXER")) << tmux.lastScreen();
    EXPECT_NE(tmux.lastScreen().find("Vesk.ini [Dades] Servidor"), std::string::npos) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("SECRET"), std::string::npos) << tmux.lastScreen();
    ASSERT_TRUE(tmux.sendKeys({"Enter"}));
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
    EXPECT_EQ(tmux.lastScreen().find("SECRET"), std::string::npos) << tmux.lastScreen();
}

// A server the module cannot use (nothing listening, no connection left for
// its role, its password refused): the data file is reported as one that
// cannot be opened, with the cause, and after a key the module ends with
// exit code 0, as for any such file.
TEST(ModuleWithAnUnusableServer, SaysWhyAndEndsAsForAFileThatCannotBeOpened) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    testsupport::ScopedEnv env;
    env.set("ZELDB", nullptr);
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::makeDemoInstallation(dir / "inst", 3, 3), 0);
    const std::string root = dir / "inst/", session = dir / "session/", printBin = dir / "bin/";
    for (const std::string& d : {session, printBin}) ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(d)), 0);
    testsupport::writeSessionFiles(session, "CAT", "", "");
    testsupport::writePrintProgram(printBin, "true");
    for (const testsupport::UnusableConnection& server : testsupport::unusableConnections(database)) {
        SCOPED_TRACE(server.name);
        testsupport::TmuxSession tmux;
        testsupport::TmuxSession::Options options = testsupport::moduleOptions(root, session, printBin);
        options.width = 200;  // the whole message on one line of the box
        options.env.emplace_back("ZELDB", server.connection);
        ASSERT_TRUE(tmux.start(shellQuoted(testsupport::binDir() + "/RPTREBUT"), options)) << tmux.error();
        ASSERT_TRUE(tmux.waitFor("NO ES POT ACCEDIR AL FITXER", 20000)) << tmux.lastScreen();
        EXPECT_NE(tmux.lastScreen().find(server.cause), std::string::npos) << tmux.lastScreen();
        EXPECT_EQ(tmux.lastScreen().find("Wrong_PW2"), std::string::npos) << tmux.lastScreen();
        EXPECT_FALSE(tmux.exited());
        ASSERT_TRUE(tmux.sendKeys({"Enter"}));
        EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
    }
}

}  // namespace
