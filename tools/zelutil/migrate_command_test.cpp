// zelutil migrate and views, run as the built program against the tests'
// PostgreSQL server: an installation goes to the server and back unchanged,
// the source is never touched, a file already there counts as done, the views
// decode the records, and the other commands work on the server store.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readFile;

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs zelutil with ZELDB set to db ("" = unset).
Outcome zelutil(const testsupport::TempDir& dir, const std::string& db, const std::vector<std::string>& args) {
    std::string command = "ZEL_FAKE_TODAY=20250315 ";
    command += db.empty() ? "env -u ZELDB" : "ZELDB=" + testsupport::shellQuoted(db);
    command += " '" + testsupport::binDir() + "/zelutil'";
    for (const std::string& a : args) command += " " + testsupport::shellQuoted(a);
    command += " >'" + dir / "out.txt" + "' 2>'" + dir / "err.txt" + "'";
    Outcome r;
    const int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(dir / "out.txt");
    r.err = readFile(dir / "err.txt");
    return r;
}

// Records in a sequential file: length, comma, bytes, CR LF; Ctrl-Z at the end.
std::size_t recordCount(const std::string& s) {
    std::size_t n = 0, at = 0;
    while (at < s.size() && s[at] != '\x1A') {
        const std::size_t comma = s.find(',', at);
        if (comma == std::string::npos) break;
        at = comma + 1 + std::stoul(s.substr(at, comma - at)) + 2;
        ++n;
    }
    return n;
}

TEST(Migrate, ToTheServerAndBackUnchanged) {
    const std::string db = testsupport::freshDatabase();
    ASSERT_FALSE(db.empty()) << "no test PostgreSQL server";
    testsupport::TempDir dir;
    const std::string root = dir / "office";
    ASSERT_EQ(zelutil(dir, "", {"demo", root, "--properties", "6"}).code, 0);
    const Outcome before = zelutil(dir, "", {"save", root + "/DADES/CobramV.dat", dir / "local.seq"});
    ASSERT_EQ(before.code, 0) << before.err;
    const std::string localReceipts = readFile(dir / "local.seq");
    const std::string localBytes = readFile(root + "/DADES/CobramV.dat");

    const Outcome to = zelutil(dir, "", {"migrate", root, "--to-server", db});
    ASSERT_EQ(to.code, 0) << to.err;
    EXPECT_NE(to.out.find("4 copied, 0 already there, 0 not copied"), std::string::npos) << to.out;
    EXPECT_NE(to.out.find("view receipts"), std::string::npos) << to.out;
    EXPECT_EQ(readFile(root + "/DADES/CobramV.dat"), localBytes);  // the source untouched

    // On the server, through ZELDB, from another mount point of the installation.
    const std::string elsewhere = dir / "mnt";
    ASSERT_EQ(std::system(("ln -s '" + root + "' '" + elsewhere + "'").c_str()), 0);
    // Without ZELROOT the root is the folder above the file that holds ddf.
    const Outcome saved = zelutil(dir, db, {"save", elsewhere + "/dades/cobramv.DAT", dir / "server.seq"});
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(readFile(dir / "server.seq"), localReceipts);
    // A file of no installation is not given its full path as a name on the server.
    const Outcome lost = zelutil(dir, db, {"stat", dir / "lost.dat"});
    EXPECT_EQ(lost.code, 1);
    EXPECT_NE(lost.err.find("set ZELROOT"), std::string::npos) << lost.err;
    const std::string withRoot = "ZELROOT='" + elsewhere + "/' ";
    ASSERT_EQ(std::system((withRoot + "ZELDB='" + db + "' '" + testsupport::binDir() + "/zelutil' save '" + elsewhere +
                           "/dades/cobramv.DAT' '" + dir / "server.seq" + "' >/dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(readFile(dir / "server.seq"), localReceipts);

    // Again: every file is there already with the same records: done.
    const Outcome again = zelutil(dir, "", {"migrate", root, "--to-server", db});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("0 copied, 4 already there, 0 not copied"), std::string::npos) << again.out;

    // The views decode the records.
    EXPECT_EQ(testsupport::runSql(db, "SELECT count(*) FROM receipts"),
              std::to_string(recordCount(localReceipts)));
    EXPECT_EQ(testsupport::runSql(db, "SELECT count(*) FROM receipts WHERE issue_date IS NULL OR amount IS NULL"), "0");
    EXPECT_EQ(testsupport::runSql(db, "SELECT count(*) FROM owners WHERE owner_name = ''"), "0");
    // Read-only.
    EXPECT_EQ(testsupport::runSql(db, "SELECT count(*) FROM (SELECT 1) x WHERE NOT EXISTS (SELECT 1 FROM"
                                      " information_schema.views WHERE table_name = 'receipts' AND is_updatable = 'YES')"),
              "1");

    // Back into a fresh installation folder.
    const std::string copy = dir / "copy";
    ASSERT_EQ(std::system(("mkdir -p '" + copy + "/DADES'").c_str()), 0);
    const Outcome back = zelutil(dir, "", {"migrate", copy, "--from-server", db});
    ASSERT_EQ(back.code, 0) << back.err;
    ASSERT_EQ(zelutil(dir, "", {"save", copy + "/DADES/CobramV.dat", dir / "back.seq"}).code, 0);
    EXPECT_EQ(readFile(dir / "back.seq"), localReceipts);
}

TEST(Migrate, AServerThatCannotBeReachedIsNamedWithoutThePassword) {
    testsupport::TempDir dir;
    const Outcome r = zelutil(dir, "", {"migrate", dir.path(), "--from-server",
                                        "host=" + dir.path() + " dbname=nowhere user=zel password=Secret-13"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("database nowhere"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Secret-13"), std::string::npos) << r.err;
    EXPECT_EQ(zelutil(dir, "", {"migrate", "--help"}).code, 0);

    // Each command's failure says which command it is.
    const Outcome views = zelutil(dir, "", {"views", "host=" + dir.path() + " dbname=nowhere user=zel"});
    EXPECT_EQ(views.code, 1);
    EXPECT_EQ(views.err.rfind("zelutil views: cannot connect to the database server (host " + dir.path() +
                                  ", database nowhere): ",
                              0),
              0u)
        << views.err;
}

// A connection string from the argument, a file (--dsn-file) or ZELDB: one
// that cannot be read is named by the keyword at fault and where it came from,
// never shown; an argument that holds a password is warned about.
TEST(Migrate, ConnectionStringsFromTheArgumentAFileOrZeldbNeverShowTheirSecrets) {
    testsupport::TempDir dir;
    const struct {
        std::string connection, fault;
    } malformed[] = {
        {"host=/nowhere password=Ws Pw_SECRET", "a word without \"=\" after the value of password"},
        {"postgresql://zel:Pw%zzSECRET@localhost/vesk", "a bad %-escape in the user name or password"},
        {"host=/nowhere password='Pw_SECRET", "the value of password has no closing quote"},
    };
    const std::string file = dir / "dsn";
    testsupport::writeFile(dir / "Vesk.ini", "");  // the installation of x.dat
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.connection);
        testsupport::writeFile(file, m.connection + "\n");
        const struct {
            Outcome outcome;
            std::string source;
            bool warned;
        } runs[] = {
            {zelutil(dir, "", {"views", m.connection}), "the argument", true},
            {zelutil(dir, "", {"views", "--dsn-file", file}), file, false},
            {zelutil(dir, m.connection, {"views"}), "ZELDB", false},
            {zelutil(dir, m.connection, {"migrate", dir.path(), "--from-server"}), "ZELDB", false},
            {zelutil(dir, m.connection, {"stat", dir / "x.dat"}), "ZELDB", false},
        };
        for (const auto& r : runs) {
            SCOPED_TRACE(r.source);
            EXPECT_NE(r.outcome.code, 0);
            EXPECT_NE(r.outcome.err.find("the connection string in " + r.source + " cannot be read: " + m.fault),
                      std::string::npos)
                << r.outcome.err;
            EXPECT_EQ(r.outcome.err.find("SECRET"), std::string::npos) << r.outcome.err;
            EXPECT_EQ(r.outcome.err.find("holds a password") != std::string::npos, r.warned) << r.outcome.err;
        }
    }
    // A readable one from a file or ZELDB: no warning, the views made.
    const std::string db = testsupport::freshDatabase();
    ASSERT_FALSE(db.empty()) << "no test PostgreSQL server";
    testsupport::runSql(db, "CREATE TABLE zel_files(id serial, name text, specification bytea); SELECT 1");
    testsupport::writeFile(file, db + " password=Pw_SECRET\n");
    const Outcome fromFile = zelutil(dir, "", {"views", "--dsn-file", file});
    EXPECT_EQ(fromFile.code, 0) << fromFile.err;
    EXPECT_EQ(fromFile.err, "");
    const Outcome fromZeldb = zelutil(dir, db, {"views"});
    EXPECT_EQ(fromZeldb.code, 0) << fromZeldb.err;
}

}  // namespace
