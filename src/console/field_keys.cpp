// The editing keys of a field as pure steps.
#include "console/field_keys.h"

#include <algorithm>

#include "console/field_editor.h"
#include "format/text_utils.h"

namespace {

bool isWordSeparator(char c) { return c == ' ' || c == ',' || c == '.' || c == ';' || c == ':'; }

// Upper case without accents, for matching a typed letter against the options.
std::string foldForChoice(std::string_view text) {
    // foldText reads the shared foldAccents flag, so it is forced on for this one call and put
    // back afterwards, leaving the caller's setting as it found it.
    const bool saved = textUtilsState.foldAccents;
    textUtilsState.foldAccents = true;
    std::string folded = foldText(text);
    textUtilsState.foldAccents = saved;
    return folded;
}

// Trims only the blank character, not tabs; an empty or all-blank text gives an empty string, and
// "  ab c  " gives "ab c".
std::string trimSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// A space is typed into a text field; in a choice list it steps to the next option.
bool isTypable(int16_t code, bool choiceMode) {
    // Codes 127 and 255 are never typable. In choice mode the floor rises to 33, so a space falls
    // through to the step-on branch of applyChoiceKey.
    const int low = choiceMode ? 33 : 32;
    return (code >= low && code <= 126) || (code >= 128 && code <= 254);
}

FieldKeyResult endsEditing() {
    FieldKeyResult r;
    r.ends = true;
    return r;
}

FieldKeyResult copying(std::string text) {
    FieldKeyResult r;
    r.copies = true;
    r.copied = std::move(text);
    return r;
}

}  // namespace

// Each branch changes value and cursor in place. Handled keys return the default result, which
// neither ends nor copies, while unhandled or boundary keys return endsEditing. Insert, Backspace,
// Delete, clear and paste all keep value.size() unchanged.
FieldKeyResult applyTextKey(TextField& f, int16_t k, std::string_view pasted) {
    std::string& value = f.value;
    int& cursor = f.cursor;
    const int length = static_cast<int>(value.size());
    const int end = length + 1;
    const int width = f.width;
    const int at = cursor - 1;  // 0-based index of the character under the cursor
    if (isTypable(k, false)) {
        const char ch = static_cast<char>(k);
        // At end the key is consumed without any change, so the field is never lengthened.
        if (!f.insert) {
            if (cursor < end) {
                value[at] = ch;
                ++cursor;
            }
        } else if (cursor < end && value.back() == ' ') {
            value.insert(value.begin() + at, ch);
            value.pop_back();
            ++cursor;
        }
    } else if (k == keycode::left) {
        if (cursor > 1) --cursor;
    } else if (k == keycode::right) {
        if (cursor < end) ++cursor;
    } else if (k == keycode::home) {
        cursor = 1;
    } else if (k == keycode::end) {
        // After the last non-blank: for "ab  " last is 1, so the cursor becomes 3; a blank field
        // puts it at 1.
        const size_t last = value.find_last_not_of(' ');
        cursor = last == std::string::npos ? 1 : static_cast<int>(last) + 2;
    } else if (k == keycode::backspace) {
        if (cursor > 1) {
            --cursor;
            value.erase(cursor - 1, 1);
            value.push_back(' ');
        }
    } else if (k == keycode::del) {
        if (cursor < end) {
            value.erase(at, 1);
            value.push_back(' ');
        }
    } else if (k == keycode::ctrlY || k == keycode::ctrlHome) {
        value.assign(length, ' ');
        cursor = 1;
    } else if (k == keycode::ctrlLeft) {
        if (cursor == 1) return endsEditing();
        // Two passes: skip separators backwards, then walk back to the word's first character. For
        // "one |two" the cursor is 5: p goes from 4 to 3 over the blank, then down to 1.
        int p = cursor - 1;  // 1-based position of the character before the cursor
        while (p >= 1 && isWordSeparator(value[p - 1])) --p;
        while (p > 1 && !isWordSeparator(value[p - 2])) --p;
        cursor = std::max(p, 1);
    } else if (k == keycode::ctrlRight) {
        // From the cursor, the first non-separator following a separator starts the next word.
        // Without one the cursor goes to end, as from "one |two" to position 8.
        if (cursor >= end) return endsEditing();
        bool afterSeparator = false;
        int found = end;
        for (int p = cursor; p <= length; ++p) {
            if (isWordSeparator(value[p - 1])) {
                afterSeparator = true;
            } else if (afterSeparator) {
                found = p;
                break;
            }
        }
        cursor = found;
    } else if (k == keycode::up || k == keycode::shiftTab) {
        // The cursor is on the first line while it is within width. A one-line field has width
        // length + 1, so Up always ends there. With width 4, cursor 6 moves to 2.
        if (cursor <= width) return endsEditing();
        cursor -= width;
    } else if (k == keycode::down) {
        // With length 8 and width 4, end - width is 5: cursor 5 moves to 9, just past the value,
        // while cursor 6 ends the editing.
        if (cursor > end - width) return endsEditing();
        cursor += width;
    } else if (k == keycode::ctrlC) {
        // Hidden input stays hidden: it is never copied out of the field.
        if (!f.hidden) return copying(trimSpaces(value));
    } else if (k == keycode::ctrlV) {
        // Bytes below 32, 127 and 255 are dropped and blanks trimmed. The rest overwrites from the
        // cursor, cut at the field's length, and the cursor stays. " X\tY " pastes as "XY".
        std::string kept;
        for (unsigned char c : pasted)
            if (c >= 32 && c != 127 && c != 255) kept.push_back(static_cast<char>(c));
        kept = trimSpaces(kept);
        for (size_t i = 0; i < kept.size() && at + i < static_cast<size_t>(length); ++i) value[at + i] = kept[i];
    } else {
        return endsEditing();
    }
    return {};
}

FieldKeyResult applyChoiceKey(ChoiceField& f, int16_t k) {
    // options must not be empty: the modulo and n - 1 below need n of at least 1.
    const size_t n = f.options.size();
    size_t& current = f.current;
    if (isTypable(k, true)) {
        // The next option, after the current one and round, whose shown text starts
        // with the typed letter, accents and case aside.
        const std::string target = foldForChoice(std::string(1, static_cast<char>(k)));
        // i runs from 1 to n, so each option is tried once, the current one last. With current 0
        // and 's', options 1 to 3 miss and i = 4 lands back on 0.
        for (size_t i = 1; i <= n; ++i) {
            const size_t j = (current + i) % n;
            const std::string& shown = f.options[j].display;
            // Only the first byte of the folded text is compared, and options with an empty
            // display are skipped.
            if (!shown.empty() && !target.empty() && foldForChoice(shown.substr(0, 1))[0] == target[0]) {
                current = j;
                break;
            }
        }
    } else if (k == ' ' || k == keycode::right) {
        current = (current + 1) % n;
    } else if (k == keycode::left) {
        current = current == 0 ? n - 1 : current - 1;
    } else if (k == keycode::ctrlC) {
        return copying(f.options[current].display);
    } else if (k == keycode::home || k == keycode::end || k == keycode::backspace || k == keycode::del ||
               k == keycode::ctrlY || k == keycode::ctrlHome || k == keycode::ctrlV) {
        // nothing to do on a list of options
    } else {
        return endsEditing();
    }
    return {};
}

// Text before the first bar is ignored, and a list with no bar yields no options. Each item runs
// to the next bar, and its first comma splits code from display, so "|a,b,c" gives code "a" and
// display "b,c".
std::vector<ChoiceOption> parseChoiceList(std::string_view list) {
    std::vector<ChoiceOption> options;
    size_t bar = list.find('|');
    while (bar != std::string_view::npos) {
        const size_t next = list.find('|', bar + 1);
        std::string_view item = list.substr(bar + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                     : next - bar - 1);
        const size_t comma = item.find(',');
        if (comma == std::string_view::npos)
            options.push_back({std::string(item), std::string(item)});
        else
            options.push_back({std::string(item.substr(0, comma)), std::string(item.substr(comma + 1))});
        bar = next;
    }
    return options;
}

// At most one mapping applies, and keys not listed pass through unchanged.
int16_t endingKeyForExitKeys(int16_t key, bool endIsExitKey) {
    if (key == keycode::shiftTab) return keycode::up;
    if (key == keycode::tab) return keycode::enter;
    if (key == keycode::enter && endIsExitKey) return keycode::end;
    if (key == keycode::ctrlF4 || key == keycode::altF4) return keycode::esc;
    return key;
}
