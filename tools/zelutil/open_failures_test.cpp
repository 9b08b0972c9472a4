// zelutil's commands when a data file cannot be had: held by another program
// (report waits up to --wait, says who holds it, and gives up with exit code
// 85), or on a server that cannot be reached, has no connection left for the
// role, or refuses the password (every command fails, naming the cause).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_holder.h"
#include "tests/support/module_session.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::FileHolder;
using testsupport::ProgramRun;
using testsupport::StoreKind;

// A demo installation with a session for zelutil report, on one store.
class HeldFileCommands : public ::testing::TestWithParam<StoreKind> {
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
        env.set("ZELTMP", session.path().c_str());
        env.set("ZEL_FAKE_TODAY", testsupport::moduleToday);
        testsupport::writeFile(session / "VeskTerm.ini", "[Sistema]\r\nData=20250315\r\nSortida=LPT1\r\nIdioma=CAT\r\n");
    }
    std::string holder(const FileHolder& h) const {
        return GetParam() == StoreKind::server ? "nightly load (localhost)"
                                               : std::string(program_invocation_short_name) + " (pid " +
                                                     std::to_string(h.pid) + ")";
    }
    const std::vector<std::string> report = {"report", "--from", "1/1/25", "--to", "31/3/25"};

    testsupport::ScopedEnv env;
    testsupport::TempDir dir, session;
    std::string database, root;
};

TEST_P(HeldFileCommands, GivesUpAfterTheWaitSayingWhoHoldsTheFile) {
    FileHolder load;
    ASSERT_EQ(load.take(root + "DADES/PropietV.dat"), 0);
    std::vector<std::string> args = report;
    args.insert(args.end(), {"--wait", "1"});
    const ProgramRun run = testsupport::runZelutil(args);
    EXPECT_EQ(run.exitCode, 85) << run.err;
    EXPECT_NE(run.err.find("PropietV.dat: held by " + holder(load) + ": waiting for it up to 1 s"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("held by " + holder(load) + ", and the wait for it was given up (status 85)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(testsupport::fileExists(session / "zelprint.tmp"));
    EXPECT_TRUE(load.holding());
    // --wait 0 gives up at once; a wait that is no number is bad usage.
    args.back() = "0";
    EXPECT_EQ(testsupport::runZelutil(args).exitCode, 85);
    args.back() = "soon";
    EXPECT_EQ(testsupport::runZelutil(args).exitCode, 2);
}

// The holder lets go once the report says it waits: the report is written.
TEST_P(HeldFileCommands, GoesOnWhenTheHolderLetsGoInTime) {
    FileHolder load;
    ASSERT_EQ(load.take(root + "DADES/PropietV.dat"), 0);
    const std::string errors = dir / "err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(errors.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
        const std::string program = testsupport::binDir() + "/zelutil";
        std::vector<const char*> argv = {program.c_str()};
        for (const std::string& a : report) argv.push_back(a.c_str());
        argv.push_back("--wait");
        argv.push_back("600");
        argv.push_back(nullptr);
        ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool said = false;
    for (int i = 0; i < 3000 && !said; ++i) {
        said = testsupport::readFile(errors).find("waiting for it up to 600 s") != std::string::npos;
        if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    load.letGo();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(said) << testsupport::readFile(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << testsupport::readFile(errors);
    EXPECT_NE(testsupport::readFile(session / "zelprint.tmp").find("RELACI"), std::string::npos);
}

// The data file commands do not wait: they are refused at once, naming the
// holder.
TEST_P(HeldFileCommands, DataFileCommandsAreRefusedAtOnceNamingTheHolder) {
    FileHolder load;
    const std::string data = root + "DADES/PropietV.dat";
    ASSERT_EQ(load.take(data), 0);
    testsupport::writeFile(dir / "in.seq", "\x1a");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"stat", data}, {"save", data, dir / "out.seq"}, {"load", data, dir / "in.seq"}}) {
        SCOPED_TRACE(args[0]);
        const ProgramRun run = testsupport::runZelutil(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("status 85, file locked by another program: " + holder(load)), std::string::npos)
            << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, HeldFileCommands, ::testing::Values(StoreKind::embedded, StoreKind::server),
                         [](const auto& info) { return testsupport::storeName(info.param); });

// Every command that reaches a database server, against a server it cannot
// use: none exits 0, none is taken for bad usage, and each names the cause as
// libpq has it, never the password.
TEST(UnusableServer, EveryCommandFailsNamingTheCause) {
    const std::string db = testsupport::freshDatabase();
    ASSERT_FALSE(db.empty()) << "no test PostgreSQL server";
    testsupport::TempDir dir, session;
    const std::string inst = dir / "inst", back = dir / "back";
    testsupport::ScopedEnv env{{"ZELDB", nullptr}, {"ZEL_FAKE_TODAY", testsupport::moduleToday}};
    ASSERT_EQ(testsupport::makeDemoInstallation(inst, 2, 1), 0);
    ASSERT_EQ(testsupport::runZelutil({"backup", inst + "/DADES/PropietV.dat", dir / "copy.dat"}).exitCode, 0);
    testsupport::writeFile(dir / "in.seq", "\x1a");
    testsupport::writeFile(session / "VeskTerm.ini", "[Sistema]\r\nData=20250315\r\nSortida=LPT1\r\nIdioma=CAT\r\n");

    const std::vector<testsupport::UnusableConnection> causes = testsupport::unusableConnections(db);
    // {{DSN}} stands for the connection string where a command takes it as an
    // argument; the others take it from ZELDB.
    const std::vector<std::vector<std::string>> commands = {
        {"report", "--from", "1/1/25", "--to", "31/3/25"},
        {"stat", inst + "/DADES/PropietV.dat"},
        {"save", inst + "/DADES/PropietV.dat", dir / "out.seq"},
        {"load", inst + "/DADES/PropietV.dat", dir / "in.seq"},
        {"create", inst + "/DADES/Nou.dat", inst + "/ddf/CobramV.xdf"},
        {"backup", inst + "/DADES/PropietV.dat", dir / "c.dat"},
        {"backup", "--all", inst, dir / "all"},
        {"restore", dir / "copy.dat", inst + "/DADES/PropietV.dat"},
        {"demo", dir / "demo2", "--properties", "2"},
        {"migrate", inst, "--to-server", "{{DSN}}"},
        {"migrate", back, "--from-server", "{{DSN}}"},
        {"views", "{{DSN}}"},
    };
    for (const auto& cause : causes) {
        for (std::vector<std::string> args : commands) {
            bool argument = false;
            for (std::string& a : args)
                if (a == "{{DSN}}") {
                    a = cause.connection;
                    argument = true;
                }
            SCOPED_TRACE(std::string(cause.name) + ": zelutil " + args[0] + " " + args[1]);
            const ProgramRun run = testsupport::runZelutil(
                args, {{"ZELDB", argument ? nullptr : cause.connection.c_str()},
                       {"ZELROOT", (inst + "/").c_str()},
                       {"ZELTMP", session.path().c_str()}});
            EXPECT_NE(run.exitCode, 0) << run.err;
            EXPECT_NE(run.exitCode, 2) << run.err;
            EXPECT_NE(run.err.find(cause.cause), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("Wrong_PW2"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
