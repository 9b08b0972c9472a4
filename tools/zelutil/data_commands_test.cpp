// zelutil create, load, save and stat, run as the built program on each store:
// real files, and a database of the tests' own PostgreSQL server (ZELDB).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/record_layouts.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

using Outcome = testsupport::ProgramRun;

// Builds the sequential format that load reads and save writes: for each record its length in
// decimal, a comma, the bytes and CR LF, then one Ctrl-Z when endMark is set; {"ab"} gives
// "2,ab\r\n\x1A", and no records with endMark gives "\x1A" alone.
std::string sequential(const std::vector<std::string>& records, bool endMark = true) {
    std::string s;
    for (const std::string& r : records) s += std::to_string(r.size()) + "," + r + "\r\n";
    if (endMark) s += '\x1A';
    return s;
}

// Receipts whose bytes include CR, LF and Ctrl-Z, so nothing may read by lines.
// With datesGoDown, the issue dates go down (2049, 2048, ...) as the units go up,
// so the order along key 1 (issue date first) is the reverse of that along key 0.
std::vector<std::string> awkwardReceipts(int count, int firstUnit = 1, bool datesGoDown = false) {
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i) {
        ReceiptFields r;
        r.propertyCode = 7;
        r.unitCode = firstUnit + i;
        // With datesGoDown, receipt 0 gets 20490101, receipt 1 gets 20480101 and receipt 49 gets
        // 20000101; otherwise every receipt shares 20240101 and only the unit tells them apart.
        r.issueDate = datesGoDown ? 20490101 - 10000 * i : 20240101;
        r.number = 1;
        r.amount = 0x0A0D1A0D + i;  // CR, Ctrl-Z, CR, LF in the amount's bytes
        records.push_back(receiptRecord(r));
    }
    return records;
}

// Each test runs once per store kind with its own temporary folder and, on the server, its own
// fresh database; SetUp leaves an empty CobramV.dat created from the CobramV dictionary.
class ZelutilData : public ::testing::TestWithParam<testsupport::StoreKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::fileExists(testsupport::binDir() + "/zelutil")) << "build zelutil first";
        if (onServer()) {
            // An empty name means no test server could be had, and the assertion ends the test
            // there.
            database = testsupport::freshDatabase();
            ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
        }
        xdf = testsupport::sourceDir() + "/runtime/ddf/CobramV.xdf";
        data = dir / "CobramV.dat";
        // Every test starts from this empty data file, which is why stat first reports "Records:
        // 0".
        Outcome created = zelutil(dir, {"create", data, xdf});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // On the server nothing of the data file lies in the folder.
        if (onServer()) {
            ASSERT_FALSE(testsupport::fileExists(data));
        }
    }
    // Cuts the "Records: N" line out of stat's output; when the line is missing it returns the
    // whole output so that a failed comparison shows what stat printed.
    std::string recordCountLine() {
        Outcome r = zelutil(dir, {"stat", data});
        std::size_t at = r.out.find("Records: ");
        return at == std::string::npos ? r.out : r.out.substr(at, r.out.find('\n', at) - at);
    }
    bool onServer() const { return GetParam() == testsupport::StoreKind::server; }
    // Runs zelutil on this test's store: ZELDB names the database, or is unset.
    // On the server the test's folder is the installation's root.
    Outcome zelutil(const testsupport::TempDir&, const std::vector<std::string>& args) {
        return testsupport::runZelutil(args, {{"ZELDB", onServer() ? database.c_str() : nullptr},
                                              {"ZELROOT", onServer() ? dir.path().c_str() : nullptr}});
    }
    // Saves along the default key into check.seq and returns its bytes, so a test can compare the
    // stored records before and after a command without reading the store directly.
    std::string saved() {
        EXPECT_EQ(zelutil(dir, {"save", data, dir / "check.seq"}).exitCode, 0);
        return readFile(dir / "check.seq");
    }

    testsupport::TempDir dir;
    std::string database;  // on the server: this test's own
    std::string xdf, data;
};

// Missing arguments, a --key with no value or with a non-number, and unknown options exit 2 with
// the usage on stderr; -h or --help exits 0 with the usage on stdout.
TEST_P(ZelutilData, UsageAndHelp) {
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"create"}, 2},
        {{"create", "a"}, 2},
        {{"load", "a", "b", "c"}, 2},
        {{"save", "a", "b", "--key"}, 2},
        {{"save", "a", "b", "--key", "x"}, 2},
        {{"save", "a", "b", "--frob"}, 2},
        {{"stat"}, 2},
        {{"stat", "--help"}, 0},
        {{"create", "--help"}, 0},
        {{"load", "-h"}, 0},
        {{"save", "--help"}, 0},
    };
    for (const auto& c : cases) {
        Outcome r = zelutil(dir, c.args);
        // The command and argument count identify which case failed.
        EXPECT_EQ(r.exitCode, c.code) << c.args[0] << " " << c.args.size();
        if (c.code == 0)
            EXPECT_NE(r.out.find("usage: zelutil " + c.args[0]), std::string::npos) << r.out;
        else
            EXPECT_NE(r.err.find("usage: zelutil " + c.args[0]), std::string::npos) << r.err;
    }
}

// Every failure exits 1 and prints exactly one line on stderr that contains the name of the file
// at fault or, for a key that does not exist, the key's number.
TEST_P(ZelutilData, FailuresNameTheFile) {
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"create", "DATA", "nothing.xdf"}, "nothing.xdf"},
        {{"create", "CobramV.dat", "XDF"}, "CobramV.dat"},  // exists: not replaced
        {{"stat", "missing.dat"}, "missing.dat"},
        {{"save", "missing.dat", "x.seq"}, "missing.dat"},
        {{"load", "missing.dat", "x.seq"}, "x.seq"},
        {{"save", "CobramV.dat", "x.seq", "--key", "2"}, "no key 2"},
        {{"save", "CobramV.dat", "nofolder/x.seq"}, "x.seq: No such file or directory"},
    };
    // Taken by value so that rewriting the arguments leaves the table untouched.
    for (auto c : cases) {
        // Placeholders become real paths: CobramV.dat the fixture's data file, XDF its dictionary,
        // and any other name containing a dot goes under the test folder; "DATA" and "2" have no
        // dot and stay as written.
        for (std::string& a : c.args)
            if (a == "CobramV.dat") a = data;
            else if (a == "XDF") a = xdf;
            else if (a.find('.') != std::string::npos) a = dir / a;
        Outcome r = zelutil(dir, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        // The first newline is the last byte, so the message is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    // None of the refused saves or loads leaves x.seq behind.
    EXPECT_FALSE(testsupport::fileExists(dir / "x.seq"));
}

// Checks stat's wording on CobramV (one unique key of three segments and an alternate collating
// sequence) and then on PropietV for a key that allows duplicates and uses ACS.
TEST_P(ZelutilData, StatDescribesKeysInWords) {
    Outcome r = zelutil(dir, {"stat", data});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"Record length: 52", "Page size: 512", "Records: 0", "Keys: 2",
                             "Key 0: 9 bytes, 3 segments, unique", "segment 1: position 1, length 4, flags segmented",
                             "segment 3: position 9, length 1, flags none", "Alternate collating sequence: ZELPLEGA"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    const std::string owners = dir / "PropietV.dat";
    ASSERT_EQ(zelutil(dir, {"create", owners, testsupport::sourceDir() + "/runtime/ddf/PropietV.xdf"}).exitCode, 0);
    r = zelutil(dir, {"stat", owners});
    EXPECT_NE(r.out.find("Key 1: 30 bytes, 1 segment, duplicates allowed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("flags duplicates, ACS"), std::string::npos) << r.out;
}

TEST_P(ZelutilData, LoadThenSaveGivesTheSameBytes) {
    // Fifty receipts whose issue dates fall as their units rise, so the two keys give opposite
    // orders.
    const std::vector<std::string> records = awkwardReceipts(50, 1, true);
    const std::string seq = sequential(records);
    writeFile(dir / "in.seq", seq);
    Outcome r = zelutil(dir, {"load", data, dir / "in.seq"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // quiet when stderr is not a terminal
    EXPECT_EQ(recordCountLine(), "Records: 50");
    // The input is already in key 0 order (units 1 to 50), so a save along key 0 must return it
    // byte for byte.
    EXPECT_EQ(saved(), seq);

    // Saved along key 1 (issue date first) the order turns round; a file without
    // the closing Ctrl-Z loads as well.
    ASSERT_EQ(zelutil(dir, {"save", data, dir / "k1.seq", "--key", "1"}).exitCode, 0);
    EXPECT_EQ(readFile(dir / "k1.seq"), sequential(std::vector<std::string>(records.rbegin(), records.rend())));
    // Units 100 to 102 cannot clash with units 1 to 50; endMark false leaves out the closing
    // Ctrl-Z.
    writeFile(dir / "more.seq", sequential(awkwardReceipts(3, 100), false));
    ASSERT_EQ(zelutil(dir, {"load", data, dir / "more.seq"}).exitCode, 0);
    EXPECT_EQ(recordCountLine(), "Records: 53");
}

// A device or a pipe named as the sequential file is written into, not
// replaced by a file of the same name.
TEST_P(ZelutilData, SaveIntoAPipeWritesThroughIt) {
    writeFile(dir / "in.seq", sequential(awkwardReceipts(20)));
    ASSERT_EQ(zelutil(dir, {"load", data, dir / "in.seq"}).exitCode, 0);
    // The test expects the saved bytes to come out of the pipe, the name to still be a pipe
    // afterwards and no out.seq.part to be left beside it.
    testsupport::PipeReader pipe(dir / "out.seq");
    ASSERT_TRUE(pipe.ok());
    const Outcome r = zelutil(dir, {"save", data, dir / "out.seq"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pipe.contents(), sequential(awkwardReceipts(20)));
    EXPECT_TRUE(pipe.stillAPipe());
    EXPECT_FALSE(testsupport::fileExists(dir / "out.seq.part"));
}

TEST_P(ZelutilData, VariableLengthRecordsKeepTheirLength) {
    DataFileSpec spec;
    spec.recordLength = 6;
    spec.fileFlags = 0x0001;
    spec.keys = {{{1, 4, 0}}};
    writeFile(dir / "var.xdf", encodeDictionary(spec));
    const std::string var = dir / "var.dat";
    ASSERT_EQ(zelutil(dir, {"create", var, dir / "var.xdf"}).exitCode, 0);
    // Records of 6, 3006 and 6 bytes that hold CR LF, LF CR and a run of Ctrl-Z, so only the
    // length prefix can tell where each one ends.
    const std::string seq = sequential({"K001\r\n", "K002\r\n" + std::string(3000, '\x1A'), "K003ab\n\r"});
    writeFile(dir / "var.seq", seq);
    Outcome r = zelutil(dir, {"load", var, dir / "var.seq"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(zelutil(dir, {"save", var, dir / "back.seq"}).exitCode, 0);
    EXPECT_EQ(readFile(dir / "back.seq"), seq);
    // A record length of 6 is reported together with the variable-length mark for this dictionary.
    EXPECT_NE(zelutil(dir, {"stat", var}).out.find("Record length: 6 (variable-length records)"), std::string::npos);
}

// A load takes the file for itself: while another program has it open, the
// load is refused and changes nothing; stat and save go on reading it.
TEST_P(ZelutilData, LoadOfAFileInUseIsRefusedAndChangesNothing) {
    writeFile(dir / "base.seq", sequential(awkwardReceipts(5)));
    ASSERT_EQ(zelutil(dir, {"load", data, dir / "base.seq"}).exitCode, 0);
    const std::string before = saved();
    // The same ZELDB and ZELROOT are set in this process so that the Handle below opens the same
    // store the child zelutil uses.
    testsupport::ScopedEnv env{{"ZELDB", onServer() ? database.c_str() : nullptr},
                               {"ZELROOT", onServer() ? dir.path().c_str() : nullptr}};
    recmantest::Handle other;
    ASSERT_EQ(other.open(data), 0);

    writeFile(dir / "more.seq", sequential(awkwardReceipts(3, 100)));
    const Outcome refused = zelutil(dir, {"load", data, dir / "more.seq"});
    EXPECT_EQ(refused.exitCode, 1);
    // The refusal names the data file together with status 85.
    EXPECT_NE(refused.err.find(data + ": status 85, file locked by another program"), std::string::npos) << refused.err;
    // While the other program still holds the file open, stat and save keep working and show the
    // five records untouched.
    EXPECT_EQ(recordCountLine(), "Records: 5");
    EXPECT_EQ(saved(), before);

    ASSERT_EQ(other.close(), 0);
    recmantest::resetAll();
    const Outcome loaded = zelutil(dir, {"load", data, dir / "more.seq"});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
    // Five earlier records plus the three from more.seq.
    EXPECT_EQ(recordCountLine(), "Records: 8");
}

TEST_P(ZelutilData, EmptySequentialFileLoadsNothing) {
    // A file holding only the Ctrl-Z loads nothing, and saving the still empty data file gives
    // that single byte back.
    writeFile(dir / "empty.seq", "\x1A");
    EXPECT_EQ(zelutil(dir, {"load", data, dir / "empty.seq"}).exitCode, 0);
    EXPECT_EQ(saved(), "\x1A");
}

TEST_P(ZelutilData, DamagedSequentialFileChangesNothing) {
    writeFile(dir / "base.seq", sequential(awkwardReceipts(5)));
    ASSERT_EQ(zelutil(dir, {"load", data, dir / "base.seq"}).exitCode, 0);
    const std::string before = saved();
    const std::string fileBefore = readFile(data);
    const std::string good = sequential(awkwardReceipts(4, 10), false);  // 4 records of 3 + 52 + 2 bytes
    const std::string one = sequential(awkwardReceipts(1, 20), false);
    // Each good record takes 3 + 52 + 2 = 57 bytes, so four of them end at 4 × 57 = 228, the
    // offset reported for the fifth record. one.substr(3) drops the "52," prefix. A prefix of 50
    // in front of 52 bytes finds no CR LF where it expects one. Unit 2 is already stored, and unit
    // 11 repeats one of the good units 10 to 13.
    const struct {
        const char* what;
        std::string contents;
        std::string message;
    } cases[] = {
        {"truncated record", good + one.substr(0, 30), "record 5 at byte 228: file ends inside the record"},
        {"bad prefix", good + "5x," + one.substr(3), "record 5 at byte 228: bad length prefix"},
        {"short record", good + "51," + one.substr(3, 51) + "\r\n\x1A", "record 5 at byte 228: record length 51"},
        {"prefix and bytes disagree", good + "50," + one.substr(3) + "\x1A", "record 5 at byte 228: record not followed by CR LF"},
        {"duplicate of a stored record", good + sequential(awkwardReceipts(1, 2)), "record 5 at byte 228: status 5"},
        {"duplicate inside the file", good + sequential(awkwardReceipts(1, 11)), "record 5 at byte 228: status 5"},
        {"no comma", "52;" + one.substr(3), "record 1 at byte 0: bad length prefix"},
    };
    // For each damaged file the load must exit 1, name the record and byte, say "unchanged", and
    // leave the count, the saved records and the data file's own bytes exactly as they were.
    for (const auto& c : cases) {
        writeFile(dir / "bad.seq", c.contents);
        Outcome r = zelutil(dir, {"load", data, dir / "bad.seq"});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("unchanged"), std::string::npos) << r.err;
        EXPECT_EQ(recordCountLine(), "Records: 5") << c.what;
        EXPECT_EQ(saved(), before) << c.what;
        EXPECT_TRUE(readFile(data) == fileBefore) << c.what << ": the data file's bytes changed";
    }
}

// A server that cannot be reached fails every command with one line naming the
// server (host and database) and never the password of the connection string.
TEST(ZelutilDataServer, AServerThatCannotBeReachedIsNamedWithoutThePassword) {
    const std::string server = testsupport::testServer();
    ASSERT_FALSE(server.empty()) << "no test PostgreSQL server";
    testsupport::TempDir dir;
    // Keeps the host part of the test server's connection string (everything before " dbname=")
    // and adds a database called nowhere together with a password that must never be printed.
    const std::string unreachable = server.substr(0, server.find(" dbname=")) + " dbname=nowhere user=zel password=Secret-13";
    const std::string data = dir / "CobramV.dat";
    testsupport::writeFile(dir / "in.seq", "\x1A");
    const std::vector<std::string> commands[] = {
        {"create", data, testsupport::sourceDir() + "/runtime/ddf/CobramV.xdf"},
        {"load", data, dir / "in.seq"},
        {"save", data, dir / "out.seq"},
        {"stat", data},
    };
    for (const auto& args : commands) {
        const Outcome r =
            testsupport::runZelutil(args, {{"ZELDB", unreachable.c_str()}, {"ZELROOT", dir.path().c_str()}});
        EXPECT_EQ(r.exitCode, 1) << args[0];
        // Each command, create included, reports status 2 for the unreachable server.
        EXPECT_NE(r.err.find("status 2, "), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("database nowhere"), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("Secret-13"), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    // Neither the failed save nor the failed create leaves a file in the folder.
    EXPECT_FALSE(testsupport::fileExists(dir / "out.seq"));
    EXPECT_FALSE(testsupport::fileExists(data));
}

// Every TEST_P runs once on the embedded store and once on the server, with storeName naming the
// two instances.
INSTANTIATE_TEST_SUITE_P(Stores, ZelutilData,
                         ::testing::Values(testsupport::StoreKind::embedded, testsupport::StoreKind::server),
                         [](const auto& info) { return testsupport::storeName(info.param); });

}  // namespace
