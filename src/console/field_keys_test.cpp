/*
 * Table-driven tests for the field key steps. Text fields are written with a bar where the cursor
 * stands, built by textField and read back by marked. Each row therefore states one key, the field
 * before and after it, and whether the key ends the editing. Choice keys run on a list built by
 * parseChoiceList and check the current index. Further tables check list parsing and how ending
 * keys are mapped for the exit keys.
 */
#include "console/field_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/field_editor.h"

namespace {

// A text field written with "|" where the cursor stands: "ab|c " is the value
// "abc " with the cursor on the "c".
TextField textField(std::string_view marked, bool insert = false, int width = 0) {
    // The marked text must hold one bar; its offset plus 1 is the 1-based cursor, so "|ab" gives
    // cursor 1 and "ab|" gives 3, just past the value.
    TextField f;
    const std::size_t bar = marked.find('|');
    f.value = std::string(marked.substr(0, bar)) + std::string(marked.substr(bar + 1));
    f.cursor = static_cast<int>(bar) + 1;
    f.insert = insert;
    // A width of 0 or less means one line of width value.size() + 1, which makes Up and Down
    // always end.
    f.width = width > 0 ? width : static_cast<int>(f.value.size()) + 1;
    return f;
}

std::string marked(const TextField& f) {
    std::string s = f.value;
    // The inverse of textField: the bar goes at cursor - 1, so a cursor past the value gives a
    // trailing bar.
    s.insert(static_cast<std::size_t>(f.cursor - 1), 1, '|');
    return s;
}

enum class Mode { overwrite, insert };
enum class Then { stays, ends };

// One text-key case; the defaults are a field that stays, overwrite mode, one line and nothing
// pasted.
struct TextRow {
    const char* name;
    std::string before;
    int16_t key;
    std::string after;
    Then then = Then::stays;
    Mode mode = Mode::overwrite;
    int width = 0;  // 0: one line
    std::string pasted = "";
};

TEST(FieldKeys, TextKeys) {
    using namespace keycode;
    // Several rows turn on the length rule. In overwrite mode, "a|b" with a blank typed becomes "a
    // |" because the cursor moves on to end. In insert mode, "ab |" is unchanged because the
    // cursor already stands past the value. The rows with several lines use 8 characters and width
    // 4, so positions 1 to 4 are the first line.
    const TextRow rows[] = {
        // Typing: overwrite and insert, never past the field's length.
        {"overwrite", "|ab  ", 'x', "x|b  "},
        {"overwrite at the end", "abcd|", 'x', "abcd|"},
        {"a space is typed", "a|b", ' ', "a |"},
        {"code page 850 letter", "|  ", static_cast<int16_t>(0x85), "\x85| "},
        {"insert", "a|bc ", 'x', "ax|bc", Then::stays, Mode::insert},
        {"insert into a full field", "a|bcd", 'x', "a|bcd", Then::stays, Mode::insert},
        {"insert at the end", "ab |", 'x', "ab |", Then::stays, Mode::insert},
        {"255 is no character", "|ab", 255, "|ab", Then::ends},
        {"control code", "|ab", 31, "|ab", Then::ends},
        // Moving.
        {"left", "ab|c", left, "a|bc"},
        {"left at the start", "|abc", left, "|abc"},
        {"right", "a|bc", right, "ab|c"},
        {"right at the end", "abc|", right, "abc|"},
        {"home", "ab|c", home, "|abc"},
        {"end: after the last character", "|ab  ", end, "ab|  "},
        {"end on a blank field", "  |  ", end, "|    "},
        // Deleting: the value keeps its length.
        {"backspace", "ab|c ", backspace, "a|c  "},
        {"backspace at the start", "|abc", backspace, "|abc"},
        {"delete", "a|bc ", del, "a|c  "},
        {"delete at the end", "abc|", del, "abc|"},
        {"clear", "ab|c", ctrlY, "|   "},
        {"clear with Ctrl+Home", "abc|", ctrlHome, "|   "},
        // Words: the separators are blank , . ; :
        {"word left", "one two|", ctrlLeft, "one |two"},
        {"word left again", "one |two", ctrlLeft, "|one two"},
        {"word left past separators", "a,;b|", ctrlLeft, "a,;|b"},
        {"word left at the start ends", "|one two", ctrlLeft, "|one two", Then::ends},
        {"word right", "|one two", ctrlRight, "one |two"},
        {"word right from the last word", "one |two", ctrlRight, "one two|"},
        {"word right at the end ends", "one two|", ctrlRight, "one two|", Then::ends},
        // Lines of a field of several lines (here 4 characters a line).
        {"up a line", "abcde|fgh", up, "a|bcdefgh", Then::stays, Mode::overwrite, 4},
        {"up from the first line ends", "ab|cdefgh", up, "ab|cdefgh", Then::ends, Mode::overwrite, 4},
        {"shift+tab as up", "abcde|fgh", shiftTab, "a|bcdefgh", Then::stays, Mode::overwrite, 4},
        {"down a line", "a|bcdefgh", down, "abcde|fgh", Then::stays, Mode::overwrite, 4},
        {"down to the end", "abcd|efgh", down, "abcdefgh|", Then::stays, Mode::overwrite, 4},
        {"down from the last line ends", "abcde|fgh", down, "abcde|fgh", Then::ends, Mode::overwrite, 4},
        {"up on one line ends", "ab|c", up, "ab|c", Then::ends},
        {"down on one line ends", "ab|c", down, "ab|c", Then::ends},
        // Pasting overwrites from the cursor: control codes dropped, blanks trimmed.
        {"paste", "a|bcdef", ctrlV, "a|XYdef", Then::stays, Mode::overwrite, 0, " X\tY "},
        {"paste cut at the field's end", "ab|c", ctrlV, "ab|X", Then::stays, Mode::overwrite, 0, "XYZ"},
        {"paste of nothing", "a|bc", ctrlV, "a|bc", Then::stays, Mode::overwrite, 0, ""},
        // Every other key ends the editing and leaves the field as it is.
        {"enter", "a|bc", enter, "a|bc", Then::ends},
        {"tab", "a|bc", tab, "a|bc", Then::ends},
        {"esc", "a|bc", esc, "a|bc", Then::ends},
        {"F1", "a|bc", f1, "a|bc", Then::ends},
        {"page down", "a|bc", pgDn, "a|bc", Then::ends},
    };
    // A fresh field for each row; none of these keys may ask to copy.
    for (const TextRow& r : rows) {
        TextField f = textField(r.before, r.mode == Mode::insert, r.width);
        const FieldKeyResult result = applyTextKey(f, r.key, r.pasted);
        EXPECT_EQ(marked(f), r.after) << r.name;
        EXPECT_EQ(result.ends, r.then == Then::ends) << r.name;
        EXPECT_FALSE(result.copies) << r.name;
    }
}

TEST(FieldKeys, CopyTakesTheTrimmedValueUnlessTheInputIsHidden) {
    // Copying trims the outer blanks but keeps the inner one, and leaves value and cursor
    // untouched.
    TextField f = textField("  a|b c  ");
    FieldKeyResult r = applyTextKey(f, keycode::ctrlC);
    EXPECT_TRUE(r.copies);
    EXPECT_FALSE(r.ends);
    EXPECT_EQ(r.copied, "ab c");
    EXPECT_EQ(marked(f), "  a|b c  ");
    // The same field, now hidden: Ctrl+C is still consumed, so it neither copies nor ends, and
    // copied stays empty.
    f.hidden = true;
    r = applyTextKey(f, keycode::ctrlC);
    EXPECT_FALSE(r.copies);
    EXPECT_FALSE(r.ends);
    EXPECT_EQ(r.copied, "");
}

TEST(FieldKeys, ChoiceKeys) {
    using namespace keycode;
    // "Sí", "No", "Altres", "Època" (code page 850).
    const std::vector<ChoiceOption> options = parseChoiceList("|S,S\xA1|N,No|A,Altres|E,\xD4poca");
    // The rows index options 0 to 3, so a wrong count stops the test before they run.
    ASSERT_EQ(options.size(), 4u);
    // Rows are indexes into options. "accents aside" relies on foldText letting the fourth display
    // match 'e'. "searching on from the current one" wraps from index 1 round to 0.
    struct Row {
        const char* name;
        std::size_t before;
        int16_t key;
        std::size_t after;
        Then then = Then::stays;
    } rows[] = {
        {"a letter picks the next option it starts", 0, 'n', 1},
        {"in either case", 0, 'N', 1},
        {"searching on from the current one", 1, 's', 0},
        {"the only match is the current one", 0, 's', 0},
        {"accents aside", 0, 'e', 3},
        {"no match", 2, 'x', 2},
        {"space steps on", 0, ' ', 1},
        {"right steps on", 2, right, 3},
        {"and round", 3, right, 0},
        {"left steps back", 1, left, 0},
        {"and round", 0, left, 3},
        {"home does nothing", 2, home, 2},
        {"end does nothing", 2, end, 2},
        {"backspace does nothing", 2, backspace, 2},
        {"delete does nothing", 2, del, 2},
        {"clear does nothing", 2, ctrlY, 2},
        {"ctrl+home does nothing", 2, ctrlHome, 2},
        {"paste does nothing", 2, ctrlV, 2},
        {"enter ends", 1, enter, 1, Then::ends},
        {"tab ends", 1, tab, 1, Then::ends},
        {"up ends", 1, up, 1, Then::ends},
        {"down ends", 1, down, 1, Then::ends},
        {"esc ends", 1, esc, 1, Then::ends},
        {"F4 ends", 1, f4, 1, Then::ends},
    };
    for (const Row& r : rows) {
        // Every row copies the option list and starts from its own current index.
        ChoiceField f{options, r.before};
        const FieldKeyResult result = applyChoiceKey(f, r.key);
        EXPECT_EQ(f.current, r.after) << r.name;
        EXPECT_EQ(result.ends, r.then == Then::ends) << r.name;
        EXPECT_FALSE(result.copies) << r.name;
    }
    // Ctrl+C copies the display of the current option, not its code "S".
    ChoiceField f{options, 0};
    const FieldKeyResult copy = applyChoiceKey(f, ctrlC);
    EXPECT_TRUE(copy.copies);
    EXPECT_EQ(copy.copied, "S\xA1");
}

TEST(FieldKeys, ChoiceLists) {
    // Empty text and text with no bar give no options, and text before the first bar is dropped.
    // Only the first comma splits, and an empty code or display is kept as it stands.
    struct Row {
        const char* list;
        std::vector<std::pair<std::string, std::string>> options;
    } rows[] = {
        {"", {}},
        {"no bar", {}},
        {"|S,S\xA1|N,No", {{"S", "S\xA1"}, {"N", "No"}}},
        {"|A", {{"A", "A"}}},
        {"before|a,b", {{"a", "b"}}},
        {"|a,b,c", {{"a", "b,c"}}},
        {"|,shown|code,", {{"", "shown"}, {"code", ""}}},
    };
    for (const Row& r : rows) {
        std::vector<std::pair<std::string, std::string>> got;
        // Options are turned into pairs so EXPECT_EQ can compare and print them.
        for (const ChoiceOption& o : parseChoiceList(r.list)) got.emplace_back(o.code, o.display);
        EXPECT_EQ(got, r.options) << r.list;
    }
}

TEST(FieldKeys, EndingKeysAsTheExitKeysSeeThem) {
    using namespace keycode;
    // Each row is a key, whether End is an exit key, and the key the exit keys should see. Tab
    // stays Enter even with End as an exit key, so mappings are not chained.
    struct Row {
        int16_t key;
        bool endIsExitKey;
        int16_t seen;
    } rows[] = {
        {shiftTab, false, up}, {tab, false, enter}, {enter, false, enter}, {enter, true, end},
        {ctrlF4, false, esc},  {altF4, true, esc},  {esc, false, esc},     {f1, true, f1},
        {pgDn, false, pgDn},   {tab, true, enter},
    };
    for (const Row& r : rows)
        EXPECT_EQ(endingKeyForExitKeys(r.key, r.endIsExitKey), r.seen) << std::hex << r.key << " " << r.endIsExitKey;
}

}  // namespace
