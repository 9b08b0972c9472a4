// The progress window of a long report.
#include "report/report_progress.h"

#include <string>

#include "console/windows.h"
#include "format/edit_masks.h"
#include "platform/term/console.h"
#include "report/receipts_report.h"
#include "report/report_run.h"
#include "session/language_files.h"

// The one progress state that startReportProgress, the walk hook and endReportProgress share; the
// tests reset it by assigning a fresh ReportProgressState.
ReportProgressState reportProgress;

namespace {

constexpr int16_t windowWidth = 40;  // frame included
// One frame cell and one margin cell on each side: 40 - 4 leaves 36 cells for the count line and
// the bar.
constexpr int16_t barWidth = windowWidth - 4;
// The screen is shown again at most this often; the grid is kept up to date.
constexpr std::chrono::milliseconds showEvery{100};

std::string trimmedNumber(long n) { return std::to_string(n); }

void drawProgress() {
    ReportProgressState& p = reportProgress;
    setColor("+rh");
    // "FINQUES 12 DE 40"
    const std::string count = translateText("FINQUES ") + trimmedNumber(p.propertiesWalked) + translateText(" DE ") +
                              trimmedNumber(p.propertiesInRange);
    std::string line = count.substr(0, barWidth);
    // Padding to the full 36 cells makes a shorter count overwrite any longer text left by an
    // earlier draw.
    line.resize(barWidth, ' ');
    writeInWindow(2, 2, line);
    // A range of zero properties is drawn as if it had one, so the division below never divides by
    // zero. Walked is clamped to the total so the bar never runs past its width.
    const long total = p.propertiesInRange > 0 ? p.propertiesInRange : 1;
    const long done = p.propertiesWalked < total ? p.propertiesWalked : total;
    // Integer division rounds down, so the bar is full only once every property has been walked;
    // for example, 35 of 36 gives 35 cells.
    const int filled = static_cast<int>(done * barWidth / total);
    // Full and light shade blocks of code page 850.
    writeInWindow(3, 2, std::string(filled, '\xDB') + std::string(barWidth - filled, '\xB0'));
    setColor("-");
}

void openProgressWindow() {
    ReportProgressState& p = reportProgress;
    // Centres the five-row window (top to top + 4) on the screen. On 80x25 this gives top 25/2 - 2
    // = 10 and left (80 - 40)/2 + 1 = 21.
    const int16_t top = static_cast<int16_t>(screenHeight() / 2 - 2);
    const int16_t left = static_cast<int16_t>((screenWidth() - windowWidth) / 2 + 1);
    // On a screen too small for the window, nothing is pushed and windowOpen stays false.
    // notePropertyWalked then tries again on each later property and never draws.
    if (top < 1 || left < 1) return;
    setColor("+rh");
    pushWindow(top, left, static_cast<int16_t>(top + 4), static_cast<int16_t>(left + windowWidth - 1));
    drawFrame(1);
    // "PREPARANT LA RELACIÓ"
    const std::string title = translateText("PREPARANT LA RELACI\xE0");
    writeInWindow(1, 2, title.substr(0, barWidth));
    setColor("-");
    // Set only after the push, so endReportProgress pops only a window that exists.
    p.windowOpen = true;
}

// The per-property hook. It counts first. Before openAfter has passed since the start it does
// nothing; the first call after that opens the window and draws at once; after that it redraws at
// most once per showEvery.
void notePropertyWalked() {
    ReportProgressState& p = reportProgress;
    ++p.propertiesWalked;
    const auto now = std::chrono::steady_clock::now();
    if (!p.windowOpen) {
        if (now - p.started < p.openAfter) return;
        openProgressWindow();
        if (!p.windowOpen) return;
    } else if (now - p.lastShown < showEvery) {
        return;
    }
    drawProgress();
    term::present();
    // lastShown moves only when something was drawn, so skipped calls do not push the next redraw
    // further away.
    p.lastShown = now;
}

}  // namespace

void startReportProgress() {
    ReportProgressState& p = reportProgress;
    // Walks the properties file, so the data files must be open and the parameters packed before
    // this call. It leaves the property buffer on the last property read.
    p.propertiesInRange = countPropertiesInRange();
    p.propertiesWalked = 0;
    p.started = std::chrono::steady_clock::now();
    p.windowOpen = false;
    p.following = true;
    // From here on, the report walk calls notePropertyWalked once per property.
    reportHooks.propertyWalked = notePropertyWalked;
}

void endReportProgress() {
    ReportProgressState& p = reportProgress;
    // Without a matching start, or on a second end, this returns at once and changes nothing.
    if (!p.following) return;
    reportHooks.propertyWalked = nullptr;
    p.following = false;
    if (p.windowOpen) {
        // Gives back the screen under the window before the console is presented again.
        popWindow();
        p.windowOpen = false;
        term::present();
    }
}
