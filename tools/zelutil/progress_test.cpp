// The text of the progress line; whether it is drawn at all is tested end to end
// (tests/e2e/progress_test.cpp), on a terminal and redirected.
#include "tools/zelutil/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(ProgressText, CountRateShareAndTimeLeft) {
    ProgressLine withTotal;
    withTotal.label = "zelutil save";
    withTotal.unit = "records";
    withTotal.total = 1000000;
    ProgressLine withoutTotal = withTotal;
    withoutTotal.total = 0;
    withoutTotal.label = "zelutil load";

    struct Case {
        const ProgressLine* line;
        long long done;
        double fraction, seconds;
        std::size_t width;
        std::string text;
    };
    const Case cases[] = {
        {&withTotal, 0, -1, 0, 0, "zelutil save: 0 of 1,000,000 records, 0%"},
        // Too early for a rate or a time.
        {&withTotal, 1500, -1, 0.2, 0, "zelutil save: 1,500 of 1,000,000 records, 0%"},
        {&withTotal, 250000, -1, 10, 0, "zelutil save: 250,000 of 1,000,000 records, 25,000/s, 25%, 0:30 left"},
        {&withTotal, 100000, -1, 400, 0, "zelutil save: 100,000 of 1,000,000 records, 250/s, 10%, 1:00:00 left"},
        {&withTotal, 1000000, -1, 40, 0, "zelutil save: 1,000,000 of 1,000,000 records, 25,000/s, 100%"},
        // The share from the caller (bytes of the file read).
        {&withoutTotal, 30000, 0.75, 3, 0, "zelutil load: 30,000 records, 10,000/s, 75%, 0:01 left"},
        {&withoutTotal, 30000, -1, 3, 0, "zelutil load: 30,000 records, 10,000/s"},
        // Cut to the terminal's width.
        {&withoutTotal, 30000, -1, 3, 20, "zelutil load: 30,000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressText(*c.line, c.done, c.fraction, c.seconds, c.width), c.text) << c.text;
}

TEST(ProgressLine, SilentWhenStandardErrorIsAFile) {
    testsupport::TempDir dir;
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    ProgressLine line;
    startProgress(line, "zelutil test", "records", 10);
    const bool onTerminal = line.onTerminal;
    for (int i = 1; i <= 10; ++i) showProgress(line, i);
    const bool drawn = line.drawn;
    endProgress(line);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_FALSE(onTerminal);
    EXPECT_FALSE(drawn);
    EXPECT_EQ(testsupport::readFile(dir / "err"), "");
}

}  // namespace
