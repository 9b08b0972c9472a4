// The form driver: shows a panel of the module's form (formTables), lets the
// operator fill it in field by field and returns the key that left it. Also the
// hooks through which the module checks its panels and fills its lookup lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FormDriverState {
    // The panel at which a chain of linked panels is entered again (0: none).
    int16_t resumePanel = 0;
};
extern FormDriverState formDriver;

// Runs panel `panel` (negative: as a linked panel, only runForm itself does this;
// the argument is made positive). leaveAtTop / leaveAtBottom: PgUp on the first
// editable field / PgDn on the last leaves the panel. `key` is the key that left
// the panel; a panel without editable fields hands back the key passed in, or Esc
// when checkPanel refuses it.
void runForm(int16_t& panel, int16_t leaveAtTop, int16_t leaveAtBottom, int16_t& key);
// Title, labels and values of a panel.
void drawPanel(int16_t panel);
// The stored value of a field, at its place, in the current colour.
void showFieldValue(int16_t panel, int16_t field);
// 0 when the text was accepted (stored into the field and shown), else non-zero.
int16_t acceptFieldValue(int16_t panel, std::string_view text, int16_t field);

// What a module adds to its forms, filled in by the module: the check of a panel
// about to be left and the lines, picks and ranges of its lookup lists. The form
// driver and the browse list call them through the procedures below; a hook left
// empty lets every panel be left, gives no list lines (so a list shows nothing),
// picks nothing, and lists a whole file.
struct FormHooks {
    // 0 when `panel` may be left with `key`, non-zero when the operator edits it again.
    int16_t (*checkPanel)(int16_t panel, int16_t key) = nullptr;
    // The list line for the record in the list's data buffer ("" leaves the record out).
    std::string (*lookupLine)(int16_t list) = nullptr;
    // Takes the picked record into the field (panel and field 0: a nested list's pick).
    void (*lookupPick)(int16_t list, int16_t panel, int16_t field) = nullptr;
    // Where a list starts and where it stops (both empty: the whole file); status 0.
    int16_t (*lookupStartKey)(int16_t list, std::string& startKey, std::string& limit) = nullptr;
};
extern FormHooks formHooks;

int16_t checkPanel(int16_t panel, int16_t key);
std::string lookupLine(int16_t list);
void lookupPick(int16_t list, int16_t panel, int16_t field);
int16_t lookupStartKey(int16_t list, std::string& startKey, std::string& limit);
