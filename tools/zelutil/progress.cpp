// The progress line of zelutil's long commands.
#include "tools/zelutil/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

std::size_t terminalWidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// 1234567 as "1,234,567".
std::string grouped(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), 1, ',');
    return (n < 0 ? "-" : "") + digits;
}

std::string duration(double seconds) {
    const long long s = std::llround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

void startProgress(ProgressLine& line, std::string label, std::string unit, long long total) {
    line = ProgressLine{};
    line.onTerminal = ::isatty(STDERR_FILENO) == 1;
    line.label = std::move(label);
    line.unit = std::move(unit);
    line.total = total;
    line.started = std::chrono::steady_clock::now();
}

std::string progressText(const ProgressLine& line, long long done, double fraction, double seconds,
                         std::size_t width) {
    if (line.total > 0) fraction = static_cast<double>(done) / static_cast<double>(line.total);
    std::string text = line.label + ": " + grouped(done);
    if (line.total > 0) text += " of " + grouped(line.total);
    text += " " + line.unit;
    if (seconds >= 0.5 && done > 0) text += ", " + grouped(std::llround(done / seconds)) + "/s";
    if (fraction >= 0 && fraction <= 1) {
        text += ", " + std::to_string(static_cast<int>(fraction * 100)) + "%";
        // The first moments say too little about the rate to promise a time.
        if (seconds >= 1 && fraction > 0.001 && fraction < 1) text += ", " + duration(seconds * (1 - fraction) / fraction) + " left";
    }
    if (width > 0 && text.size() > width) text.resize(width);
    return text;
}

void showProgress(ProgressLine& line, long long done, double fraction) {
    if (!line.onTerminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (line.drawn && now - line.lastDrawn < progressInterval) return;
    line.lastDrawn = now;
    line.drawn = true;
    const double seconds = std::chrono::duration<double>(now - line.started).count();
    // One column short of the width, so the cursor never wraps to the next row.
    const std::string text = progressText(line, done, fraction, seconds, terminalWidth() - 1);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
}

void endProgress(ProgressLine& line) {
    if (line.drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    line.drawn = false;
}
