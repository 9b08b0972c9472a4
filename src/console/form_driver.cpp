// The form driver, and the calls into the module's form hooks.
//
// Positions of labels and values count inside the panel's window (locateInWindow),
// or on the screen for a panel without a window. A field's value starts right
// after its translated label, so a longer translation moves the value along.
#include "console/form_driver.h"

#include <cmath>
#include <cstdlib>

#include "console/browse_list.h"
#include "console/field_editor.h"
#include "console/message_box.h"
#include "console/windows.h"
#include "session/form_file.h"
#include "session/session_settings.h"
#include "format/dates.h"
#include "format/edit_masks.h"
#include "format/text_utils.h"
#include "platform/term/console.h"

// Shared by every runForm call, nested ones included: a page key that leaves a panel sets
// resumePanel, and the next entry into a chain of linked panels reads it.
FormDriverState formDriver;
// Filled in by the module; each pointer left null makes the matching wrapper at the end of this
// file fall back to its default.
FormHooks formHooks;

namespace {

// Bits of a field's flags: start the edit on spaces, never draw the value, show it without
// editing, and put the cursor after the last non-space character.
constexpr int16_t flagStartsBlank = 1;
constexpr int16_t flagHidden = 2;
constexpr int16_t flagShownOnly = 4;
constexpr int16_t flagCursorAtEnd = 8;

// The field types that acceptFieldValue checks; any other type is stored as plain text.
constexpr int16_t fieldTypeDate = 1;
constexpr int16_t fieldTypeNumber = 2;

// The code that the form's exit-key lists use for "leave the panel" besides End.
constexpr int16_t leaveCode = 2;

// Index 0 is never used: a panel must lie from 1 to panelCount and also inside the vector, so a
// count larger than the loaded table still stops at the vector's end.
bool validPanel(int16_t panel) {
    return panel >= 1 && panel <= formTables.panelCount && panel < static_cast<int16_t>(formTables.formPanels.size());
}

// The same rule for a field: from 1 to the panel's fieldCount, and inside that panel's field
// vector.
bool validField(int16_t panel, int16_t field) {
    return validPanel(panel) && field >= 1 && field <= formTables.formPanels[panel].fieldCount &&
           field < static_cast<int16_t>(formTables.formFields[panel].size());
}

// No bounds check here; callers validate first, and fieldAtClick only gets first..last, which
// runForm took from validated fields.
FormField& fieldOf(int16_t panel, int16_t field) { return formTables.formFields[panel][field]; }

// For example, labelColumn 2 with the 5-character label "Nom: " puts the value at column 7.
int16_t valueColumn(const FormField& f) {
    return static_cast<int16_t>(f.labelColumn + static_cast<int16_t>(f.label.size()));
}

// Cuts, then pads with spaces, so the result is always exactly width characters: "anything at all"
// at width 5 gives "anyth", and "a" gives "a    ".
std::string fitted(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, width));
    s.resize(width, ' ');
    return s;
}

bool allBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool editable(const FormField& f) { return (f.flags & flagShownOnly) == 0; }

// The keys with which a linked panel hands control back to the panel that ran it
// for good; any other key keeps the caller on its field.
bool endsCallerToo(int16_t key) {
    switch (key) {
        case keycode::pgUp:
        case keycode::pgDn:
        case keycode::end:
        case leaveCode:
        case keycode::enter:
        case keycode::down:
        case keycode::up:
            return true;
        default:
            return false;
    }
}

// The first editable field whose area holds a click at (row, column) of the
// panel's window; 0 when none does.
int16_t fieldAtClick(int16_t panel, int16_t first, int16_t last, int row, int column) {
    // Fields are tried in order, so where areas overlap the lower-numbered field wins; shown-only
    // fields never take a click.
    for (int16_t n = first; n <= last; ++n) {
        const FormField& f = fieldOf(panel, n);
        if (!editable(f)) continue;
        int lines = 1, lineLength = f.width;
        if (f.lineWidth != 0) {
            // A multi-line field covers width / lineWidth rows, each lineWidth long.
            lines = f.width / f.lineWidth;
            lineLength = f.lineWidth;
        }
        // The area runs from the label's first column to the value's end plus its clear width:
        // labelColumn 3, a 5-character label, lineWidth 4 and clearWidth 0 give columns 3 to 11.
        const int right = f.labelColumn + static_cast<int>(f.label.size()) + lineLength + f.clearWidth - 1;
        if (row >= f.row && row <= f.row + lines - 1 && column >= f.labelColumn && column <= right) return n;
    }
    return 0;
}

}  // namespace

void drawPanel(int16_t panel) {
    if (!validPanel(panel)) return;
    const std::string& title = sessionSettings.menuTitle;
    setColor("rh");
    // Centred on column 41; a half column goes to the even side.
    const int half = static_cast<int>(std::nearbyint(static_cast<double>(title.size()) / 2.0));
    // A 7-character title gives half 4 (3.5 goes to even) and starts at column 37; a 5-character
    // title gives 2 and column 39.
    writeInWindow(1, static_cast<int16_t>(41 - half), title);
    setColor("n");
    const int16_t count = formTables.formPanels[panel].fieldCount;
    for (int16_t n = 1; n <= count; ++n) {
        // Stops at the first field beyond the field table, so no label or value after it is drawn.
        if (!validField(panel, n)) break;
        const FormField& f = fieldOf(panel, n);
        writeInWindow(f.row, f.labelColumn, f.label);
    }
    setColor("h");
    for (int16_t n = 1; n <= count && validField(panel, n); ++n) showFieldValue(panel, n);
}

void showFieldValue(int16_t panel, int16_t field) {
    if (!validField(panel, field)) return;
    const FormField& f = fieldOf(panel, field);
    // A hidden field writes nothing at all, not even blanks over its place.
    if (f.flags & flagHidden) return;
    const int16_t column = valueColumn(f);
    if (f.fieldType == fieldTypeDate) {
        // A date is drawn from the parsed stored text in the "dma" form, not as the stored text
        // itself.
        writeInWindow(f.row, column, formatDate(parseDateText(f.value), 0, "dma"));
        return;
    }
    if (!f.choices.empty()) {
        // Entries "|code,text"; the code must equal the whole stored value.
        std::string_view list = f.choices;
        std::size_t pos = 0;
        // Each '|' starts an entry that ends at the next '|' or at the end of the list; an entry
        // without a comma is passed over.
        while ((pos = list.find('|', pos)) != std::string_view::npos) {
            const std::size_t next = list.find('|', pos + 1);
            std::string_view entry = list.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
            // Moves past this bar, so the next search finds the bar of the following entry.
            pos = pos + 1;
            const std::size_t comma = entry.find(',');
            if (comma == std::string_view::npos) continue;
            if (entry.substr(0, comma) == f.value) {
                writeInWindow(f.row, column,
                              fitted(entry.substr(comma + 1), static_cast<std::size_t>(f.width + f.clearWidth)));
                return;
            }
        }
        // When no code matches, nothing is written and the old text on the screen stays.
        return;
    }
    if (f.lineWidth > 0) {
        const int cursorRow = term::cursorRow(), cursorColumn = term::cursorColumn();
        // "abcdefghijkl" with lineWidth 4 gives "abcd", "efgh" and "ijkl" on three rows at the
        // same column; a last piece may be shorter.
        for (std::size_t k = 0, line = 0; k < f.value.size(); k += static_cast<std::size_t>(f.lineWidth), ++line)
            writeInWindow(static_cast<int16_t>(f.row + line), column, std::string_view(f.value).substr(k, f.lineWidth));
        term::setCursorPosition(cursorRow, cursorColumn);
        return;
    }
    writeInWindow(f.row, column, f.value);
}

int16_t acceptFieldValue(int16_t panel, std::string_view text, int16_t field) {
    // A bad panel or field is reported like a rejected entry.
    if (!validField(panel, field)) return 1;
    FormField& f = fieldOf(panel, field);
    std::string entry(text);
    if (f.fieldType == fieldTypeDate) {
        // A blank date entry means the session date, turned into packed text before the check.
        if (allBlank(entry)) entry = packedDateText(sessionSettings.sessionDate);
        if (checkDateText(entry) != 0) return 1;
    } else if (f.fieldType == fieldTypeNumber) {
        // Checked against an empty mask, under which "-1" is refused as well as "1a".
        if (isBadNumberText(entry, "")) return 1;
    }
    // Only text that passed its check gets here; a rejected entry leaves the stored value as it
    // was. A negative width stores an empty value.
    f.value = fitted(entry, static_cast<std::size_t>(f.width < 0 ? 0 : f.width));
    showFieldValue(panel, field);
    return 0;
}

void runForm(int16_t& panel, int16_t leaveAtTop, int16_t leaveAtBottom, int16_t& key) {
    const bool linked = panel < 0;
    // The caller's variable is made positive too; only `linked` keeps the sign.
    if (linked) panel = static_cast<int16_t>(-panel);
    if (!validPanel(panel)) return;
    const FormPanel& p = formTables.formPanels[panel];
    // With frameTop 0 the panel draws on the screen, and no window is pushed or popped.
    const bool hasWindow = p.frameTop != 0;
    if (hasWindow) {
        setColor("+n");
        pushWindow(p.frameTop, p.frameLeft, p.frameBottom, p.frameRight);
        drawFrame(2);
        setColor("-");
    }
    drawPanel(panel);

    // Shown-only fields between first and last are still reached, and the key that reached them
    // passes them over.
    int16_t first = 0, last = 0;
    for (int16_t n = 1; n <= p.fieldCount && validField(panel, n); ++n) {
        if (!editable(fieldOf(panel, n))) continue;
        if (first == 0) first = n;
        last = n;
    }

    // With no editable field the field loop is skipped, and key keeps the value that was passed
    // in.
    bool skipFields = first == 0;
    if (!skipFields) {
        // Coming back into a chain of linked panels: go straight on to the panel
        // that was left with PgUp or PgDn, if it lies further along this chain.
        int16_t& resume = formDriver.resumePanel;
        int16_t reached = panel;
        // Follows nextPanel for at most panelCount + 1 steps, so a cycle of links still ends the
        // walk.
        for (int steps = 0; resume > 0 && reached != resume && validPanel(reached) &&
                            formTables.formPanels[reached].nextPanel != 0 && steps <= formTables.panelCount;
             ++steps)
            reached = formTables.formPanels[reached].nextPanel;
        if (reached != resume) resume = 0;
        // With resumePanel 4 and panel 5 whose nextPanel is 4, panel 4 runs at once; there,
        // reached equals resume right away and resume == panel clears it, so panel 4 is edited as
        // usual.
        if (resume > 0 && resume != panel && p.nextPanel != 0) {
            int16_t next = static_cast<int16_t>(-p.nextPanel);
            runForm(next, leaveAtTop, leaveAtBottom, key);
            if (endsCallerToo(key)) skipFields = true;
        } else {
            resume = 0;
        }
    }

    for (;;) {
        // Every pass, including one after a refused check, starts on the first editable field.
        int16_t current = first;
        bool leaving = skipFields;
        skipFields = false;
        while (!leaving && current >= first && current <= last) {
            FormField& f = fieldOf(panel, current);
            if (editable(f)) {
                // Undone by the "-" call after the edit, so the caller's exit keys are the same
                // once the panel ends.
                setExitKeys("+ea", p.exitKeys + ",3b00");
                int16_t row = f.row, column = valueColumn(f), lineWidth = f.lineWidth;
                const int16_t clearWidth = f.clearWidth, flags = f.flags, list = f.lookupList;
                std::string work = (flags & (flagStartsBlank | flagHidden))
                                       ? std::string(static_cast<std::size_t>(f.width), ' ')
                                       : f.value;
                if (flags & flagHidden) setExitKeys("h", "");
                if (clearWidth != 0) writeInWindow(row, static_cast<int16_t>(column + f.width), std::string(clearWidth, ' '));
                // Edits this field until its text is accepted; a rejected text stays in work, so
                // the operator corrects what was typed.
                for (;;) {
                    setChoiceList(f.choices);
                    int16_t cursor = 1;
                    if (flags & flagCursorAtEnd) {
                        const std::size_t lastChar = work.find_last_not_of(' ');
                        // Cursor positions count from 1: "ab   " has its last non-space at index
                        // 1, so the cursor goes to 3.
                        cursor = static_cast<int16_t>(lastChar == std::string::npos ? 1 : lastChar + 2);
                    }
                    row = f.row;
                    column = valueColumn(f);
                    lineWidth = f.lineWidth;
                    editField(row, column, lineWidth, work, cursor, key);
                    int16_t rejected = 0;
                    if (key == keycode::f1) {
                        std::string topic = sessionSettings.helpTopic;
                        while (!topic.empty() && topic.back() == ' ') topic.pop_back();
                        if (!topic.empty()) showHelp(topic);
                        // Key 0 stays on this field, and the next edit starts again from the
                        // stored value, dropping what was typed.
                        key = 0;
                    } else if (key == keycode::f4) {
                        key = 0;
                        if (list > 0) {
                            int16_t result = 0;
                            browseList(list, result);
                            if (result == 0) {
                                lookupPick(list, panel, current);
                                // The test is against fieldCount, not the last editable field;
                                // Down on the last field stays, Enter there leaves.
                                key = current == p.fieldCount && p.nextPanel == 0 ? keycode::enter : keycode::down;
                            }
                        }
                    } else {
                        // The typed text goes back over the value's place, except for a
                        // hidden field, whose typing must never appear on the screen.
                        if (clearWidth != 0 && !(flags & flagHidden))
                            writeInWindow(f.row, valueColumn(f), work + std::string(clearWidth, ' '));
                        if (key == keycode::esc) {
                            showFieldValue(panel, current);
                        } else {
                            // A blank entry on a starts-blank or hidden field keeps the stored
                            // value, stored again fitted to the width.
                            if (allBlank(work) && (flags & (flagStartsBlank | flagHidden))) work = f.value;
                            rejected = acceptFieldValue(panel, work, current);
                        }
                    }
                    if (rejected == 0) break;
                    term::beep();
                }
                if (flags & flagHidden) setExitKeys("v", "");
                setExitKeys("-", "");
            }
            // A field that is only shown is passed over by the key that reached it.
            switch (key) {
                case keycode::pgUp:
                    // The panel is noted so that a later entry into the chain comes back to it;
                    // otherwise the page key only jumps to the end field and forgets any resume
                    // panel.
                    if (current == first && leaveAtTop != 0) {
                        formDriver.resumePanel = panel;
                        leaving = true;
                    } else {
                        current = first;
                        formDriver.resumePanel = 0;
                    }
                    break;
                case keycode::pgDn:
                    if (current == last && leaveAtBottom != 0) {
                        formDriver.resumePanel = panel;
                        leaving = true;
                    } else {
                        current = last;
                        formDriver.resumePanel = 0;
                    }
                    break;
                case keycode::end:
                case leaveCode:
                    leaving = true;
                    break;
                case keycode::esc:
                    if (current == first) leaving = true;
                    else current = first;
                    break;
                case keycode::enter:
                case keycode::down:
                case keycode::f2:
                    // A linked panel that hands back Esc, such as after Up on its first field,
                    // leaves this panel on its current field.
                    if ((current == last || key == keycode::f2) && p.nextPanel != 0) {
                        int16_t next = static_cast<int16_t>(-p.nextPanel);
                        runForm(next, leaveAtTop, leaveAtBottom, key);
                        if (endsCallerToo(key)) leaving = true;
                    } else if (key == keycode::down) {
                        if (current != last) ++current;
                    } else if (key == keycode::enter) {
                        ++current;
                    }
                    break;
                case keycode::up:
                    if (current != first) {
                        --current;
                    } else if (linked) {
                        // Esc here only ends the linked panel; the caller stays on its field.
                        key = keycode::esc;
                        leaving = true;
                    }
                    break;
                case 0:
                    break;
                default:
                    if (key < 0) {
                        // A click: -(100 x column + row) on the console.
                        const int code = -static_cast<int>(key);
                        // Key -809 in a window with frameTop 5 and frameLeft 5 gives code 809,
                        // hence window row 4 and column 3; a click on no field keeps the current
                        // one.
                        const int row = code % 100 - p.frameTop, column = code / 100 - p.frameLeft;
                        if (const int16_t hit = fieldAtClick(panel, first, last, row, column); hit != 0)
                            current = hit;
                    } else {
                        leaving = true;
                    }
                    break;
            }
        }
        // A refusal on a panel with editable fields runs the field loop again from its first
        // field.
        if (checkPanel(panel, key) != 0) {
            if (first != 0) continue;
            // Nothing on the panel can be edited again: a refused check cancels
            // it, so that the caller never acts on a panel the check turned down.
            key = keycode::esc;
        }
        break;
    }
    // Only a pushed window is popped, on every way out after the field loop.
    if (hasWindow) popWindow();
}

int16_t checkPanel(int16_t panel, int16_t key) {
    return formHooks.checkPanel ? formHooks.checkPanel(panel, key) : 0;
}

std::string lookupLine(int16_t list) { return formHooks.lookupLine ? formHooks.lookupLine(list) : std::string(); }

void lookupPick(int16_t list, int16_t panel, int16_t field) {
    if (formHooks.lookupPick) formHooks.lookupPick(list, panel, field);
}

int16_t lookupStartKey(int16_t list, std::string& startKey, std::string& limit) {
    if (formHooks.lookupStartKey) return formHooks.lookupStartKey(list, startKey, limit);
    // Both limits empty: the list starts at the file's beginning and runs to its end.
    startKey.clear();
    limit.clear();
    return 0;
}
