#include "console/form_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/field_editor.h"
#include "console/windows.h"
#include "session/form_file.h"
#include "session/session_settings.h"
#include "format/dates.h"
#include "format/text_utils.h"
#include "platform/os/os.h"
#include "platform/term/console.h"
#include "console/form_test_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace formtest;
using term::InputEvent;
using testsupport::cp850;

TEST_F(FormDriverTest, EscapeGoesBackToTheFirstFieldAndThereLeaves) {
    // Field 2 is only shown: Enter on field 1 goes on to field 3.
    const int16_t key = run(3, Script() << "abc" << enter << "12" << enter << esc << "Z" << esc);
    EXPECT_EQ(key, keycode::esc);
    EXPECT_EQ(term::pendingInputCount(), 0u);
    // "Z" was typed on field 1 after the Esc on field 4, and dropped by the last Esc.
    EXPECT_EQ(value(3, 1), "abc  ");
    EXPECT_EQ(value(3, 2), "FIXED");
    EXPECT_EQ(value(3, 3), "12    ");
    EXPECT_EQ(term::rowText(2).substr(1, 10), "Nom: abc  ");
}

TEST_F(FormDriverTest, EnterOnTheLastFieldLeavesAndDownThereStays) {
    const int16_t key = run(3, Script() << down << down << down << "q" << enter);
    EXPECT_EQ(key, keycode::enter);
    EXPECT_EQ(term::pendingInputCount(), 0u);
    EXPECT_EQ(value(3, 4), "q       ");
}

TEST_F(FormDriverTest, UpOnTheFirstFieldStaysOnAPanelAndEndsALinkedOne) {
    // Panel 5 runs panel 4 linked from its last field; Up on panel 4's first field
    // comes back with Esc and panel 5 stays on its field; Esc there leaves.
    const int16_t key = run(5, Script() << up << "a" << enter << "L" << up << "b" << esc);
    EXPECT_EQ(key, keycode::esc);
    EXPECT_EQ(term::pendingInputCount(), 0u);
    EXPECT_EQ(value(5, 1), "a   ");  // edited again after the linked panel; Esc dropped the "b"
    EXPECT_EQ(value(4, 1), "L   ");
    EXPECT_EQ(windowState.windowDepth, 0);
    EXPECT_FALSE(testsupport::fileExists(dir / "WinPush.tmp"));
}

TEST_F(FormDriverTest, LeavingALinkedPanelWithEnterLeavesTheCallerToo) {
    const int16_t key = run(5, Script() << "a" << enter << "L" << enter);
    EXPECT_EQ(key, keycode::enter);
    EXPECT_EQ(term::pendingInputCount(), 0u);
}

TEST_F(FormDriverTest, ChainIsEnteredAgainAtThePanelLeftWithAPageKey) {
    // Panel 4 continues panel 5: with resumePanel 4, panel 5 runs it at once.
    formDriver.resumePanel = 4;
    EXPECT_EQ(run(5, Script() << "L" << enter), keycode::enter);
    EXPECT_EQ(value(4, 1), "L   ");
    EXPECT_EQ(value(5, 1), "    ");
    EXPECT_EQ(term::pendingInputCount(), 0u);
    // A panel that is not on the chain is forgotten and the fields are edited as usual.
    formDriver.resumePanel = 7;
    EXPECT_EQ(run(5, Script() << "x" << esc), keycode::esc);
    EXPECT_EQ(formDriver.resumePanel, 0);
    EXPECT_EQ(value(4, 1), "L   ");
}

TEST_F(FormDriverTest, PageKeysGoToTheEndsAndLeaveOnlyWhenAllowed) {
    EXPECT_EQ(run(3, Script() << pgDn << "w" << pgUp << "v" << enter << "1" << pgDn << pgDn << esc << esc),
              keycode::esc);
    EXPECT_EQ(value(3, 4), "w       ");
    EXPECT_EQ(value(3, 1), "v    ");
    EXPECT_EQ(formDriver.resumePanel, 0);

    // With leaveAtBottom, PgDn on the last field leaves and notes the panel.
    EXPECT_EQ(run(3, Script() << pgDn << pgDn, 0, 0, 1), keycode::pgDn);
    EXPECT_EQ(formDriver.resumePanel, 3);
    EXPECT_EQ(run(3, Script() << pgUp, 0, 1, 0), keycode::pgUp);
    EXPECT_EQ(formDriver.resumePanel, 3);
}

TEST_F(FormDriverTest, FieldThatStartsBlankShowsItsValueAndKeepsItWhenLeftBlank) {
    formTables.formFields[3][4].value = "KEEPME  ";
    drawPanel(3);
    EXPECT_EQ(term::rowText(5).substr(1, 13), "Blk: KEEPME  ");
    EXPECT_EQ(run(3, Script() << pgDn << enter), keycode::enter);
    EXPECT_EQ(value(3, 4), "KEEPME  ");
    EXPECT_EQ(term::rowText(5).substr(1, 13), "Blk: KEEPME  ");
}

TEST_F(FormDriverTest, HelpKeyDropsWhatWasTypedAndEditsTheStoredValue) {
    formTables.formFields[3][1].value = "old  ";
    EXPECT_EQ(run(3, Script() << "new" << f1 << esc), keycode::esc);
    EXPECT_EQ(value(3, 1), "old  ");
    EXPECT_EQ(term::pendingInputCount(), 0u);
    // F4 on a field without a list does the same.
    EXPECT_EQ(run(3, Script() << "new" << f4 << esc), keycode::esc);
    EXPECT_EQ(value(3, 1), "old  ");
    EXPECT_EQ(term::pendingInputCount(), 0u);
    // So does leaving a list without a pick (the console's Esc once the script ends).
    formTables.lookupCount = 1;
    formTables.lookupLists.assign(2, LookupList{});
    formTables.lookupLists[1] = LookupList{0, 0, 5, 20, 12, 60, 0, "LLISTA", 0};
    formTables.formFields[3][1].lookupList = 1;
    EXPECT_EQ(run(3, Script() << "new" << f4), keycode::esc);
    EXPECT_EQ(value(3, 1), "old  ");
    EXPECT_EQ(windowState.windowDepth, 0);
}

TEST_F(FormDriverTest, RejectedEntryBeepsAndIsEditedAgainWithTheRejectedText) {
    // "1x" is not a number; the field is edited again holding "1x", and Delete
    // on the "x" fixes it.
    EXPECT_EQ(run(3, Script() << enter << "1x" << enter << K(keycode::right) << K(keycode::del) << enter << esc
                              << esc),
              keycode::esc);
    EXPECT_EQ(term::beepCount(), 1);
    EXPECT_EQ(value(3, 3), "1     ");
}

TEST_F(FormDriverTest, PanelOfShownFieldsReturnsTheKeyItWasGiven) {
    EXPECT_EQ(run(6, Script(), 77), 77);
    EXPECT_EQ(term::rowText(2).substr(1, 3), "A: ");
    EXPECT_EQ(term::rowText(3).substr(1, 3), "B: ");
}

TEST_F(FormDriverTest, MouseClickOnALabelSelectsItsField) {
    // Window (5,5)-(15,70): field 3's label starts at console row 9, column 8.
    EXPECT_EQ(run(7, Script() << term::mouseRelease(9, 8) << "t" << enter), keycode::enter);
    EXPECT_EQ(value(7, 3), "t   ");
    EXPECT_EQ(value(7, 1), "    ");
    // A click on the shown-only field or outside every field keeps the current one.
    formTables.formFields[7][3].value = "    ";
    EXPECT_EQ(run(7, Script() << term::mouseRelease(8, 8) << term::mouseRelease(20, 8) << "f" << enter << esc
                              << esc),
              keycode::esc);
    EXPECT_EQ(value(7, 1), "f   ");
    EXPECT_EQ(value(7, 3), "    ");
}

TEST_F(FormDriverTest, ExitKeysOfTheCallerAreIntactAfterAPanel) {
    setExitKeys("ea", "1b,0d");
    const ExitKeyTable before = exitKeyTable;
    run(3, Script() << "a" << enter << esc << esc);
    EXPECT_EQ(exitKeyTable.keys, before.keys);
    EXPECT_EQ(exitKeyTable.results, before.results);
    EXPECT_EQ(exitKeyTable.saveDepth, 0);
    EXPECT_EQ(keyboardState.maskChar, 0);
}

TEST_F(FormDriverTest, HiddenFieldIsNeverShownAndKeepsItsValueWhenLeftBlank) {
    formTables.formFields[8][1].value = "secret";
    drawPanel(8);
    EXPECT_EQ(term::rowText(2).substr(1, 12), "Clau:       ");
    EXPECT_EQ(run(8, Script() << enter << esc << esc), keycode::esc);
    EXPECT_EQ(value(8, 1), "secret");
    EXPECT_EQ(run(8, Script() << "pw" << enter << esc << esc), keycode::esc);
    EXPECT_EQ(value(8, 1), "pw    ");
    EXPECT_EQ(term::rowText(2).find("pw"), std::string::npos);
}

// ---- drawPanel, showFieldValue, acceptFieldValue --------------------------------

TEST_F(FormDriverTest, TitleIsCentredOnColumn41WithHalvesToEven) {
    struct Case {
        const char* title;
        int column;
    } cases[] = {
        {" Rebuts ", 37},   // 8 / 2 = 4
        {" Rebut ", 37},    // 3.5 -> 4
        {" Rebu ", 38},     // 3
        {" Reb ", 39},      // 2.5 -> 2
        {"", 41},
    };
    for (const Case& c : cases) {
        term::clearScreen();
        sessionSettings.menuTitle = c.title;
        drawPanel(3);
        const std::string row = term::rowText(1);
        EXPECT_EQ(row.find_first_not_of(' '), std::string(c.title).empty() ? std::string::npos
                                                                           : static_cast<std::size_t>(c.column))
            << c.title;
    }
    // Title in slot 2 (0 on 3), labels in slot 1 (7 on 1), values in slot 0 (15 on 1).
    term::clearScreen();
    sessionSettings.menuTitle = " Rebuts ";
    formTables.formFields[3][1].value = "abcde";
    drawPanel(3);
    EXPECT_EQ(term::rowAttributes(1).substr(2 * 37, 2), "30");
    EXPECT_EQ(term::rowAttributes(2).substr(2 * 1, 2), "17");
    EXPECT_EQ(term::rowAttributes(2).substr(2 * 6, 2), "1F");
}

TEST_F(FormDriverTest, ShowFieldValueByKind) {
    struct Case {
        int panel, field;
        std::string stored;
        std::string expected;  // on the field's row from the value's column
    } cases[] = {
        {1, 1, "150324    ", "15/3/2024 "},    // a date in display form
        {8, 3, "S", cp850("Sí ")},             // choice: display text padded to width + clear width
        {8, 3, "X", "   "},                    // no entry matches: nothing written
        {3, 1, "xy   ", "xy   "},
        {8, 2, "abcdefghijkl", "abcd"},        // first of three lines (last case: see below)
    };
    for (const Case& c : cases) {
        term::clearScreen();
        windowState = WindowState{};
        FormField& f = formTables.formFields[c.panel][c.field];
        f.value = c.stored;
        showFieldValue(static_cast<int16_t>(c.panel), static_cast<int16_t>(c.field));
        const int column = f.labelColumn + static_cast<int>(f.label.size());
        EXPECT_EQ(term::rowText(f.row).substr(column - 1, c.expected.size()), c.expected)
            << c.panel << "/" << c.field;
    }
    // A multi-line value continues on the next rows at the same column.
    EXPECT_EQ(term::rowText(5).substr(7, 4), "efgh");
    EXPECT_EQ(term::rowText(6).substr(7, 4), "ijkl");
}

TEST_F(FormDriverTest, AcceptFieldValueByType) {
    struct Case {
        int panel, field;
        std::string text;
        int16_t result;
        std::string stored;
    } cases[] = {
        {1, 1, "          ", 0, "150324    "},     // blank date: the session date
        {1, 1, "1/3/24", 0, "1/3/24    "},
        {1, 1, "31/02/2024", 1, ""},               // impossible date
        {1, 1, "ab", 1, ""},
        {1, 3, "12", 0, "12 "},
        {1, 3, "1a", 1, ""},                       // not a number
        {1, 3, "-1", 1, ""},                       // no sign in an empty mask
        {3, 1, "anything at all", 0, "anyth"},     // text is cut to the width
        {3, 1, "a", 0, "a    "},
        {3, 9, "a", 1, ""},                        // no such field
        {0, 1, "a", 1, ""},                        // no such panel
    };
    for (const Case& c : cases) {
        if (c.field <= 4 && c.panel >= 1) formTables.formFields[c.panel][c.field].value = "#";
        EXPECT_EQ(acceptFieldValue(static_cast<int16_t>(c.panel), c.text, static_cast<int16_t>(c.field)), c.result)
            << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value(c.panel, c.field), c.stored) << c.text;
        } else if (c.field <= 4 && c.panel >= 1) {
            EXPECT_EQ(value(c.panel, c.field), "#") << c.text;
        }
    }
}

// ---- The module's hooks ----------------------------------------------------------

// A check that refuses the first time: the panel is edited again from its first
// field, and the second try leaves it.
struct RefuseOnce {
    static inline int calls = 0;
    static int16_t check(int16_t panel, int16_t key) {
        ++calls;
        return calls == 1 && panel == 3 && key == keycode::enter ? 1 : 0;
    }
};

TEST_F(FormDriverTest, APanelIsLeftAsTheModulesCheckSays) {
    // Without a check every panel is left at once.
    EXPECT_EQ(run(3, Script() << pgDn << "a" << enter), keycode::enter);
    EXPECT_EQ(value(3, 4), "a       ");
    RefuseOnce::calls = 0;
    formHooks.checkPanel = RefuseOnce::check;
    EXPECT_EQ(run(3, Script() << pgDn << "b" << enter << "c" << pgDn << enter), keycode::enter);
    EXPECT_EQ(RefuseOnce::calls, 2);
    EXPECT_EQ(value(3, 1), "c    ");  // the refused panel started again on its first field
    EXPECT_EQ(value(3, 4), "b       ");
}

TEST_F(FormDriverTest, WithoutLookupHooksAListGivesNothing) {
    EXPECT_EQ(lookupLine(1), "");
    lookupPick(1, 3, 1);
    EXPECT_EQ(value(3, 1), "     ");
    std::string start = "x", limit = "y";
    EXPECT_EQ(lookupStartKey(1, start, limit), 0);
    EXPECT_EQ(start, "");
    EXPECT_EQ(limit, "");
}

}  // namespace
