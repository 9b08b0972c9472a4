// Progress of long work on standard error, while standard error is a terminal:
// the records done, the rate and, when the share of the work done is known, the
// time left. At most five updates a second, all on one line that is cleared at the
// end, so what the command prints afterwards stands alone. Nothing at all is
// written when standard error is a file or a pipe.
//
//     ProgressLine progress;
//     startProgress(progress, "zelutil load", "records", 0);
//     for (...) showProgress(progress, done, bytesRead / double(fileSize));
//     endProgress(progress);
#pragma once

#include <chrono>
#include <string>

struct ProgressLine {
    bool onTerminal = false;
    std::string label;    // "zelutil load"
    std::string unit;     // "records"
    long long total = 0;  // records expected; 0 when unknown
    std::chrono::steady_clock::time_point started, lastDrawn;
    bool drawn = false;   // a line stands on the terminal
};

// The shortest time between two updates.
constexpr std::chrono::milliseconds progressInterval{200};

// `total` gives the share done as done / total; 0 leaves it to showProgress.
void startProgress(ProgressLine& line, std::string label, std::string unit, long long total);
// `fraction` (0..1) is the share of the work done when there is no total; a
// negative one is unknown. The first call draws at once, later ones when the
// interval has passed.
void showProgress(ProgressLine& line, long long done, double fraction = -1);
// Clears the line.
void endProgress(ProgressLine& line);

// The text of one update (without the terminal's control sequences), cut to
// `width` characters.
std::string progressText(const ProgressLine& line, long long done, double fraction, double seconds,
                         std::size_t width);
