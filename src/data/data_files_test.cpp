/*
 * Tests the data layer's table of open data files. They cover how a name becomes a data path and a
 * dictionary name, the open-failure message in each session language, and how opens take slots
 * from the top of the table. They also cover the statuses for duplicate, zero and surplus file
 * numbers, key lengths per key, and creating a missing file from its dictionary. Death tests check
 * the fatal path through dataHooks.openFailed, and two tests wait out a file held by a forked
 * child. Parameterised suites run on the embedded, server and in-memory stores, and the fixture
 * resets the table, settings and hooks around each test.
 */
#include "data/data_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "data/data_test_fixture.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"

namespace {

using datatest::DataFileTest;
using testsupport::cp850;

// The extension is looked for only after the last backslash, slash or colon, so "C:\\DAT.A\\X"
// still gains ".dat" and "X." keeps its trailing dot. In every case the dictionary is rootDir +
// "ddf\\" + the last component up to its first dot: "A.B.C" gives A.xdf, and an empty name gives
// ".dat" and ".xdf".
TEST(DataFileNames, PathAndDictionaryFollowTheLastSeparator) {
    sessionSettings = SessionSettings{};
    // Ends with a backslash, and every expected dictionary has "ddf\\" directly after it.
    sessionSettings.rootDir = "R:\\ZEL\\";
    struct Case {
        const char* name;
        const char* path;
        const char* dictionary;
    };
    const Case cases[] = {
        {"C:\\DATA\\X", "C:\\DATA\\X.dat", "R:\\ZEL\\ddf\\X.xdf"},
        {"C:\\DATA\\X.BTR", "C:\\DATA\\X.BTR", "R:\\ZEL\\ddf\\X.xdf"},
        {"C:\\DAT.A\\X", "C:\\DAT.A\\X.dat", "R:\\ZEL\\ddf\\X.xdf"},
        {"A.B.C", "A.B.C", "R:\\ZEL\\ddf\\A.xdf"},
        {"D:X", "D:X.dat", "R:\\ZEL\\ddf\\X.xdf"},
        {"/srv/zel.d/dades/Y", "/srv/zel.d/dades/Y.dat", "R:\\ZEL\\ddf\\Y.xdf"},
        {"X.", "X.", "R:\\ZEL\\ddf\\X.xdf"},
        {"", ".dat", "R:\\ZEL\\ddf\\.xdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dataFilePath(c.name), c.path) << c.name;
        EXPECT_EQ(dataDictionaryName(c.name), c.dictionary) << c.name;
    }
}

// Only SPA, GLG and OCI expect their own text; CAT, ENG and a blank code all expect the Catalan
// one. The message is text + name + " (" + status + ")", and a negative status keeps its sign, as
// in "(-3)".
TEST(DataFileNames, FailureMessageInTheSessionLanguage) {
    sessionSettings = SessionSettings{};
    struct Case {
        const char* language;
        std::string text;
    };
    const Case cases[] = {
        {"SPA", "NO SE PUEDE ACCEDER AL FICHERO "},
        {"GLG", "NOM SE PODE ACEDER AO FICHEIRO "},
        {"OCI", cp850("NON SE PÒT ACCEDIR ATH FICHÈR ")},
        {"CAT", "NO ES POT ACCEDIR AL FITXER "},
        {"ENG", "NO ES POT ACCEDIR AL FITXER "},
        {"   ", "NO ES POT ACCEDIR AL FITXER "},
    };
    for (const Case& c : cases) {
        sessionSettings.languageCode = c.language;
        EXPECT_EQ(dataFileOpenMessage("DADES\\PropietV", 46), c.text + "DADES\\PropietV (46)") << c.language;
    }
    sessionSettings.languageCode = "CAT";
    EXPECT_EQ(dataFileOpenMessage("X", -3), "NO ES POT ACCEDIR AL FITXER X (-3)");
}

// With an empty table, file 100 takes slot 40, the top, and 101 takes 39. For a number not open,
// findFileSlot returns the highest free slot negated, so 102 gives -38. A new slot starts on key 0
// with a value of four zero bytes (key 0 is the 4-byte code), lock mode 0, and the caller's own
// buffer pointer.
TEST_P(DataFileTest, OpenTakesTheHighestFreeSlotAndStartsOnKeyZero) {
    const std::string path = buildSmallFile();
    uint8_t buffer[20];
    int16_t status = -1;
    openDataFile(100, root / "SMALL", buffer, sizeof buffer, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(findFileSlot(100), 40);
    const FileSlot& slot = dataFileTable.slots[40];
    EXPECT_EQ(slot.recordLength, 20);
    EXPECT_EQ(slot.keyNumber, 0);
    EXPECT_EQ(slot.keyValue, std::string(4, '\0'));
    EXPECT_EQ(slot.lockMode, 0);
    EXPECT_EQ(slot.recordBuffer, buffer);

    // The path already ends in ".dat", so no second extension is added and the same file opens.
    openDataFile(101, path, buffer, sizeof buffer, status);  // a name with its extension
    ASSERT_EQ(status, 0);
    EXPECT_EQ(findFileSlot(101), 39);
    EXPECT_EQ(findFileSlot(102), -38);
}

// The second open of 7 fails with 1002 before ELSEWHERE is touched: the slot keeps the first
// buffer and length, and no ELSEWHERE.dat is created.
TEST_P(DataFileTest, SameNumberTwiceOrNumberZeroGives1002AndLeavesTheTableAlone) {
    buildSmallFile();
    uint8_t buffer[20], other[20];
    int16_t status = -1;
    openDataFile(7, root / "SMALL", buffer, sizeof buffer, status);
    ASSERT_EQ(status, 0);
    openDataFile(7, root / "ELSEWHERE", other, sizeof other, status);
    EXPECT_EQ(status, 1002);
    EXPECT_EQ(slotOf(7).recordBuffer, buffer);
    EXPECT_EQ(slotOf(7).recordLength, 20);
    EXPECT_FALSE(dataFileExists(root / "ELSEWHERE.dat"));

    // 0 matches a free slot, so it reads as "already open".
    openDataFile(0, root / "SMALL", other, sizeof other, status);
    EXPECT_EQ(status, 1002);
    // Only the first open holds a slot (40), so 39 is still the highest free one and neither
    // failed open took a slot.
    EXPECT_EQ(findFileSlot(8), -39);
}

// Opening 1..40 puts number n in slot 41 - n, so 1 lands in 40 and 40 lands in 1.
TEST_P(DataFileTest, FortyOpenFilesFillTheTableFromTheTop) {
    buildSmallFile();
    uint8_t buffer[20];
    int16_t status = -1;
    for (int16_t n = 1; n <= 40; ++n) {
        openDataFile(n, root / "SMALL", buffer, sizeof buffer, status);
        ASSERT_EQ(status, 0) << n;
        EXPECT_EQ(findFileSlot(n), 41 - n);
    }
    // With no free slot, a number not open gives 0, unlike the negative "free slot here" answer,
    // and the 41st open is refused with 1003.
    EXPECT_EQ(findFileSlot(41), 0);
    openDataFile(41, root / "SMALL", buffer, sizeof buffer, status);
    EXPECT_EQ(status, 1003);

    closeAllDataFiles(status);
    EXPECT_EQ(status, 0);
    // Every slot 1..dataFileSlotCount must be back to number 0, no buffer and length 0, after
    // which the highest free slot is 40 again.
    for (int i = 1; i <= dataFileSlotCount; ++i) {
        EXPECT_EQ(dataFileTable.slots[i].fileNumber, 0);
        EXPECT_EQ(dataFileTable.slots[i].recordBuffer, nullptr);
        EXPECT_EQ(dataFileTable.slots[i].recordLength, 0);
    }
    EXPECT_EQ(findFileSlot(1), -40);
}

// A key's length is the sum of its segments in smallSpec: key 3 is number (2) + name (10) = 12.
// Keys past the last one or negative give 0, while the record length still reads 20.
TEST_P(DataFileTest, KeyLengthsComeFromTheSegments) {
    buildSmallFile();
    uint8_t buffer[20];
    int16_t status = -1;
    openDataFile(5, root / "SMALL", buffer, sizeof buffer, status);
    ASSERT_EQ(status, 0);
    const struct {
        int16_t key, length;
    } cases[] = {{0, 4}, {1, 10}, {2, 2}, {3, 12}, {4, 0}, {-1, 0}, {99, 0}};
    for (auto c : cases) {
        int16_t keyLength = -1, recordLength = -1;
        queryKeyLength(5, c.key, keyLength, recordLength);
        EXPECT_EQ(keyLength, c.length) << c.key;
        EXPECT_EQ(recordLength, 20) << c.key;
    }
    int16_t keyLength = -1, recordLength = -1;
    // For a file number that is not open, both lengths come back 0 rather than staying -1.
    queryKeyLength(6, 0, keyLength, recordLength);  // not open
    EXPECT_EQ(keyLength, 0);
    EXPECT_EQ(recordLength, 0);
}

// NOU.dat does not exist, so the open builds it from ddf/NOU.xdf under the root and then opens it;
// the slot then looks as it would for an existing file.
TEST_P(DataFileTest, MissingFileIsCreatedFromItsDictionaryAndOpened) {
    testsupport::writeFile(root / "ddf/NOU.xdf", encodeDictionary(datatest::smallSpec()));
    std::filesystem::create_directories(root / "DADES");
    uint8_t buffer[20];
    int16_t status = -1;
    openDataFile(509, root.path() + "DADES\\NOU", buffer, sizeof buffer, status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(dataFileExists(root / "DADES/NOU.dat"));
    EXPECT_EQ(slotOf(509).recordLength, 20);
    EXPECT_EQ(slotOf(509).keyValue, std::string(4, '\0'));

    // A name with two dots takes its dictionary from the part before the first.
    testsupport::writeFile(root / "ddf/A.xdf", encodeDictionary(datatest::smallSpec()));
    // "A.B.C" already has a dot after its last separator, so it is used as it stands, with no
    // ".dat".
    openDataFile(510, root / "A.B.C", buffer, sizeof buffer, status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(dataFileExists(root / "A.B.C"));
}

// ---- The fatal path: dataHooks.openFailed, by default standard error and exit 1 --

void printFailureAtExit() {
    // Runs at exit in the death test's child and prints failureMessage in brackets, which shows
    // the message was stored in the table before the program ended.
    std::fprintf(stderr, "[%s]\n", dataFileTable.failureMessage.c_str());
}

// A fixture name ending in DeathTest lets googletest run these suites ahead of the others.
class DataFileDeathTest : public DataFileTest {};

// The status a create reports when it receives no specification.
int16_t statusOfBlankCreate(const std::string& dir) {
    // Used to learn, on the current store, which status a create gives for an empty specification;
    // the missing-dictionary test expects that number in its message.
    return createDataFile(dir + "probe.dat", "");
}

TEST_P(DataFileDeathTest, MissingDictionaryEndsTheProgramAndLeavesNoFileBehind) {
    std::filesystem::create_directories(root / "DADES");
    std::filesystem::create_directories(root / "ddf");
    // The probe leaves a data file and a .lck file behind, so both are removed before the real
    // test.
    const int16_t expected = statusOfBlankCreate(root / "DADES/");
    ASSERT_NE(expected, 0);
    std::filesystem::remove(root / "DADES/probe.dat");
    std::filesystem::remove(root / "DADES/probe.dat.lck");
    const std::string name = root.path() + "DADES\\GONE";
    const std::string status = std::to_string(expected);
    // The default hook writes the reason to standard error and ends with code 1. The at-exit line
    // then follows, and "returned" never appears because the open does not come back. Neither
    // GONE.xdf nor GONE.dat is created.
    EXPECT_EXIT(
        {
            std::atexit(printFailureAtExit);
            uint8_t buffer[20];
            int16_t status = -1;
            openDataFile(505, name, buffer, sizeof buffer, status);
            std::fprintf(stderr, "returned %d\n", status);
        },
        ::testing::ExitedWithCode(1),
        "a data file cannot be opened: .*DADES.GONE: missing, and its dictionary .*ddf/GONE.xdf is missing or "
        "unreadable \\(status " + status + "\\)\n"
        "\\[NO ES POT ACCEDIR AL FITXER .*DADES.GONE \\(" + status + "\\)\\]");
    EXPECT_FALSE(testsupport::fileExists(root / "ddf/GONE.xdf"));
    EXPECT_FALSE(dataFileExists(root / "DADES/GONE.dat"));
}

// The ZELDB connection string points at a folder as its host, so connecting fails with status 2.
// Both the reason and the stored message name the host and the database.
TEST_P(DataFileDeathTest, AServerThatCannotBeReachedIsNamed) {
    if (!onServer()) GTEST_SKIP() << "the embedded store has no server";
    const std::string nowhere = "host=" + root.path() + " dbname=nowhere user=zel password=Secret-13";
    env.set("ZELDB", nowhere.c_str());
    const std::string name = root.path() + "DADES\\PropietV";
    EXPECT_EXIT(
        {
            std::atexit(printFailureAtExit);
            uint8_t buffer[20];
            int16_t status = -1;
            openDataFile(505, name, buffer, sizeof buffer, status);
        },
        ::testing::ExitedWithCode(1),
        "PropietV: cannot be opened \\(status 2\\): cannot connect to the database server \\(host .*, "
        "database nowhere\\).*\\[NO ES POT ACCEDIR AL FITXER .*PropietV \\(2\\): cannot connect to the database "
        "server \\(host .*, database nowhere\\).*\\]");
}

// The dictionary is cut to 40 bytes and fails as unreadable; the open ends with code 1, the
// dictionary stays byte for byte as written, and no SHORT.dat appears.
TEST_P(DataFileDeathTest, ShortDictionaryFailsCleanly) {
    std::filesystem::create_directories(root / "DADES");
    std::string dictionary = encodeDictionary(datatest::smallSpec()).substr(0, 40);  // declares more than it holds
    testsupport::writeFile(root / "ddf/SHORT.xdf", dictionary);
    const std::string name = root.path() + "DADES\\SHORT";
    sessionSettings.languageCode = "OCI";
    EXPECT_EXIT(
        {
            std::atexit(printFailureAtExit);
            uint8_t buffer[20];
            int16_t status = -1;
            openDataFile(506, name, buffer, sizeof buffer, status);
        },
        ::testing::ExitedWithCode(1), "ACCEDIR ATH .*DADES.SHORT \\([0-9]+\\)\\]");
    EXPECT_EQ(testsupport::readFile(root / "ddf/SHORT.xdf"), dictionary);
    EXPECT_FALSE(dataFileExists(root / "DADES/SHORT.dat"));
}

// The name has a 260-character folder; the open ends with status 11 and the message keeps the
// whole name rather than a shortened one.
TEST_P(DataFileDeathTest, PathTooLongForTheRecordManagerIsNotCut) {
    testsupport::writeFile(root / "ddf/X.xdf", encodeDictionary(datatest::smallSpec()));
    const std::string name = root.path() + std::string(260, 'd') + "\\X";
    EXPECT_EXIT(
        {
            std::atexit(printFailureAtExit);
            uint8_t buffer[20];
            int16_t status = -1;
            openDataFile(507, name, buffer, sizeof buffer, status);
        },
        ::testing::ExitedWithCode(1), "X: the name is too long for the record manager \\(status 11\\).*AL FITXER .*X \\(11\\)\\]");
}

// A program's own hook gets the whole failure instead of the default; one that
// returns still ends the program, and never with a status that reads as success.
struct FailureToldToAHook {
    // Prints the name, status, message and reason between braces, separated by bars.
    static void tell(const DataFileFailure& f) {
        std::fprintf(stderr, "{%s|%d|%s|%s}\n", f.name.c_str(), f.status, f.message.c_str(), f.reason.c_str());
    }
    // _Exit skips at-exit handlers, so with this hook the hook's own line is the whole output and
    // the exit code is 3.
    static void tellAndEnd(const DataFileFailure& f) {
        tell(f);
        std::_Exit(3);
    }
};

// NOWHERE does not exist, so the open fails and creating from the dictionary fails too. The first
// run shows the hook gets every field; the second shows a hook that returns is followed by the
// default text and exit code 1.
TEST_P(DataFileDeathTest, AProgramsOwnHookIsToldTheWholeFailure) {
    const std::string name = root.path() + "NOWHERE\\X";  // no such folder: neither open nor create
    const auto open = [&] {
        uint8_t buffer[20];
        int16_t status = -1;
        openDataFile(508, name, buffer, sizeof buffer, status);
    };
    EXPECT_EXIT(
        {
            dataHooks.openFailed = FailureToldToAHook::tellAndEnd;
            open();
        },
        ::testing::ExitedWithCode(3),
        "^\\{.*NOWHERE.X\\|[0-9]+\\|NO ES POT ACCEDIR AL FITXER .*NOWHERE.X \\([0-9]+\\)\\|missing, and its "
        "dictionary .*ddf/X.xdf is missing or unreadable \\(status [0-9]+\\)\\}\n$");
    EXPECT_EXIT(
        {
            dataHooks.openFailed = FailureToldToAHook::tell;
            open();
        },
        ::testing::ExitedWithCode(1), "^\\{.*NOWHERE.X\\|.*\\}\n.*a data file cannot be opened: .*NOWHERE.X: ");
}

// ---- Another program holding the file -----------------------------------------

// A child process that opens the file exclusively and keeps it until the parent
// lets it go; finish() returns once the child has ended and the file is free.
struct FileHolder {
    // pid is -1 while there is no child; release is the parent's end of the pipe that lets the
    // child go, or -1.
    pid_t pid = -1;
    int release = -1;

    // The ready pipe carries 'L' from the child when its exclusive open succeeded and 'E' when it
    // failed. The child then blocks on the go pipe until finish writes to it or closes it. start
    // returns true only on 'L'.
    bool start(const std::string& path) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            uint8_t block[128] = {};
            uint8_t owner[1] = {0};
            uint8_t key[256] = {};
            // The zeroed 256-byte key leaves the copied path followed by zero bytes, and its
            // length is passed separately.
            std::memcpy(key, path.data(), path.size());
            uint32_t length = 0;
            int16_t status = btrcall(recman::opOpen, block, owner, &length, key, static_cast<uint8_t>(path.size()),
                                     recman::openExclusive);
            char c = status == 0 ? 'L' : 'E';
            if (write(ready[1], &c, 1) != 1) _exit(3);
            // A read of 0, when the parent closes without writing, also lets the child go on; only
            // a read error exits with 4.
            if (read(go[0], &c, 1) < 0) _exit(4);
            // Closed before the end: on a server the lock of a session that
            // just ended goes only once the server has noticed.
            btrcall(recman::opClose, block, nullptr, &length, nullptr, 0, 0);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        release = go[1];
        char c = 0;
        const bool ok = read(ready[0], &c, 1) == 1 && c == 'L';
        close(ready[0]);
        return ok;
    }
    // Releases the child, waits for it, and is true only when it exited normally with 0.
    bool finish() {
        if (release >= 0) {
            char c = 'R';
            if (write(release, &c, 1) != 1) {}
            close(release);
            release = -1;
        }
        int wstatus = 0;
        if (pid > 0) waitpid(pid, &wstatus, 0);
        pid = -1;
        return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    }
    // Ends the child and frees the file even when a failed assertion leaves the test early.
    ~FileHolder() {
        if (pid > 0) finish();
    }
};

// The open's pauses, taken through the os hooks instead of the clock: the holder
// lets go during the third one, so the open must wait exactly three times.
struct OpenWait {
    // Static, so the lambda below, which captures nothing, can reach them.
    static inline std::vector<int> pauses;
    static inline FileHolder* holder = nullptr;
    static inline bool holderEndedWell = false;
    OpenWait(FileHolder& h) {
        pauses.clear();
        holder = &h;
        holderEndedWell = false;
        // Each pause is recorded instead of slept. At the third pause the holder is ended, so the
        // open's next try finds the file free; the 50-pause limit ends a wait that would never
        // finish.
        os::pauseHooks.pause = [](int ms) {
            pauses.push_back(ms);
            if (pauses.size() == 3) holderEndedWell = holder->finish();
            if (pauses.size() > 50) std::abort();  // never let go: the open would wait for ever
        };
    }
    // Puts the default pause back so later tests really sleep.
    ~OpenWait() { os::pauseHooks = {}; }
};

// The in-memory store is skipped because the forked holder cannot reach it. Three 3000 ms pauses
// show the open retried after each one and succeeded on the fourth try, with no failure message
// kept.
TEST_P(DataFileTest, FileLockedByAnotherProgramIsWaitedOut) {
    if (GetParam() == testsupport::StoreKind::memory) GTEST_SKIP() << "another program cannot reach the in-memory store";
    const std::string path = buildSmallFile();
    FileHolder holder;
    ASSERT_TRUE(holder.start(path));
    OpenWait wait(holder);
    uint8_t buffer[20];
    int16_t status = -1;
    openDataFile(12, root / "SMALL", buffer, sizeof buffer, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(OpenWait::pauses, (std::vector<int>{3000, 3000, 3000}));
    EXPECT_TRUE(OpenWait::holderEndedWell);
    EXPECT_TRUE(dataFileTable.failureMessage.empty());  // no message for a locked open
}

// The program's hook is told, before each pause, the file and the program
// that holds it; when it gives up, the open ends as for a file that cannot be
// opened, with status 85, after the wait's end was told.
struct HeldFileToldToAHook {
    // Counts calls inside the death test's child. The first call returns true, so one pause is
    // taken; the second returns false and gives up. Each call adds pauseMs to waitedMs, which is
    // why the lines read 0 and then 3000.
    static inline int calls = 0;
    static bool wait(HeldFileWait& w) {
        std::fprintf(stderr, "<%s|%s|%d>\n", w.message.c_str(), w.holders.c_str(), w.waitedMs);
        w.waitedMs += w.pauseMs;
        return ++calls < 2;
    }
    static void ended() { std::fputs("ended\n", stderr); }
};

// The expected order is the two wait lines, then "ended", then the failure hook with status 85.
// The holder is named as the test program with a pid or localhost, and the parent's FileHolder
// releases the file afterwards.
TEST_P(DataFileDeathTest, AHeldFileNamesItsHolderAndAWaitGivenUpEndsWithStatus85) {
    if (GetParam() == testsupport::StoreKind::memory) GTEST_SKIP() << "another program cannot reach the in-memory store";
    const std::string path = buildSmallFile();
    FileHolder holder;
    ASSERT_TRUE(holder.start(path));
    EXPECT_EXIT(
        {
            dataHooks.heldFileWait = HeldFileToldToAHook::wait;
            dataHooks.heldFileWaitEnded = HeldFileToldToAHook::ended;
            dataHooks.openFailed = FailureToldToAHook::tellAndEnd;
            uint8_t buffer[20];
            int16_t status = -1;
            openDataFile(12, root / "SMALL", buffer, sizeof buffer, status);
        },
        ::testing::ExitedWithCode(3),
        "^<FITXER BLOQUEJAT: .*SMALL \\(OBERT PER data_tests \\((pid [0-9]+|localhost)\\)\\)\\. ESPEREU UN MOMENT O "
        "PREMEU ESC PER SORTIR\\.\\|data_tests \\((pid [0-9]+|localhost)\\)\\|0>\n"
        "<.*\\|3000>\n"
        "ended\n"
        "\\{.*SMALL\\|85\\|NO ES POT ACCEDIR AL FITXER .*SMALL \\(85\\)\\|held by data_tests \\((pid [0-9]+|localhost)\\), "
        "and the wait for it was given up \\(status 85\\)\\}\n$");
}

// Runs each suite on the embedded, server and in-memory stores.
DATA_TEST_ON_BOTH_STORES(DataFileDeathTest);
DATA_TEST_ON_BOTH_STORES(DataFileTest);

}  // namespace
