// A terminal window made larger while the operator edits a field: the new area
// shows the screen's colour (the form's blue), not the field's highlight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::TmuxSession;

// The colours (foreground/background, -1 the terminal's default) of every cell
// of a tmux capture with colours and trailing blanks (capture-pane -e -N): tmux
// writes SGR sequences only where the colour changes, also across rows.
std::vector<std::vector<std::string>> cellColours(const std::string& screen) {
    std::vector<std::vector<std::string>> rows(1);
    int fg = -1, bg = -1;
    for (size_t i = 0; i < screen.size();) {
        const char c = screen[i];
        if (c == '\x1b') {
            const size_t end = screen.find('m', i);
            if (end == std::string::npos) break;
            std::vector<int> p;
            for (size_t k = i + 2; k <= end;) {
                size_t stop = screen.find_first_of(";m", k);
                p.push_back(std::atoi(screen.substr(k, stop - k).c_str()));
                k = stop + 1;
            }
            for (size_t k = 0; k < p.size(); ++k) {
                const int v = p[k];
                if (v == 0) fg = bg = -1;
                else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) fg = v;
                else if (v == 39) fg = -1;
                else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) bg = v;
                else if (v == 49) bg = -1;
                else if ((v == 38 || v == 48) && k + 2 < p.size()) {
                    (v == 38 ? fg : bg) = 1000 + p[k + 2];
                    k += 2;
                }
            }
            i = end + 1;
            continue;
        }
        if (c == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        rows.back().push_back(std::to_string(fg) + "/" + std::to_string(bg));
        ++i;
        while (i < screen.size() && (static_cast<unsigned char>(screen[i]) & 0xC0) == 0x80) ++i;
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

TEST(GrownWindow, TheNewAreaTakesTheScreensColour) {
    TempDir dir;
    ASSERT_EQ(testsupport::makeDemoInstallation(dir / "inst", 3, 5), 0);
    const std::string session = dir / "session/";
    ASSERT_EQ(std::system(("mkdir -p " + shellQuoted(session)).c_str()), 0);
    testsupport::writeSessionFiles(session, "CAT", "", "[Pantalla]\r\nCol0=15010701000315010007\r\n");
    TmuxSession tmux;
    TmuxSession::Options o = testsupport::moduleOptions(dir / "inst/", session, session);
    // A terminal without back-colour erase: ncurses then writes every blank as a
    // space in its colour, which tmux's capture shows (blanks that an erase
    // coloured come out in the default colours).
    o.term = "screen";
    std::erase_if(o.env, [](const auto& e) { return e.first == "TERM"; });
    ASSERT_TRUE(tmux.start(shellQuoted(testsupport::binDir() + "/RPTREBUT"), o))
        << tmux.error();
    ASSERT_TRUE(tmux.waitFor("Data d'emissió inicial")) << tmux.lastScreen();
    // tmux leaves out blanks of the default colours at the end of a row and the
    // screen; the pane's width tells when the resize has reached it.
    auto capture = [&tmux](size_t width, size_t height) {
        std::string screen, size;
        EXPECT_EQ(tmux.tmux({"capture-pane", "-p", "-e", "-N", "-t", "main"}, &screen), 0);
        tmux.tmux({"display-message", "-p", "-t", "main", "#{pane_width}"}, &size);
        auto rows = cellColours(screen);
        if (std::atoi(size.c_str()) != static_cast<int>(width)) return decltype(rows){};
        rows.resize(std::max(rows.size(), height));
        for (auto& row : rows) row.resize(std::max(row.size(), width), "-1/-1");
        return rows;
    };
    // The screen's own colour: the last row, which only the clearing paints (the
    // terminal's default here).
    const auto before = capture(80, 25);
    ASSERT_EQ(before.size(), 25u);
    const std::string screenColour = before[24][0];
    // The cursor stands in the first field, in the highlight's colour.
    ASSERT_NE(before[5].end(), std::find_if(before[5].begin(), before[5].end(),
                                            [&](const std::string& c) { return c != screenColour; }));

    ASSERT_TRUE(tmux.resize(90, 28));
    // A key typed after the resize shows once the module has taken the new size.
    ASSERT_TRUE(tmux.sendText("1"));
    ASSERT_TRUE(tmux.waitFor("Data d'emissió inicial .......: 1")) << tmux.lastScreen();
    std::vector<std::vector<std::string>> after;
    for (int tries = 0; tries < 100 && after.empty(); ++tries) after = capture(90, 28);
    ASSERT_EQ(after.size(), 28u);
    for (int row = 1; row <= 28; ++row) {
        ASSERT_EQ(after[row - 1].size(), 90u) << row;
        for (int column = row <= 25 ? 81 : 1; column <= 90; ++column)
            EXPECT_EQ(after[row - 1][column - 1], screenColour) << "row " << row << " column " << column;
    }
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.lastScreen();
}

}  // namespace
