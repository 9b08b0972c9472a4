// Shared by the tests of the form driver and of the modules' form hooks: key
// scripts, a form with the module's two panels and panels of every kind, and a
// memory console with a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/field_editor.h"
#include "console/form_driver.h"
#include "console/windows.h"
#include "session/form_file.h"
#include "session/session_settings.h"
#include "format/dates.h"
#include "format/text_utils.h"
#include "platform/os/os.h"
#include "platform/term/console.h"
#include "tests/support/test_support.h"

namespace formtest {

using term::InputEvent;
using testsupport::cp850;

inline InputEvent K(int code) {
    const int u = code & 0xFFFF;
    return u < 256 ? term::characterKey(static_cast<uint8_t>(u)) : term::extendedKey(static_cast<uint8_t>(u >> 8));
}
inline const InputEvent enter = K(keycode::enter), esc = K(keycode::esc), up = K(keycode::up), down = K(keycode::down),
                 f1 = K(keycode::f1), f4 = K(keycode::f4), pgUp = K(keycode::pgUp), pgDn = K(keycode::pgDn),
                 clear = K(keycode::ctrlY), tab = K(keycode::tab);

inline std::vector<InputEvent> typed(std::string_view text) {
    std::vector<InputEvent> out;
    for (unsigned char c : text) out.push_back(K(c));
    return out;
}

// Keys and texts in one script.
struct Script {
    std::vector<InputEvent> events;
    Script& operator<<(const InputEvent& e) {
        events.push_back(e);
        return *this;
    }
    Script& operator<<(std::string_view text) {
        for (const InputEvent& e : typed(text)) events.push_back(e);
        return *this;
    }
};

// The shipped form's keys for panel 1: End is not among them, so Enter moves from
// field to field and leaves the panel after the last one.
inline const char* const allKeys = "1b,0d,5000,4800,4900,5100,3c00,3e00";
// A list with End: the field editor then turns every Enter into End, which leaves
// the panel from any field.
inline const char* const endKeys = "1b,0d,5000,4800,4900,5100,4f00,3c00,3e00";
inline const char* const testKeys = allKeys;

inline FormField field(int16_t row, int16_t column, std::string label, int16_t width, int16_t flags = 0,
                int16_t type = 0, std::string choices = "", int16_t lineWidth = 0, int16_t clearWidth = 0) {
    FormField f;
    f.row = row;
    f.labelColumn = column;
    f.label = std::move(label);
    f.width = width;
    f.lineWidth = lineWidth;
    f.clearWidth = clearWidth;
    f.flags = flags;
    f.fieldType = type;
    f.choices = std::move(choices);
    f.value.assign(static_cast<std::size_t>(width), ' ');
    return f;
}

// The module's own two panels, as the shipped form lays them out, and test panels:
//   3  no window: text, a field that is only shown, a number, a text that starts blank
//   4  a window of its own, one text field (run linked from panel 5)
//   5  no window, one text field continued by panel 4
//   6  only fields that are shown
//   7  a window, two text fields and a shown-only one between them (mouse)
//   8  no window, a hidden field, a multi-line field, a choice field with a clear width
inline void buildForm() {
    FormTables& t = formTables;
    t = FormTables{};
    t.panelCount = 8;
    t.maxFields = 4;
    t.formPanels.assign(9, FormPanel{});
    t.formFields.assign(9, std::vector<FormField>(5));
    auto panel = [&](int n, std::string keys, int16_t count, int16_t next, int16_t top, int16_t left,
                     int16_t bottom, int16_t right) {
        t.formPanels[n] = FormPanel{std::move(keys), count, next, top, left, bottom, right};
    };
    panel(1, allKeys, 4, 0, 3, 1, 12, 80);
    t.formFields[1][1] = field(3, 19, "Data inicial ..: ", 10, 1, 1);
    t.formFields[1][2] = field(4, 19, "Data final ....: ", 10, 1, 1);
    t.formFields[1][3] = field(6, 19, "Finca inicial .: ", 3, 1, 2);
    t.formFields[1][4] = field(7, 19, "Finca final ...: ", 3, 1, 2);
    panel(2, "1b,0d", 1, 0, 15, 1, 20, 80);
    t.formFields[2][1] = field(3, 24, "Imprimir? ", 1, 0, 0, cp850("|S,Sí|N,No"), 0, 2);
    panel(3, testKeys, 4, 0, 0, 0, 0, 0);
    t.formFields[3][1] = field(2, 2, "Nom: ", 5);
    t.formFields[3][2] = field(3, 2, "Fix: ", 5, 4);
    t.formFields[3][2].value = "FIXED";
    t.formFields[3][3] = field(4, 2, "Num: ", 6, 0, 2);
    t.formFields[3][4] = field(5, 2, "Blk: ", 8, 1);
    panel(4, testKeys, 1, 0, 10, 10, 14, 60);
    t.formFields[4][1] = field(2, 3, "L: ", 4);
    panel(5, testKeys, 1, 4, 0, 0, 0, 0);
    t.formFields[5][1] = field(2, 2, "X: ", 4);
    panel(6, testKeys, 2, 0, 0, 0, 0, 0);
    t.formFields[6][1] = field(2, 2, "A: ", 4, 4);
    t.formFields[6][2] = field(3, 2, "B: ", 4, 4);
    panel(7, testKeys, 3, 0, 5, 5, 15, 70);
    t.formFields[7][1] = field(2, 3, "Primer: ", 4);
    t.formFields[7][2] = field(3, 3, "Fix: ", 4, 4);
    t.formFields[7][3] = field(4, 3, "Tercer: ", 4);
    panel(8, testKeys, 3, 0, 0, 0, 0, 0);
    t.formFields[8][1] = field(2, 2, "Clau: ", 6, 2);
    t.formFields[8][2] = field(4, 2, "Nota: ", 12, 0, 0, "", 4);
    t.formFields[8][3] = field(8, 2, "Tria: ", 1, 0, 0, cp850("|S,Sí|N,No"), 0, 2);
}

class FormDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const os::LocalDateTime fixed{2024, 3, 15, 10, 0, 0, 0};
        os::setClockOverride(&fixed);
        sessionSettings = SessionSettings{};
        sessionSettings.tempDir = dir.path();
        sessionSettings.sessionDate = packDigits("20240315");
        sessionSettings.menuTitle = " Rebuts ";
        const ColorSlot colors[5] = {{15, 1}, {7, 1}, {0, 3}, {15, 1}, {0, 7}};
        for (int i = 0; i < 5; ++i) sessionSettings.colorTable[i] = colors[i];
        dateDisplayState = DateDisplayState{};
        windowState = WindowState{};
        exitKeyTable = ExitKeyTable{};
        keyboardState = KeyboardState{};
        formDriver = FormDriverState{};
        formHooks = FormHooks{};
        term::openMemory(80, 25);
        term::setStateFolder(dir.path());
        std::remove((dir / "KbdState.tmp").c_str());  // overwrite mode
        buildForm();
    }
    void TearDown() override {
        formHooks = FormHooks{};
        term::close();
        os::setClockOverride(nullptr);
    }

    // Runs a panel with the script; the console answers Esc when it runs out.
    static int16_t run(int16_t panel, const Script& script, int16_t key = 0, int16_t atTop = 0, int16_t atBottom = 0) {
        term::queueInput(script.events);
        runForm(panel, atTop, atBottom, key);
        return key;
    }
    static const std::string& value(int panel, int field) { return formTables.formFields[panel][field].value; }

    testsupport::TempDir dir;
};

}  // namespace formtest
