// zelutil on data that others use: a user who may only read runs the report on a
// read-only copy of an installation, and backups of data files in use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string shq(const std::string& s) { return testsupport::shellQuoted(s); }

struct Outcome {
    int code = -1;
    std::string out;
};

// Runs zelutil with the environment given (NAME=value ...), as "prefix" says
// (another user); standard output and error together.
Outcome zelutil(const testsupport::TempDir& scratch, const std::string& env, const std::string& prefix,
                const std::string& args) {
    const std::string command = env + " " + prefix + " " + shq(testsupport::binDir() + "/zelutil") + " " + args +
                                " >" + shq(scratch / "out") + " 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readFile(scratch / "out");
    return o;
}

std::string session(const std::string& root, const std::string& tmp) {
    writeFile(tmp + "/Sessio.ini", "[Empresa]\r\nNom=FINQUES PROVA SL\r\n");
    writeFile(tmp + "/VeskTerm.ini", "[Sistema]\r\nData=20250315\r\nSortida=LPT1\r\nIdioma=CAT\r\n");
    return "ZEL_FAKE_TODAY=20250315 ZELROOT=" + shq(root + "/") + " ZELTMP=" + shq(tmp) + " ZELEXE=" + shq(tmp) +
           " HTTP_USER_AGENT= HTTP_ACCEPT= WINDIR= SYSTEMROOT=";
}

// The owner runs the report on the installation; a user who may write nothing
// there (nobody, when the tests run as root; otherwise the same user on a copy
// made read-only) runs it on a read-only copy and gets the same print file. The
// copy keeps the owner's lock files, which that user may only read.
TEST(ZelutilSharedData, AUserWhoMayOnlyReadGetsTheSameReportFromAReadOnlyCopy) {
    testsupport::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string inst = dir / "inst", copy = dir / "readonly";
    ASSERT_EQ(zelutil(dir, "ZEL_FAKE_TODAY=20250315", "", "demo " + shq(inst) + " --properties 6 --seed 5").code, 0);
    fs::create_directory(dir / "owner");
    const std::string report = "report --from 1/1/24 --to 31/12/25 --first 1 --last 999";
    const Outcome owner = zelutil(dir, session(inst, dir / "owner"), "", report);
    ASSERT_EQ(owner.code, 0) << owner.out;

    fs::copy(inst, copy, fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(copy + "/DADES/CobramV.dat.lck"));
    ASSERT_EQ(std::system(("chmod -R a-w " + shq(copy)).c_str()), 0);
    const std::string reader = dir / "reader";
    fs::create_directory(reader);
    ::chmod(reader.c_str(), 0777);
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    if (::geteuid() != 0)
        std::fprintf(stderr, "not root: the read-only copy is read by this same user\n");
    const std::string env = session(copy, reader);

    const Outcome o = zelutil(dir, env, as, report);
    EXPECT_EQ(o.code, 0) << o.out;
    const std::string printed = readFile(dir / "owner/zelprint.tmp");
    EXPECT_NE(printed.find("RELACI"), std::string::npos);
    EXPECT_TRUE(readFile(reader + "/zelprint.tmp") == printed);
    EXPECT_EQ(zelutil(dir, env, as, "stat " + shq(copy + "/DADES/CobramV.dat")).code, 0);
    const Outcome saved = zelutil(dir, env, as, "save " + shq(copy + "/DADES/FinquesV.dat") + " " + shq(reader + "/f.seq"));
    EXPECT_EQ(saved.code, 0) << saved.out;
    const Outcome load = zelutil(dir, env, as, "load " + shq(copy + "/DADES/FinquesV.dat") + " " + shq(reader + "/f.seq"));
    EXPECT_EQ(load.code, 1);
    EXPECT_NE(load.out.find("status 46, access denied"), std::string::npos) << load.out;
    // Nothing was left in the copy.
    EXPECT_FALSE(fs::exists(copy + "/DADES/FinquesV.dat-wal"));
    ASSERT_EQ(std::system(("chmod -R u+w " + shq(copy)).c_str()), 0);
}

// A backup taken while another program has the file open and has written to it
// since the last checkpoint holds every committed record, in one file.
TEST(ZelutilSharedData, BackupCopiesAFileInUseWhole) {
    recmantest::resetAll();
    testsupport::TempDir dir;
    const std::string data = dir / "CobramV.dat";
    const std::string xdf = testsupport::sourceDir() + "/runtime/ddf/CobramV.xdf";
    ASSERT_EQ(zelutil(dir, "", "", "create " + shq(data) + " " + shq(xdf)).code, 0);
    recmantest::Handle h;
    ASSERT_EQ(h.open(data), 0);
    for (int u = 1; u <= 50; ++u)
        ASSERT_EQ(h.insert(receiptRecord({.propertyCode = 7, .unitCode = u, .issueDate = 20250101, .number = 1,
                                          .amount = u})),
                  0);
    ASSERT_GT(fs::file_size(data + "-wal"), 0u);

    const Outcome made = zelutil(dir, "", "", "backup " + shq(data) + " " + shq(dir / "copy.dat"));
    ASSERT_EQ(made.code, 0) << made.out;
    EXPECT_FALSE(fs::exists(dir / "copy.dat-wal"));
    EXPECT_EQ(recmantest::integrity(dir / "copy.dat"), "ok");
    const Outcome stat = zelutil(dir, "", "", "stat " + shq(dir / "copy.dat"));
    EXPECT_NE(stat.out.find("Records: 50"), std::string::npos) << stat.out;

    const Outcome again = zelutil(dir, "", "", "backup " + shq(data) + " " + shq(dir / "copy.dat"));
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.out.find("already exists"), std::string::npos) << again.out;
    EXPECT_EQ(zelutil(dir, "", "", "backup --help").code, 0);
    recmantest::resetAll();
}

}  // namespace
