// zelutil backup, restore and migrate as an administrator runs them: real
// processes, the tests' own PostgreSQL server, real files. What they must
// never do is lose or reorder data: a backup holds one moment, a restore and a
// migration keep every record's position and its place among equal keys, a
// file in use is not copied, and a migration killed anywhere leaves no trace
// and is finished by running it again. The workstation role of the README
// reads the catalogue and nothing more.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

namespace {

using namespace recman;
using namespace recmantest;
using testsupport::ProgramRun;
using testsupport::StoreKind;

// Key 0: the id, unique; key 1: a group, duplicates allowed.
const std::string specification = makeSpecification(16, {{{1, 4, 0}}, {{5, 4, 0x0001}}});

std::string record(uint32_t id, uint32_t group, uint32_t value = 0) {
    return le32(id) + le32(group) + le32(value) + "rec.";
}

// A file's records along a key: positions and bytes, in the key's order.
struct Walk {
    std::vector<uint32_t> positions;
    std::vector<std::string> records;
    bool operator==(const Walk&) const = default;
};

Walk walk(const std::string& path, int8_t key) {
    Walk w;
    Handle h;
    EXPECT_EQ(h.open(path), 0) << path;
    for (int16_t s = h.read(opGetFirst, key); s == 0; s = h.read(opGetNext, key)) {
        w.records.push_back(h.data);
        uint32_t pos = 0;
        EXPECT_EQ(h.position(pos), 0);
        w.positions.push_back(pos);
    }
    h.close();
    return w;
}

// Twenty records whose order along key 1 is not the order they were written
// in: record 2 changed its group and came back (it goes last among its equals
// now), record 5 is gone (a gap in the positions).
void fill(const std::string& path) {
    ASSERT_EQ(createFile(path, specification), 0);
    Handle h;
    ASSERT_EQ(h.open(path), 0);
    for (uint32_t id = 1; id <= 20; ++id) ASSERT_EQ(h.insert(record(id, id % 3)), 0);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(2)), 0);
    ASSERT_EQ(h.update(record(2, 7)), 0);
    ASSERT_EQ(h.update(record(2, 2 % 3)), 0);
    ASSERT_EQ(h.read(opGetEqual, 0, le32(5)), 0);
    ASSERT_EQ(h.call(opDelete, "", "", 0), 0);
    ASSERT_EQ(h.close(), 0);
}

// The environment of one store: ZELDB for the server (or none), the installation root.
struct Store {
    std::string db;
    std::string root;
    std::vector<std::pair<std::string, const char*>> env() const {
        return {{"ZELDB", db.empty() ? nullptr : db.c_str()}, {"ZELROOT", root.c_str()}};
    }
};

ProgramRun zelutil(const Store& s, const std::vector<std::string>& args) { return testsupport::runZelutil(args, s.env()); }

class AdminTools : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        resetAll();
        store.root = dir.path();
        if (GetParam() == StoreKind::server) {
            store.db = testsupport::freshDatabase();
            ASSERT_FALSE(store.db.empty()) << "no test PostgreSQL server";
        }
        use(store);
    }
    void TearDown() override { resetAll(); }
    // Makes this process use the store s (no file open).
    void use(const Store& s) {
        resetAll();
        env.set("ZELDB", s.db.empty() ? nullptr : s.db.c_str());
        env.set("ZELROOT", s.root.c_str());
    }
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    Store store;
    const Store disk{"", "/"};
};

// Another process updating every record of the file in one transaction, over
// and over: each commit gives all of them the next value.
struct Rewriter {
    pid_t pid = -1;
    std::atomic<long>* rounds = nullptr;
    explicit Rewriter(const std::string& path) {
        void* m = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        rounds = new (m) std::atomic<long>(0);
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid != 0) return;
        Handle h;
        if (h.open(path) != 0) ::_exit(1);
        for (uint32_t value = 1; ::getppid() == parent; ++value) {
            h.call(opBeginTransaction, "", "", 0);
            for (int16_t s = h.read(opGetFirst, 0); s == 0; s = h.read(opGetNext, 0)) {
                const uint32_t id = get32(h.data);
                h.update(record(id, get32(h.data, 4), value));
            }
            h.call(opEndTransaction, "", "", 0);
            ++*rounds;
        }
        ::_exit(0);
    }
    bool waitForRounds(long n) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rounds->load() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return rounds->load() >= n;
    }
    ~Rewriter() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::munmap(rounds, sizeof(std::atomic<long>));
    }
};

TEST_P(AdminTools, ABackupTakenWhileAnotherProgramWritesHoldsOneMoment) {
    const std::string data = dir / "DADES/X.dat";
    std::filesystem::create_directories(dir / "DADES");
    ASSERT_EQ(createFile(data, specification), 0);
    {
        Handle h;
        ASSERT_EQ(h.open(data), 0);
        for (uint32_t id = 1; id <= 300; ++id) ASSERT_EQ(h.insert(record(id, id % 7)), 0);
    }
    resetAll();
    Rewriter writer(data);
    ASSERT_TRUE(writer.waitForRounds(2));
    const ProgramRun backup = zelutil(store, {"backup", data, dir / "copy.dat"});
    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    const long after = writer.rounds->load();
    ASSERT_TRUE(writer.waitForRounds(after + 1)) << "the writer went on";

    use(disk);
    const Walk copy = walk(dir / "copy.dat", 0);
    ASSERT_EQ(copy.records.size(), 300u);
    const uint32_t value = get32(copy.records[0], 8);
    EXPECT_GE(value, 2u);
    for (const std::string& r : copy.records) EXPECT_EQ(get32(r, 8), value) << "a record of another moment";
    const ProgramRun stat = zelutil(disk, {"stat", dir / "copy.dat"});
    EXPECT_NE(stat.out.find("Records: 300"), std::string::npos) << stat.out;
    // A backup never replaces a file.
    EXPECT_EQ(zelutil(store, {"backup", data, dir / "copy.dat"}).exitCode, 1);
}

TEST_P(AdminTools, ARestorePutsBackEveryRecordWhereItWasAndWaitsForNobody) {
    const std::string data = dir / "DADES/X.dat";
    std::filesystem::create_directories(dir / "DADES");
    fill(data);
    const Walk byId = walk(data, 0), byGroup = walk(data, 1);
    resetAll();
    ASSERT_EQ(zelutil(store, {"backup", data, dir / "copy.dat"}).exitCode, 0);
    {
        Handle h;
        ASSERT_EQ(h.open(data), 0);
        for (uint32_t id = 1; id <= 10; ++id)
            if (h.read(opGetEqual, 0, le32(id)) == 0) {
                ASSERT_EQ(h.call(opDelete, "", "", 0), 0);
            }
        for (uint32_t id = 100; id <= 110; ++id) ASSERT_EQ(h.insert(record(id, 1)), 0);
        // While a program has the file open, nothing happens.
        const ProgramRun refused = zelutil(store, {"restore", dir / "copy.dat", data});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("status 85"), std::string::npos) << refused.err;
        EXPECT_EQ(walk(data, 0).records.size(), 21u);
    }
    resetAll();
    const ProgramRun restored = zelutil(store, {"restore", dir / "copy.dat", data});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(walk(data, 0), byId);
    EXPECT_EQ(walk(data, 1), byGroup);
    // Positions given before the backup are not given again.
    Handle h;
    ASSERT_EQ(h.open(data), 0);
    ASSERT_EQ(h.insert(record(50, 1)), 0);
    uint32_t pos = 0;
    ASSERT_EQ(h.position(pos), 0);
    EXPECT_GT(pos, *std::max_element(byId.positions.begin(), byId.positions.end()));
    // A copy of a file with other keys is not taken.
    h.close();
    resetAll();
    use(disk);
    ASSERT_EQ(createFile(dir / "other.dat", makeSpecification(16, {{{1, 4, 0}}})), 0);
    resetAll();
    const ProgramRun other = zelutil(store, {"restore", dir / "other.dat", data});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find("other keys"), std::string::npos) << other.err;
}

INSTANTIATE_TEST_SUITE_P(Stores, AdminTools, ::testing::Values(StoreKind::embedded, StoreKind::server),
                         [](const auto& info) { return testsupport::storeName(info.param); });

// An installation with two data files, X and Y, in office/DADES.
class Migration : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        db = testsupport::freshDatabase();
        ASSERT_FALSE(db.empty()) << "no test PostgreSQL server";
        std::filesystem::create_directories(office + "/DADES");
        std::filesystem::create_directories(office + "/ddf");
        std::filesystem::create_directories(back + "/dades");
        env.set("ZELDB", nullptr);
        fill(office + "/DADES/X.dat");
        fill(office + "/DADES/Y.dat");
        for (const char* f : {"X", "Y"})
            for (int8_t key : {0, 1}) walks.push_back(walk(office + "/DADES/" + f + ".dat", key));
        resetAll();
    }
    void TearDown() override { resetAll(); }
    // crash: the point the program is killed at (zelutil_crashing), if any.
    ProgramRun migrate(const std::string& root, const char* direction, const char* crash = nullptr) {
        if (crash == nullptr) return testsupport::runZelutil({"migrate", root, direction, db}, {{"ZELDB", nullptr}});
        return testsupport::runProgram({testsupport::binDir() + "/zelutil_crashing", crash, "migrate", root, direction, db},
                                       {{"ZELDB", nullptr}});
    }
    // Both files as they were at the start, at root (on the server: db).
    void expectWhole(const std::string& root, bool onServer) {
        resetAll();
        env.set("ZELDB", onServer ? db.c_str() : nullptr);
        env.set("ZELROOT", root.c_str());
        std::size_t i = 0;
        for (const char* f : {"X", "Y"})
            for (int8_t key : {0, 1}) EXPECT_EQ(walk(root + "/DADES/" + f + ".dat", key), walks[i++]) << f << key;
        resetAll();
        env.set("ZELDB", nullptr);
    }
    std::string files() { return testsupport::runSql(db, "SELECT coalesce(string_agg(name, ' ' ORDER BY name), '') FROM zel_files"); }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    std::string db;
    const std::string office = dir / "office";
    const std::string back = dir / "back";
    std::vector<Walk> walks;
};

// The round trip keeps every key's order: save --key N gives the same bytes.
TEST_F(Migration, ARoundTripKeepsPositionsAndTheOrderOfEqualKeys) {
    ASSERT_EQ(migrate(office, "--to-server").exitCode, 0);
    expectWhole(office, true);
    const ProgramRun home = migrate(back, "--from-server");
    ASSERT_EQ(home.exitCode, 0) << home.err;
    expectWhole(back, false);
    for (const char* key : {"0", "1"}) {
        ASSERT_EQ(testsupport::runZelutil({"save", office + "/DADES/X.dat", dir / "a.seq", "--key", key}).exitCode, 0);
        ASSERT_EQ(testsupport::runZelutil({"save", back + "/DADES/X.dat", dir / "b.seq", "--key", key}).exitCode, 0);
        EXPECT_EQ(testsupport::readFile(dir / "a.seq"), testsupport::readFile(dir / "b.seq")) << "key " << key;
    }
    // Again: everything is there already, and that is success.
    const ProgramRun again = migrate(office, "--to-server");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("0 copied, 2 already there, 0 not copied"), std::string::npos) << again.out;
}

TEST_F(Migration, AFileInUseIsNotCopiedUntilItIsClosed) {
    {
        Handle writer;  // on disk
        ASSERT_EQ(writer.open(office + "/DADES/X.dat"), 0);
        const ProgramRun held = migrate(office, "--to-server");
        EXPECT_EQ(held.exitCode, 1);
        EXPECT_NE(held.err.find("status 85"), std::string::npos) << held.err;
        EXPECT_EQ(files(), "dades/y.dat");
    }
    resetAll();
    ASSERT_EQ(migrate(office, "--to-server").exitCode, 0);
    {
        testsupport::ScopedEnv server{{"ZELDB", db.c_str()}, {"ZELROOT", office.c_str()}};
        Handle writer;  // on the server
        ASSERT_EQ(writer.open(office + "/DADES/Y.dat"), 0);
        const ProgramRun held = migrate(back, "--from-server");
        EXPECT_EQ(held.exitCode, 1);
        EXPECT_NE(held.err.find("status 85"), std::string::npos) << held.err;
        EXPECT_FALSE(testsupport::fileExists(back + "/dades/y.dat"));
        resetAll();
    }
    ASSERT_EQ(migrate(back, "--from-server").exitCode, 0);
    expectWhole(back, false);
}

// Killed at each point of a copy, a migration leaves nothing of the file it
// was copying; an empty file made meanwhile under the name (as a program
// does from its dictionary) is not taken for a finished one; the next run
// finishes the job.
TEST_F(Migration, AMigrationKilledAnywhereLeavesNoTraceAndARerunFinishesIt) {
    const char* const points[] = {"copy-row", "copy-row:15", "copy-check", "copy-commit"};
    for (const char* point : points) {
        for (const bool toServer : {true, false}) {
            SCOPED_TRACE(std::string(point) + (toServer ? " to the server" : " from the server"));
            resetAll();
            db = testsupport::freshDatabase();
            std::filesystem::remove_all(back);
            std::filesystem::create_directories(back + "/dades");
            if (!toServer) {
                ASSERT_EQ(migrate(office, "--to-server").exitCode, 0);
            }
            const std::string target = toServer ? office : back;
            const ProgramRun killed = migrate(target, toServer ? "--to-server" : "--from-server", point);
            EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
            if (toServer) {
                EXPECT_EQ(files(), "");
            } else {
                EXPECT_FALSE(testsupport::fileExists(back + "/dades/x.dat"));
            }
            // A file made empty from its dictionary under the name meanwhile.
            const std::string made = target + "/DADES/X.dat";
            ASSERT_EQ(testsupport::runZelutil({"create", made, testsupport::sourceDir() + "/runtime/ddf/CobramV.xdf"},
                                              {{"ZELDB", toServer ? db.c_str() : nullptr}, {"ZELROOT", target.c_str()}})
                          .exitCode,
                      0);
            // Records positions and keys of another shape: not filled.
            const ProgramRun other = migrate(target, toServer ? "--to-server" : "--from-server");
            EXPECT_EQ(other.exitCode, 1);
            EXPECT_NE(other.err.find("other keys"), std::string::npos) << other.err;
            resetAll();
            testsupport::ScopedEnv on{{"ZELDB", toServer ? db.c_str() : nullptr}, {"ZELROOT", target.c_str()}};
            ASSERT_EQ(removeDataFile(made), 0);
            ASSERT_EQ(createFile(made, specification), 0);
            resetAll();
            const ProgramRun rerun = migrate(target, toServer ? "--to-server" : "--from-server");
            EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
            expectWhole(target, toServer);
            for (const auto& e : std::filesystem::directory_iterator(target + (toServer ? "/DADES" : "/dades")))
                EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
        }
    }
}

// A name in the catalogue that leads out of the installation is not followed.
TEST_F(Migration, ACatalogueNameOutsideTheRootIsNotFollowed) {
    ASSERT_EQ(migrate(office, "--to-server").exitCode, 0);
    testsupport::runSql(db, "UPDATE zel_files SET name = 'dades/../../escape.dat' WHERE name = 'dades/y.dat'");
    const ProgramRun home = migrate(back, "--from-server");
    EXPECT_EQ(home.exitCode, 1);
    EXPECT_NE(home.err.find("outside the installation's root folder"), std::string::npos) << home.err;
    EXPECT_FALSE(testsupport::fileExists(dir / "escape.dat"));
    EXPECT_TRUE(testsupport::fileExists(back + "/dades/x.dat"));
}

// The roles and grants of the README, applied as the administrator would, on
// a demo installation migrated by the administrator: vesk_admin owns the
// catalogue and the tables, vesk is a workstation, vesk_report a reporting tool.
class Workstation : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        db = testsupport::freshDatabase();
        ASSERT_FALSE(db.empty()) << "no test PostgreSQL server";
        const std::string database = testsupport::runSql(db, "SELECT current_database()");
        for (const char* role : {"vesk_admin", "vesk", "vesk_report"})
            testsupport::runSql(db, std::string("DO $$ BEGIN CREATE ROLE ") + role +
                                        " LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
        testsupport::runSql(db, "ALTER DATABASE " + database + " OWNER TO vesk_admin");
        testsupport::runSql(db,
                            "REVOKE CREATE ON SCHEMA public FROM PUBLIC;"
                            " GRANT USAGE ON SCHEMA public TO vesk;"
                            " ALTER DEFAULT PRIVILEGES FOR ROLE vesk_admin IN SCHEMA public"
                            "  GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO vesk;"
                            " ALTER DEFAULT PRIVILEGES FOR ROLE vesk_admin IN SCHEMA public GRANT USAGE ON SEQUENCES TO vesk;"
                            " GRANT USAGE ON SCHEMA public TO vesk_report");
        admin = db + " user=vesk_admin";
        workstation = db + " user=vesk";
        reporter = db + " user=vesk_report";
        ASSERT_EQ(testsupport::runZelutil({"demo", office, "--properties", "3"}, {{"ZELDB", nullptr}}).exitCode, 0);
        const ProgramRun migrated = testsupport::runZelutil({"migrate", office, "--to-server", admin}, {{"ZELDB", nullptr}});
        ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
        testsupport::runSql(admin, "GRANT SELECT ON owners, properties, units, receipts TO vesk_report;"
                                   " GRANT EXECUTE ON FUNCTION zel_create_file(text, bytea) TO vesk");
    }
    void TearDown() override { resetAll(); }
    // zelutil as the role of connection, in the office.
    ProgramRun as(const std::string& connection, const std::vector<std::string>& args) {
        return testsupport::runZelutil(args, {{"ZELDB", connection.c_str()}, {"ZELROOT", (office + "/").c_str()}});
    }

    testsupport::TempDir dir;
    std::string db, admin, workstation, reporter;
    const std::string office = dir / "office";
    const std::string spec = "(SELECT specification FROM zel_files LIMIT 1)";
};

// The workstation role does the module's whole job (the report, a missing file
// made from its dictionary) and nothing more: not the catalogue, not a table's
// definition, not another file's records through the catalogue. Re-made views
// keep the reporting role's rights.
TEST_F(Workstation, DoesTheModulesJobAndCannotChangeTheCatalogue) {
    // The owners' file is missing on the server: the module makes it from its dictionary.
    testsupport::runSql(admin, "DO $$ DECLARE i int; BEGIN SELECT id INTO i FROM zel_files WHERE name = 'dades/propietv.dat';"
                               " EXECUTE format('DROP TABLE zel_r%s CASCADE; DROP SEQUENCE zel_s%s', i, i);"
                               " DELETE FROM zel_files WHERE id = i; END $$");
    const std::string catalogue = "SELECT string_agg(name || ' ' || id || ' ' || md5(specification), ', ' ORDER BY id)"
                                  " FROM zel_files";
    const std::string before = testsupport::runSql(db, catalogue);

    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "Sessio.ini", "[Empresa]\r\nNom=FINQUES PROVA SL\r\n");
    testsupport::writeFile(tmp / "VeskTerm.ini", "[Sistema]\r\nData=20250315\r\nSortida=LPT1\r\nIdioma=CAT\r\n");
    const ProgramRun report = testsupport::runZelutil(
        {"report", "--from", "1/1/20", "--to", "31/12/30", "--first", "1", "--last", "999", "--csv", tmp / "r.csv"},
        {{"ZELDB", workstation.c_str()}, {"ZELROOT", (office + "/").c_str()}, {"ZELTMP", tmp.path().c_str()},
         {"ZELEXE", tmp.path().c_str()}, {"ZEL_FAKE_TODAY", "20250315"}});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const std::string csv = testsupport::readFile(tmp / "r.csv");
    EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 1) << csv;
    EXPECT_EQ(testsupport::runSql(db, "SELECT tableowner FROM pg_tables t JOIN zel_files f ON t.tablename = 'zel_r' || f.id"
                                      " WHERE f.name = 'dades/propietv.dat'"),
              "vesk_admin");
    const std::string made = testsupport::runSql(db, catalogue);
    ASSERT_NE(made, before);

    const std::string refused[] = {
        "UPDATE zel_files SET name = 'dades/x.dat' WHERE name = 'dades/cobramv.dat' RETURNING 1",
        "UPDATE zel_files SET name = CASE name WHEN 'dades/cobramv.dat' THEN 'dades/departav.dat'"
        " ELSE 'dades/cobramv.dat' END WHERE name IN ('dades/cobramv.dat', 'dades/departav.dat') RETURNING 1",
        "UPDATE zel_files SET specification = '\\x00' RETURNING 1",
        "DELETE FROM zel_files RETURNING 1",
        "INSERT INTO zel_files(name, format, specification) VALUES ('dades/evil.dat', 1, " + spec + ") RETURNING 1",
        "TRUNCATE zel_files; SELECT 1",
        "ALTER TABLE zel_files ADD COLUMN evil int; SELECT 1",
        "ALTER TABLE zel_r1 ADD COLUMN evil int; SELECT 1",
        "DROP TABLE zel_r1; SELECT 1",
        "CREATE TABLE zel_files2(x int); SELECT 1",
        "CREATE OR REPLACE FUNCTION zel_changed() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN RETURN NULL; END $f$;"
        " SELECT 1",
        "ALTER FUNCTION zel_create_file(text, bytea) OWNER TO vesk; SELECT 1",
        "COMMENT ON FUNCTION zel_create_file(text, bytea) IS 'old'; SELECT 1",
        "SELECT zel_create_file('DADES/Upper.dat', " + spec + ")",
        "SELECT zel_create_file('dades/cut.dat', substring(" + spec + " FROM 1 FOR 20))",
        "SELECT zel_create_file('dades/cobramv.dat', " + spec + ")",
    };
    for (const std::string& sql : refused) EXPECT_EQ(testsupport::runSql(workstation, sql), "") << sql;
    EXPECT_EQ(testsupport::runSql(db, catalogue), made);
    EXPECT_EQ(testsupport::runSql(db, "SELECT count(*) FROM information_schema.columns WHERE column_name = 'evil'"), "0");
    // What the role may do: read the catalogue, and make a missing file by the function.
    EXPECT_NE(testsupport::runSql(workstation, "SELECT count(*) FROM zel_files"), "");
    EXPECT_NE(testsupport::runSql(workstation, "SELECT zel_create_file('dades/nou.dat', " + spec + ")"), "");

    // The reporting role reads the views, also after they are made again, and nothing else.
    const std::string receipts = testsupport::runSql(reporter, "SELECT count(*) FROM receipts");
    EXPECT_NE(receipts, "");
    EXPECT_NE(receipts, "0");
    ASSERT_EQ(testsupport::runZelutil({"views", admin}, {{"ZELDB", nullptr}}).exitCode, 0);
    EXPECT_EQ(testsupport::runSql(reporter, "SELECT count(*) FROM receipts"), receipts);
    EXPECT_EQ(testsupport::runSql(reporter, "SELECT count(*) FROM zel_r1"), "");
}

// The function that makes files with the administrator's rights takes only a
// name as the programs make it: relative to the root, "." and ".." resolved,
// folded. Anything else would plant a row that backups and migrations would
// have to refuse to follow.
TEST_F(Workstation, TheCatalogueTakesOnlyNamesUnderTheRoot) {
    const std::string before = testsupport::runSql(db, "SELECT string_agg(name, ' ' ORDER BY name) FROM zel_files");
    const char* const outside[] = {
        "/etc/passwd.dat",          // a full path
        "/dades/propietv2.dat",     // a full path that looks like the installation's
        "//srv/x.dat",              // a network path
        "../escape.dat",            // ".." leaving the root
        "dades/../../escape.dat",   // ".." leaving it further in
        "..",                       //
        "dades/../x.dat",           // ".." inside the root: the programs resolve it first
        "./dades/x.dat",            // "."
        "dades/./x.dat",            //
        "dades//x.dat",             // an empty folder part
        "dades/",                   // a folder
        "\\etc\\passwd.dat",        // "\" forms, as Windows names them
        "..\\escape.dat",           //
        "dades\\x.dat",             //
        "DADES/X.DAT",              // not folded
        "dades/X.dat",              //
        "",                         // no name
        "dades/x\n.dat",            // a control character
    };
    for (const char* name : outside) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testsupport::runSql(workstation, std::string("SELECT zel_create_file($n$") + name + "$n$, " + spec + ")"),
                  "");
    }
    EXPECT_EQ(testsupport::runSql(db, "SELECT string_agg(name, ' ' ORDER BY name) FROM zel_files"), before);
    // What the programs make is taken, a drive letter being a folder name here.
    for (const char* name : {"dades/nou.dat", "dades/sub/nou.dat", "c:/dades/nou.dat", "dades/n\xc3\xba.dat"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(testsupport::runSql(workstation, std::string("SELECT zel_create_file('") + name + "', " + spec + ")"),
                  "");
    }
}

// An older zel_create_file is brought up to date by the administrator's next
// program that makes a file; a workstation goes on with the one it finds.
TEST_F(Workstation, AnOlderCatalogueFunctionIsReplacedByItsOwner) {
    testsupport::runSql(admin, "COMMENT ON FUNCTION zel_create_file(text, bytea) IS NULL");
    EXPECT_EQ(as(workstation, {"create", office + "/DADES/Nou.dat", office + "/ddf/CobramV.xdf"}).exitCode, 0);
    EXPECT_EQ(testsupport::runSql(db, "SELECT coalesce(obj_description('zel_create_file(text, bytea)'::regprocedure), '-')"),
              "-");
    const ProgramRun made = as(admin, {"create", office + "/DADES/Nou2.dat", office + "/ddf/CobramV.xdf"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(testsupport::runSql(db, "SELECT obj_description('zel_create_file(text, bytea)'::regprocedure)"),
              "zel_create_file 2");
    EXPECT_EQ(testsupport::runSql(workstation, "SELECT zel_create_file('/etc/passwd.dat', " + spec + ")"), "");
    // The workstation's grant is kept.
    EXPECT_NE(testsupport::runSql(workstation, "SELECT zel_create_file('dades/nou3.dat', " + spec + ")"), "");
}

// A workstation takes backups, of one file and of all, as the administrator
// does: reading is all a backup asks. Putting a copy back replaces a file's
// records and its counter, which is the administrator's.
TEST_F(Workstation, TakesBackupsAndLeavesRestoresToTheAdministrator) {
    const std::string data = office + "/DADES/PropietV.dat";
    const ProgramRun one = as(workstation, {"backup", data, dir / "p.dat"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const ProgramRun all = as(workstation, {"backup", "--all", office, dir / "all"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_NE(all.out.find("4 copied, 0 not copied"), std::string::npos) << all.out;
    const ProgramRun stat = testsupport::runZelutil({"stat", dir / "p.dat"}, {{"ZELDB", nullptr}});
    EXPECT_EQ(stat.exitCode, 0) << stat.err;
    // The copy is the server's file: the same records, and a restore as the
    // administrator gives the counter back as it was.
    const std::string counter = "SELECT last_value FROM zel_s" +
                                testsupport::runSql(db, "SELECT id FROM zel_files WHERE name = 'dades/propietv.dat'");
    const std::string drawn = testsupport::runSql(db, counter);
    const ProgramRun refused = as(workstation, {"restore", dir / "p.dat", data});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("permission denied"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("status 46"), std::string::npos) << refused.err;
    const ProgramRun restored = as(admin, {"restore", dir / "p.dat", data});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(testsupport::runSql(db, counter), drawn);
    // Copying the data back into an installation folder only reads, too.
    const ProgramRun home =
        testsupport::runZelutil({"migrate", dir / "home", "--from-server", workstation}, {{"ZELDB", nullptr}});
    EXPECT_EQ(home.exitCode, 0) << home.err;
    // The reporting role reads the views only: no backup.
    const ProgramRun report = as(reporter, {"backup", data, dir / "r.dat"});
    EXPECT_EQ(report.exitCode, 1);
    EXPECT_NE(report.err.find("permission denied"), std::string::npos) << report.err;
}

// A row planted before the catalogue refused such names is named, with how
// to remove it; every other file is copied all the same, and the command
// says it did not copy everything.
TEST_F(Workstation, ARowOutsideTheRootIsNamedAndTheOthersAreCopied) {
    testsupport::runSql(admin, "SELECT zel_create_file('dades/escape.dat', " + spec + ");"
                               " UPDATE zel_files SET name = '/etc/passwd.dat' WHERE name = 'dades/escape.dat'");
    const std::string id = testsupport::runSql(db, "SELECT id FROM zel_files WHERE name = '/etc/passwd.dat'");
    ASSERT_NE(id, "");
    const ProgramRun all = as(workstation, {"backup", "--all", office, dir / "all"});
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_NE(all.out.find("4 copied, 1 not copied"), std::string::npos) << all.out;
    EXPECT_NE(all.err.find("row " + id + " names /etc/passwd.dat, which lies outside the installation's root folder"),
              std::string::npos)
        << all.err;
    EXPECT_NE(all.err.find("DELETE FROM zel_files WHERE id = " + id), std::string::npos) << all.err;
    EXPECT_FALSE(testsupport::fileExists(dir / "all/etc/passwd.dat"));
    const std::string back = dir / "back";
    const ProgramRun home = testsupport::runZelutil({"migrate", back, "--from-server", admin}, {{"ZELDB", nullptr}});
    EXPECT_EQ(home.exitCode, 1);
    EXPECT_NE(home.out.find("4 copied, 0 already there, 1 not copied"), std::string::npos) << home.out;
    EXPECT_NE(home.err.find("row " + id + " names /etc/passwd.dat"), std::string::npos) << home.err;
    // Removed as the message says, nothing stands in the way.
    testsupport::runSql(admin, "DROP TABLE zel_r" + id + "; DROP SEQUENCE zel_s" + id +
                                   "; DELETE FROM zel_files WHERE id = " + id);
    EXPECT_EQ(as(workstation, {"backup", "--all", office, dir / "again"}).exitCode, 0);
}

}  // namespace
