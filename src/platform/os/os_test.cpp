/*
 * Tests the os layer against a temporary folder and the real clock. It covers case-matched path
 * mapping, whole-file replacement, process exit codes, the clock override taking precedence over
 * ZEL_FAKE_TODAY, and the pause hooks. The clock-override and pause tests change process-wide
 * state and restore it before they end.
 */
#include "platform/os/os.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "tests/support/test_support.h"

using testsupport::TempDir;

TEST(MapPath, BackslashesBecomeSlashesAndCaseIsMatched) {
    TempDir dir;
    testsupport::writeFile(dir / "dades/propietv.DAT", "x");
    // The Windows-style name uses a backslash and differs in case from the entries on disk in both
    // components.
    const std::string windowsName = dir.path() + "DADES\\PropietV.dat";
    EXPECT_EQ(os::mapPath(windowsName), dir.path() + "dades/propietv.DAT");
    EXPECT_TRUE(os::fileExists(windowsName));
}

TEST(MapPath, MissingComponentsAreKeptAsWritten) {
    TempDir dir;
    testsupport::writeFile(dir / "Dades/a.txt", "x");
    // Dades is found by case, while New exists nowhere, so New and File.dat are kept as written.
    EXPECT_EQ(os::mapPath(dir.path() + "DADES\\New\\File.dat"), dir.path() + "Dades/New/File.dat");
}

TEST(MapPath, ExactNameWins) {
    TempDir dir;
    testsupport::writeFile(dir / "a/X.dat", "1");
    testsupport::writeFile(dir / "a/x.dat", "2");
    // Both spellings exist, and the exact one must be chosen rather than the first
    // case-insensitive match in folder order.
    EXPECT_EQ(os::mapPath(dir.path() + "a\\x.dat"), dir.path() + "a/x.dat");
}

TEST(Files, AtomicWriteReplacesWhole) {
    TempDir dir;
    ASSERT_TRUE(os::writeFileAtomically(dir / "f", "first contents"));
    // The second, shorter write must leave no tail of the first, so the size is 3, not 14.
    ASSERT_TRUE(os::writeFileAtomically(dir / "f", "2nd"));
    std::string s;
    ASSERT_TRUE(os::readWholeFile(dir / "f", s));
    EXPECT_EQ(s, "2nd");
    EXPECT_EQ(os::fileSize(dir / "f"), 3);
    EXPECT_EQ(os::fileSize(dir / "missing"), -1);
}

TEST(Processes, RunAndWaitReportsExitCodeAndMissingProgram) {
    auto r = os::runAndWait("/bin/sh", {"-c", "exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    // An absolute path that does not exist must give started false with a reason, whether the
    // spawn fails or the child exits with 127.
    auto missing = os::runAndWait("/nonexistent/ZELPRINT", {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());
}

// Today by the C library, as a check on localNow that does not go through it.
struct Day {
    int year, month, day;
    bool operator==(const Day&) const = default;
};
Day realToday() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}
Day localToday() {
    const os::LocalDateTime t = os::localNow();
    return {t.year, t.month, t.day};
}
// localNow against the real clock, allowing for midnight passing in between.
::testing::AssertionResult isRealToday() {
    // Reading the C library's day both before and after localNow lets the check pass even if
    // midnight falls between the readings.
    const Day before = realToday(), seen = localToday(), after = realToday();
    if (seen == before || seen == after) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "localNow gave " << seen.year << "-" << seen.month << "-" << seen.day
                                         << ", the real clock " << before.year << "-" << before.month << "-"
                                         << before.day;
}

TEST(Clock, OverrideFixesTodayUntilItIsCleared) {
    testsupport::ScopedEnv env{{"ZEL_FAKE_TODAY", "20240320"}};
    os::LocalDateTime t;
    t.year = 1987;
    t.month = 3;
    t.day = 9;
    t.hour = 7;
    t.minute = 8;
    t.second = 9;
    t.millisecond = 10;
    os::setClockOverride(&t);
    const os::LocalDateTime fixed = os::localNow();
    EXPECT_EQ((Day{fixed.year, fixed.month, fixed.day}), (Day{1987, 3, 9}));  // before ZEL_FAKE_TODAY
    // The time is packed into one number: 7, 8, 9 and 10 give 7*10000000 + 8*100000 + 9*1000 + 10
    // = 70809010.
    EXPECT_EQ(fixed.hour * 10000000 + fixed.minute * 100000 + fixed.second * 1000 + fixed.millisecond, 70809010);
    os::setClockOverride(nullptr);
    // With the override cleared, the environment's fake day is in force.
    EXPECT_EQ(localToday(), (Day{2024, 3, 20}));
    env.set("ZEL_FAKE_TODAY", nullptr);
    EXPECT_TRUE(isRealToday());
}

TEST(Clock, FakeTodayFromTheEnvironment) {
    struct Case {
        const char* value;
        Day day;  // {0, 0, 0}: the real day
    };
    // The valid cases include a leap day and year 1. The rest are impossible dates or not exactly
    // eight digits, and each must leave the real day in place.
    const Case cases[] = {
        {"20240320", {2024, 3, 20}},
        {"19991231", {1999, 12, 31}},
        {"20240229", {2024, 2, 29}},
        {"00010101", {1, 1, 1}},
        {"20230229", {0, 0, 0}},  // no such day
        {"20241301", {0, 0, 0}},
        {"20240400", {0, 0, 0}},
        {"20240431", {0, 0, 0}},
        {"00000000", {0, 0, 0}},
        {"2024032x", {0, 0, 0}},
        {"+2024032", {0, 0, 0}},
        {" 2024032", {0, 0, 0}},
        {"2024032", {0, 0, 0}},
        {"202403201", {0, 0, 0}},
        {"", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv env{{"ZEL_FAKE_TODAY", c.value}};
        if (c.day.year == 0)
            EXPECT_TRUE(isRealToday()) << "'" << c.value << "'";
        else
            EXPECT_EQ(localToday(), c.day) << "'" << c.value << "'";
    }
}

TEST(Pauses, HooksTakeThePlaceOfTheRealPauseAndGenerator) {
    static std::vector<int> pauses;
    pauses.clear();
    os::pauseHooks.pause = [](int ms) { pauses.push_back(ms); };
    os::pauseHooks.random = [] { return 0.25; };
    // Only the hook runs, so this call returns at once.
    os::sleepMs(3600000);  // an hour: the test would time out if this slept
    os::sleepMs(7);
    EXPECT_EQ(os::randomFraction(), 0.25);
    os::pauseHooks = {};
    EXPECT_EQ(pauses, (std::vector<int>{3600000, 7}));
    // After pauseHooks is reset, the real generator must stay within [0, 1).
    for (int i = 0; i < 100; ++i) {
        const double r = os::randomFraction();
        ASSERT_TRUE(r >= 0.0 && r < 1.0) << r;
    }
}
