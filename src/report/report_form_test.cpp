#include "report/report_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/form_test_fixture.h"
#include "data/data_build.h"
#include "data/record_layouts.h"
#include "report/receipts_report.h"

namespace {

using namespace formtest;
using testsupport::cp850;

// The form driver on the module's two panels, with the report's hooks.
class ReportFormTest : public FormDriverTest {
protected:
    void SetUp() override {
        FormDriverTest::SetUp();
        reportParameters = ReportParameters{};
        fillReportFormHooks();
    }
};

// ---- The module's panel check ---------------------------------------------------

TEST_F(ReportFormTest, ValidRangesAskForConfirmationAndOnlySLetsTheFormEnd) {
    // Field 1: an impossible date is refused with a beep, then corrected.
    const int16_t key = run(1, Script() << "31/02/2024" << tab << clear << "1/2/24" << tab << "15/3/24" << tab
                                        << "5" << tab << "20" << enter
                                        // Confirmation: "N" sends the operator back to field 1; PgDn
                                        // and Enter leave the panel again from the last field ...
                                        << "N" << enter << pgDn << enter
                                        // ... and the answer "Sí" (Enter on the first choice) ends the form.
                                        << enter);
    EXPECT_EQ(key, keycode::enter);
    EXPECT_EQ(term::pendingInputCount(), 0u);
    EXPECT_EQ(term::beepCount(), 1);
    EXPECT_EQ(value(1, 1), "1/2/24    ");
    EXPECT_EQ(value(1, 2), "15/3/24   ");
    EXPECT_EQ(value(2, 1), "S");
    EXPECT_EQ(reportParameters.firstDateKey, packDigits("20240201"));
    EXPECT_EQ(reportParameters.lastDateKey, packDigits("20240315"));
    EXPECT_EQ(reportParameters.firstPropertyKey, packDigits("0005"));
    EXPECT_EQ(reportParameters.lastPropertyKey, packDigits("0020"));
    EXPECT_EQ(windowState.windowDepth, 0);
}

TEST_F(ReportFormTest, EnterMovesFieldByFieldAndLeavesPanelOneAfterTheLast) {
    // Enter, Enter from the first field reaches the third field: no confirmation yet.
    Script enterTwice;
    enterTwice << "1/2/24" << enter << enter << "7";
    term::queueInput(enterTwice.events);
    int16_t panel = 1, key = 0;
    runForm(panel, 0, 0, key);  // the console's Esc once the script ends: back to field 1, then out
    EXPECT_EQ(key, keycode::esc);
    EXPECT_EQ(value(1, 1), "1/2/24    ");
    EXPECT_EQ(value(1, 2), "150324    ");  // left blank: the session date
    EXPECT_EQ(value(2, 1), " ");             // the confirmation never ran

    // Enter after each of the four fields: the confirmation follows the last one.
    EXPECT_EQ(run(1, Script() << "1/2/24" << enter << "15/3/24" << enter << "5" << enter << "20" << enter << enter),
              keycode::enter);
    EXPECT_EQ(value(1, 3), "5  ");
    EXPECT_EQ(value(1, 4), "20 ");
    EXPECT_EQ(value(2, 1), "S");
    EXPECT_EQ(term::pendingInputCount(), 0u);

    // End inside a field is the editor's: the cursor after the last character.
    formTables.formFields[1][3].value = "1  ";
    formTables.formFields[1][3].flags = 0;
    EXPECT_EQ(run(1, Script() << pgDn << up << K(keycode::end) << "3" << enter << enter << enter), keycode::enter);
    EXPECT_EQ(value(1, 3), "13 ");

    // With End in the list, as the form once had it, Enter on field 1 accepted the form.
    formTables.formPanels[1].exitKeys = endKeys;
    EXPECT_EQ(run(1, Script() << "1/2/24" << enter << enter), keycode::end);
}

TEST_F(ReportFormTest, RefusedCheckNeverLetsAPanelWithoutEditableFieldsThrough) {
    for (int n = 1; n <= 4; ++n) {
        formTables.formFields[1][n].flags = 4;
        formTables.formFields[1][n].value = n <= 2 ? "1/3/24    " : "1  ";
    }
    struct Case {
        const char* name;
        Script answer;
        int16_t key;
    } cases[] = {
        {"No", Script() << K(keycode::right) << enter, keycode::esc},
        {"Esc on the confirmation", Script() << esc, keycode::esc},
        {"Yes", Script() << enter, keycode::enter},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(1, c.answer, keycode::enter), c.key) << c.name;
        EXPECT_EQ(term::pendingInputCount(), 0u) << c.name;
        EXPECT_EQ(windowState.windowDepth, 0) << c.name;
    }
    // Crossed ranges are refused without a question, and the panel is cancelled too.
    formTables.formFields[1][3].value = "9  ";
    EXPECT_EQ(run(1, Script(), keycode::enter), keycode::esc);
}

TEST_F(ReportFormTest, CrossedRangesPutTheCursorBackOnFieldOneWithoutABeep) {
    struct Case {
        const char *firstDate, *lastDate, *firstCode, *lastCode;
    } cases[] = {
        {"15/3/24", "1/3/24", "1", "9"},   // dates crossed
        {"1/3/24", "15/3/24", "9", "1"},   // codes crossed
        {"1/3/24", "15/3/24", "10", "9"},  // compared as numbers, not as texts
    };
    for (const Case& c : cases) {
        for (int n = 1; n <= 4; ++n) formTables.formFields[1][n].value.assign(formTables.formFields[1][n].width, ' ');
        formTables.formFields[2][1].value = "Q";  // the confirmation would blank it
        // After the failed check the cursor is on field 1: "2/3/24" goes there.
        const int16_t key = run(1, Script() << c.firstDate << tab << c.lastDate << tab << c.firstCode << tab
                                            << c.lastCode << enter << "2/3/24" << tab << esc << esc);
        EXPECT_EQ(key, keycode::esc) << c.firstDate << " " << c.firstCode;
        EXPECT_EQ(term::beepCount(), 0);
        EXPECT_EQ(value(1, 1), "2/3/24    ");
        EXPECT_EQ(value(2, 1), "Q");
    }
}

TEST_F(ReportFormTest, EscapeOnTheConfirmationReturnsToPanelOne) {
    EXPECT_EQ(checkPanel(1, keycode::esc), 0);  // leaving with Esc is never checked
    EXPECT_EQ(checkPanel(3, keycode::enter), 0);
    for (int n = 1; n <= 4; ++n) formTables.formFields[1][n].value = n <= 2 ? "1/3/24    " : "1  ";
    term::queueInput(Script().events);  // Esc on the confirmation
    EXPECT_NE(checkPanel(1, keycode::enter), 0);
    term::queueInput((Script() << K(keycode::right) << K(keycode::right) << enter).events);  // No, Sí
    EXPECT_EQ(checkPanel(1, keycode::enter), 0);
    EXPECT_EQ(value(2, 1), "S");
}

// ---- Lookup hooks --------------------------------------------------------------

TEST_F(ReportFormTest, LookupHooksForThePropertyList) {
    const std::string record = propertyRecord(1234, 7, cp850("Carrer de la Mercè, 12"));
    std::memcpy(recordBuffers.property, record.data(), record.size());
    EXPECT_EQ(lookupLine(1), "234  " + cp850("Carrer de la Mercè, 12") + std::string(8, ' '));
    EXPECT_EQ(lookupLine(2), "");
    lookupPick(1, 1, 3);
    EXPECT_EQ(value(1, 3), "234");
    lookupPick(2, 1, 4);
    EXPECT_EQ(value(1, 4), "   ");
    lookupPick(1, 0, 0);  // a nested list's pick has no field

    std::string start = "x", limit = "y";
    EXPECT_EQ(lookupStartKey(1, start, limit), 0);
    EXPECT_EQ(start, "");
    EXPECT_EQ(limit, "");
}

}  // namespace
