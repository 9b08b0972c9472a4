// A small window over the form while a long report runs: how many properties of
// the code range have been walked. It opens only once the report has run for a
// moment, so a short report does not make the screen flash, and it is closed with
// the screen under it given back when the report ends. The print file does not
// depend on it.
#pragma once

#include <chrono>

struct ReportProgressState {
    // How long a report runs before the window opens.
    std::chrono::milliseconds openAfter{500};
    long propertiesInRange = 0;
    long propertiesWalked = 0;
    std::chrono::steady_clock::time_point started, lastShown;
    bool following = false;   // between startReportProgress and endReportProgress
    bool windowOpen = false;
};
extern ReportProgressState reportProgress;

// Before the report: counts the properties of the range and follows the run.
void startReportProgress();
// After the report: closes the window if it was opened.
void endReportProgress();
