/*
 * Exercises the console through its in-memory back end: writing, wrapping and clipping text,
 * scrolling rectangles, scripted input and how a resized grid is coloured. It also round-trips
 * text through code page 850 and checks that the Insert toggle is stored in its state file, or
 * kept in memory when that file cannot be written.
 */
#include "platform/term/console.h"

#include <gtest/gtest.h>

#include "platform/term/code_page.h"
#include "tests/support/test_support.h"

// Each grid test opens a fresh 10 by 4 memory console and closes it afterwards, so no grid or
// queued input carries over to the next test.
class ConsoleGrid : public ::testing::Test {
protected:
    void SetUp() override { term::openMemory(10, 4); }
    void TearDown() override { term::close(); }
};

TEST_F(ConsoleGrid, WriteTextWrapsAndStopsAtTheLastCell) {
    // From column 8, "abc" fills columns 8 to 10, "de" wraps to row 2 and the cursor stops at row
    // 2, column 3.
    term::setCursorPosition(1, 8);
    term::setTextAttribute(0x1E);
    term::writeText("abcde");
    EXPECT_EQ(term::rowText(1), "       abc");
    EXPECT_EQ(term::rowText(2), "de        ");
    EXPECT_EQ(term::readCell(2, 1).attr, 0x1E);
    EXPECT_EQ(term::cursorRow(), 2);
    EXPECT_EQ(term::cursorColumn(), 3);
    // From column 9, "xy" fills the last two cells and "z" has no cell left, so it is dropped.
    term::setCursorPosition(4, 9);
    term::writeText("xyz");
    EXPECT_EQ(term::rowText(4), "        xy");
}

TEST_F(ConsoleGrid, ScrollRectangleUpDownAndClipped) {
    for (int r = 1; r <= 4; ++r) {
        term::setCursorPosition(r, 1);
        term::writeText(std::string(10, static_cast<char>('0' + r)));
    }
    // Rows 1 to 3, columns 2 and 3, move up one row, so row 3's uncovered cells become blanks in
    // 0x70.
    term::scrollRectangle(1, 2, 3, 3, 1, 0x70);
    EXPECT_EQ(term::screenText(), "1221111111\n2332222222\n3  3333333\n4444444444");
    EXPECT_EQ(term::readCell(3, 2).attr, 0x70);
    // Clipped to rows 2 to 4 and all 10 columns, the rectangle moves down one row: row 2 is
    // blanked and the old row 4 falls off.
    term::scrollRectangle(2, 1, 9, 99, -1, 0x07);
    EXPECT_EQ(term::screenText(), "1221111111\n          \n2332222222\n3  3333333");
}

TEST_F(ConsoleGrid, ScriptedInputAndAttributes) {
    term::queueText("ab");
    term::queueInput(term::mouseRelease(2, 5, 1));
    term::InputEvent e;
    ASSERT_TRUE(term::readInput(e, 0));
    EXPECT_EQ(e.character, 'a');
    ASSERT_TRUE(term::readInput(e, 0));
    // This read takes the queued 'b', which is not checked.
    ASSERT_TRUE(term::readInput(e, 0));
    EXPECT_EQ(e.kind, term::InputEvent::Kind::mouseRelease);
    EXPECT_EQ(e.column, 5);
    EXPECT_FALSE(term::readInput(e, 0));
    term::setTextAttribute(0x4F);
    term::writeCell(1, 1, {'Q', 0x4F});
    // "4F" is the written cell; the untouched second cell keeps the default 07.
    EXPECT_EQ(term::rowAttributes(1).substr(0, 4), "4F07");
}

// A window made larger shows the screen's own colour in the new area, not the
// colour last written (a field's highlight while the operator edits it).
TEST_F(ConsoleGrid, AGrownWindowTakesTheScreensColour) {
    term::setTextAttribute(0x1E);
    term::clearScreen();
    term::setTextAttribute(0x70);
    term::writeText("field");
    term::resizeMemory(12, 5);
    // Columns 6 to 10 kept their 1E from clearScreen, and the two new columns take 1E as well, not
    // the 0x70 last written.
    EXPECT_EQ(term::rowAttributes(1), "7070707070" "1E1E1E1E1E1E1E");
    EXPECT_EQ(term::rowAttributes(5), "1E1E1E1E1E1E1E1E1E1E1E1E");
}

TEST(CodePage, RoundTripOfAccentsAndBoxCharacters) {
    const std::string utf8 = "Àà çÇ ═║╔ ►◄ ñ €";
    std::string bytes = term::utf8ToCp850(utf8);
    // The euro sign has no code page 850 byte and is dropped.
    EXPECT_EQ(bytes.size(), 15u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xB7);
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 0x10);
    EXPECT_EQ(term::cp850ToUtf8(bytes), "Àà çÇ ═║╔ ►◄ ñ ");
    EXPECT_EQ(testsupport::cp850("PÀGINA"), std::string("P\xB7GINA"));
}

TEST(KeyboardState, InsertToggleCarriesOverThroughItsFile) {
    testsupport::TempDir dir;
    term::setStateFolder(dir.path());
    EXPECT_FALSE(term::insertToggle());
    term::setInsertToggle(true);
    EXPECT_TRUE(term::insertToggle());
    EXPECT_TRUE(testsupport::fileExists(dir / "KbdState.tmp"));
    term::setInsertToggle(false);
    EXPECT_FALSE(term::insertToggle());
    term::setStateFolder("");
}

TEST(KeyboardState, InsertToggleHoldsInMemoryWhereItsFileCannotBeWritten) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string folder;
    } cases[] = {
        {"missing folder", dir / "absent/"},
        {"a file, not a folder", dir / "plain/"},
    };
    // Making "plain" a file means the second case's folder cannot hold KbdState.tmp.
    testsupport::writeFile(dir / "plain", "x");
    for (const Case& c : cases) {
        term::setStateFolder(c.folder);
        EXPECT_FALSE(term::insertToggle()) << c.name;
        term::setInsertToggle(true);
        EXPECT_TRUE(term::insertToggle()) << c.name;
        EXPECT_TRUE(term::insertToggle()) << c.name;  // not for one keystroke only
        term::setInsertToggle(false);
        EXPECT_FALSE(term::insertToggle()) << c.name;
    }
    // A folder that takes the file again: its file counts from then on.
    term::setStateFolder(dir.path());
    // The memory value is false here, so reading true shows that the file's content wins once the
    // folder can hold it again.
    testsupport::writeFile(dir / "KbdState.tmp", "1\r\n");
    EXPECT_TRUE(term::insertToggle());
    term::setStateFolder("");
}
