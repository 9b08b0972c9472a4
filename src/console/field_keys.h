// The editing keys of a field as pure steps: each takes the field as it stands
// and one key code and tells what the key did. editField reads the keys, draws,
// handles the mouse and the Insert toggle, and asks the exit keys whether a key
// that ends the editing really ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A text field. The value keeps its length whatever the key does.
struct TextField {
    std::string value;
    int cursor = 1;       // 1-based; value.size() + 1 stands after the last character
    bool insert = false;  // insert mode, else overwrite
    int width = 1;        // characters per line: value.size() + 1 for a one-line field
    bool hidden = false;  // hidden input, never copied out of the field
};

// A field that shows one option of a choice list at a time.
struct ChoiceOption {
    std::string code;
    std::string display;
};
struct ChoiceField {
    std::vector<ChoiceOption> options;  // at least one
    std::size_t current = 0;
};

struct FieldKeyResult {
    bool ends = false;    // not an editing key of the field: the editing may end with it
    bool copies = false;  // the key copies `copied` to the clipboard
    std::string copied;
};

// `pasted` is the clipboard's text, which only Ctrl+V uses (callers read the
// clipboard for that key alone).
FieldKeyResult applyTextKey(TextField& field, int16_t key, std::string_view pasted = {});
FieldKeyResult applyChoiceKey(ChoiceField& field, int16_t key);

// "|code,display|code,display..."; an option without a comma shows its code.
std::vector<ChoiceOption> parseChoiceList(std::string_view list);

// An ending key as the exit keys see it: Shift+Tab is Up, Tab is Enter, Enter is
// End when End is an exit key (so Enter leaves the panel from any field), and
// Ctrl+F4 and Alt+F4 are Esc.
int16_t endingKeyForExitKeys(int16_t key, bool endIsExitKey);
