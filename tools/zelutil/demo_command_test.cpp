// zelutil demo, run as the built program: arguments, the installation it lays out,
// the variety of the generated data, and the same data for the same seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::cp850;
using testsupport::readFile;

// The date every run takes as today, written as a YYYYMMDD number, so subtracting 20000 gives the
// same day two years earlier (20230315).
constexpr long today = 20250315;

using Outcome = testsupport::ProgramRun;

Outcome zelutil(const testsupport::TempDir&, const std::vector<std::string>& args) {
    // Static, so the string that c_str() points into outlives the call and is shared by every run;
    // each run therefore sees the same date, and the date checks below have fixed bounds.
    static const std::string fixedToday = std::to_string(today);
    return testsupport::runZelutil(args, {{"ZEL_FAKE_TODAY", fixedToday.c_str()}});
}

// The records of a data file, through "zelutil save" (length-prefixed records).
std::vector<std::string> records(const testsupport::TempDir& dir, const std::string& dataFile) {
    const Outcome saved = zelutil(dir, {"save", dataFile, dir / "saved.seq"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    const std::string s = readFile(dir / "saved.seq");
    std::vector<std::string> out;
    std::size_t at = 0;
    // Reading stops at the 0x1A end byte, or at the first piece with no comma before a length.
    while (at < s.size() && s[at] != '\x1A') {
        const std::size_t comma = s.find(',', at);
        if (comma == std::string::npos) break;
        // Each record is "length,bytes" followed by two separator bytes. For example, "5,abcde"
        // then two bytes: the comma is at 1, the record is bytes 2 to 6, and the next record
        // starts at 1+1+5+2 = 9.
        const std::size_t length = std::stoul(s.substr(at, comma - at));
        out.push_back(s.substr(comma + 1, length));
        at = comma + 1 + length + 2;
    }
    return out;
}

// Each byte holds two decimal digits plus 128. For example, the bytes 148, 153, 131, 143 give 20,
// 25, 03, 15, which makes 20250315.
long compact(const std::string& record, std::size_t offset, std::size_t bytes) {
    long v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = v * 100 + (static_cast<uint8_t>(record[offset + i]) - 128);
    return v;
}

int32_t amountOf(const std::string& receipt) {
    int32_t v = 0;
    // The amount is four bytes at offset 13, in the host's byte order; memcpy reads it even though
    // that offset is not aligned.
    std::memcpy(&v, receipt.data() + 13, 4);
    return v;
}

// Any byte of 128 or more is outside ASCII, so an accented CP850 letter counts.
bool hasAccent(const std::string& cp850Text) {
    for (unsigned char c : cp850Text)
        if (c >= 128) return true;
    return false;
}

class ZelutilDemo : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test runs the built program, so each stops here when it is missing.
        ASSERT_TRUE(testsupport::fileExists(testsupport::binDir() + "/zelutil")) << "build zelutil first";
    }
    std::string data(const std::string& root, const char* name) { return root + "/DADES/" + name + ".dat"; }
    testsupport::TempDir dir;
};

TEST_F(ZelutilDemo, Arguments) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;  // in standard output for --help, else in standard error
    } cases[] = {
        {{"demo", "--help"}, 0, "usage: zelutil demo ROOT"},
        {{"demo"}, 2, "usage: zelutil demo ROOT"},
        {{"demo", "a", "b"}, 2, "usage: zelutil demo ROOT"},
        {{"demo", dir / "x", "--properties", "0"}, 2, "--properties takes a number from 1 to 9000"},
        {{"demo", dir / "x", "--properties", "12a"}, 2, "--properties takes a number"},
        {{"demo", dir / "x", "--seed", "-1"}, 2, "--seed takes a whole number"},
        {{"demo", dir / "x", "--colour"}, 2, "unknown option"},
        {{"demo", dir / "x", "--runtime", dir / "nowhere"}, 1, "not a runtime tree"},
    };
    for (const Case& c : cases) {
        const Outcome r = zelutil(dir, c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.back() << "\n" << r.err;
        // The --help case is the only one with exit code 0, so that is how the stream to search is
        // chosen.
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.message), std::string::npos) << c.args.back() << "\n" << r.err;
    }
    // None of the rejected runs may have started laying out the installation.
    EXPECT_FALSE(testsupport::fileExists(dir / "x/DADES"));
}

TEST_F(ZelutilDemo, LaysOutAWholeInstallationOnce) {
    const std::string root = dir / "inst";
    const Outcome made = zelutil(dir, {"demo", root, "--properties", "8"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("8 properties"), std::string::npos) << made.out;
    for (const char* file : {"FORMS/RPTREBUT.JPN", "LOCALE/RPTREBUT.LNG", "AJUDA/RPTREBUT.HLP", "ddf/CobramV.xdf",
                             "Vesk.ini", "DADES/PropietV.dat", "DADES/FinquesV.dat", "DADES/DepartaV.dat",
                             "DADES/CobramV.dat"})
        EXPECT_TRUE(testsupport::fileExists(root + "/" + file)) << file;
    // A second run never overwrites data.
    const Outcome again = zelutil(dir, {"demo", root});
    // The existing root makes the second run fail with exit code 1.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    // Still 8 properties: the second run, with no --properties, did not replace the data.
    EXPECT_EQ(records(dir, data(root, "FinquesV")).size(), 8u);
}

TEST_F(ZelutilDemo, DataCoversWhatTheReportDistinguishes) {
    const std::string root = dir / "inst";
    ASSERT_EQ(zelutil(dir, {"demo", root, "--seed", "11"}).exitCode, 0);
    const std::vector<std::string> owners = records(dir, data(root, "PropietV"));
    const std::vector<std::string> properties = records(dir, data(root, "FinquesV"));
    const std::vector<std::string> units = records(dir, data(root, "DepartaV"));
    const std::vector<std::string> receipts = records(dir, data(root, "CobramV"));
    // No --properties was given, so 40 is the count the program makes when it gets none.
    ASSERT_EQ(properties.size(), 40u);

    std::set<long> ownerCodes;
    bool accentedOwner = false;
    for (const std::string& o : owners) {
        ownerCodes.insert(compact(o, 0, 2));
        accentedOwner |= hasAccent(o.substr(2, 30));
    }
    EXPECT_TRUE(accentedOwner);

    int marked = 0, markedWithoutOwner = 0;
    bool accentedStreet = false;
    for (const std::string& p : properties) {
        accentedStreet |= hasAccent(p.substr(8, 30));
        // Only properties with 'P' at byte 141 are checked; their owner code at offset 6 must miss
        // the owner file at least once.
        if (p[141] != 'P') continue;
        ++marked;
        if (!ownerCodes.count(compact(p, 6, 2))) ++markedWithoutOwner;
    }
    EXPECT_TRUE(accentedStreet);
    EXPECT_GT(marked, 1);
    EXPECT_GT(markedWithoutOwner, 0);

    std::set<std::string> designations;
    // A unit designation is 10 bytes at offset 38, padded with spaces, so the expected values
    // below carry their padding.
    for (const std::string& u : units) designations.insert(u.substr(38, 10));
    EXPECT_TRUE(designations.count("Baixos    "));
    EXPECT_TRUE(designations.count(cp850("Àtic      ")));
    EXPECT_TRUE(designations.count("1r 2a     "));

    std::set<char> states, kinds;
    int negative = 0;
    const long twoYearsBefore = today - 20000;
    for (const std::string& r : receipts) {
        const char state = r[17], kind = r[38];
        states.insert(state);
        kinds.insert(kind);
        if (amountOf(r) < 0) ++negative;
        // Both dates are four compact bytes. A receipt still pending must have 0 as its collection
        // date.
        const long issued = compact(r, 4, 4), collected = compact(r, 9, 4);
        EXPECT_GT(issued, twoYearsBefore);
        EXPECT_LE(issued, today);
        if (state == 'P') {
            EXPECT_EQ(collected, 0);
        }
        if (state == 'C' || state == 'I') {
            EXPECT_GE(collected, issued);
            EXPECT_LE(collected, today);
        }
    }
    for (char s : {'C', 'I', 'P', 'D'}) EXPECT_TRUE(states.count(s)) << s;
    // A fifth state means the data holds one outside C, I, P and D.
    EXPECT_GT(states.size(), 4u) << "a state the report does not name";
    EXPECT_TRUE(kinds.count('P'));
    EXPECT_GT(kinds.size(), 1u);
    EXPECT_GT(negative, 0);
}

TEST_F(ZelutilDemo, SameSeedSameData) {
    ASSERT_EQ(zelutil(dir, {"demo", dir / "a", "--properties", "6", "--seed", "3"}).exitCode, 0);
    ASSERT_EQ(zelutil(dir, {"demo", dir / "b", "--properties", "6", "--seed", "3"}).exitCode, 0);
    ASSERT_EQ(zelutil(dir, {"demo", dir / "c", "--properties", "6", "--seed", "4"}).exitCode, 0);
    for (const char* name : {"PropietV", "FinquesV", "DepartaV", "CobramV"})
        EXPECT_EQ(records(dir, data(dir / "a", name)), records(dir, data(dir / "b", name))) << name;
    // Only the receipts are compared for the different seed, so a change anywhere in them is
    // enough to pass.
    EXPECT_NE(records(dir, data(dir / "a", "CobramV")), records(dir, data(dir / "c", "CobramV")));
}

}  // namespace
