// The calculator pop-up.
//
// The strip covers screen rows 1 to 25 and 26 columns from calcColumn: the tape
// (rows tapeTop to 22, the last line at the bottom) in a box of its own, the display
// on row 24. Every line is "│", a value in 22 characters, then the operator (or two
// blanks on the display), "│".
//
// Results that are not finite numbers (a division by zero, an overflow) never reach
// the display or the file: the operation puts an error line on the tape (a value of
// 0 with the operator "!", shown as a row of "!"), the calculator starts again from
// 0 and the display shows the same row of "!" until the next key.
#include "console/calculator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/field_editor.h"
#include "console/windows.h"
#include "session/session_settings.h"
#include "format/edit_masks.h"
#include "platform/os/os.h"
#include "platform/term/console.h"

namespace {

// The strip is 26 columns wide: a border, 22 value characters, a blank, the operator character and
// a border.
constexpr int16_t stripWidth = 26;
constexpr int16_t stripRows = 25;
// Tape slots 1 to 22 match screen rows 1 to 22. drawStrip paints slot r on row r, and slot 22
// holds the newest line.
constexpr int16_t tapeLines = 22;
constexpr int16_t emptyTape = 23;  // tapeTop with no tape line shown
// The strip's right edge never passes column 80, even on a wider console, so its left column is at
// most 80 - 26 + 1 = 55.
constexpr int16_t lastStripColumn = 80;
constexpr int maxDecimals = 99;     // what a file may say; typing stops there too
// Marks an error line on the tape, and tapeLineText shows such a line as 22 "!" whatever value it
// holds.
const std::string errorOperator = "!";

// ---- Drawing ----------------------------------------------------------------------

int16_t rightLimit() { return static_cast<int16_t>(std::min<int>(lastStripColumn, screenWidth())); }

// A 26-character border row: two corner or junction characters around 24 horizontal bars.
std::string rule(const char* left, const char* right) {
    return std::string(left) + std::string(24, '\xC4') + right;  // ─
}

// Writes a whole strip row (screen row) in the strip's window.
void stripRow(int16_t screenRow, const std::string& text) { writeInWindow(static_cast<int16_t>(screenRow - 1), 0, text); }

// The value takes 22 columns: a leading "-" position plus a 21-character mask from
// calculatorDisplay.
std::string tapeLineText(const CalculatorTapeLine& line) {
    const std::string value = line.op == errorOperator ? std::string(22, '!')
                                                       : calculatorDisplay(line.value, line.pointTyped, line.decimals);
    // A slot read from the file may carry an empty operator, and it shows as a blank, like a
    // result line.
    const char op = line.op.empty() ? ' ' : line.op[0];
    return "\xB3" + value + " " + op + "\xB3";  // │
}

// The two blanks stand where a tape line has its blank and operator, so the display value lines up
// with the tape.
void drawDisplay(const CalculatorState& s) {
    const std::string value = s.failed ? std::string(22, '!') : calculatorDisplay(s.entry, s.pointTyped, s.decimals);
    stripRow(24, "\xB3" + value + "  \xB3");
}

// Paints slots tapeTop to 22 on their own rows with a top border just above them. With tapeTop at
// 23 no slot is painted, and row 23 turns from the ├┤ join into the top border of the display box.
// Rows above the border are left unwritten here.
void drawStrip(const CalculatorState& s) {
    for (int16_t row = s.tapeTop; row <= tapeLines; ++row) stripRow(row, tapeLineText(s.tape[row]));
    const bool tapeShown = s.tapeTop <= tapeLines;
    if (tapeShown) stripRow(static_cast<int16_t>(s.tapeTop - 1), rule("\xDA", "\xBF"));  // ┌ ┐
    stripRow(23, tapeShown ? rule("\xC3", "\xB4") : rule("\xDA", "\xBF"));                // ├ ┤
    drawDisplay(s);
    stripRow(25, rule("\xC0", "\xD9"));  // └ ┘
}

// After a pop the console is in the colour of the last cell painted back, so the
// strip names its own colour again before it draws.
void pushStrip(const CalculatorState& s) {
    // moveStrip and clearKey pop the old window before calling this, so the strip keeps a single
    // window.
    pushWindow(1, s.calcColumn, stripRows, static_cast<int16_t>(s.calcColumn + stripWidth - 1));
    setColor("n");
    drawStrip(s);
}

// ---- Numbers ------------------------------------------------------------------------

std::string fixed(double value, int decimals) {
    // The buffer has room for the 309 integer digits of the largest double, a sign, the point, the
    // requested decimals and the terminator, so snprintf never cuts the text.
    std::vector<char> buffer(static_cast<size_t>(decimals) + 330);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    return buffer.data();
}

// Shows up to 15 significant digits and no trailing zeros: the entry is rounded to
// that many decimals and `decimals` counts those that remain.
void normalizeEntry(CalculatorState& s) {
    const double magnitude = std::fabs(s.entry);
    // Counts the integer digits of the magnitude, 0 below 1. For example, 1234567.3 has 7, which
    // leaves 15 - 7 = 8 decimals to round to.
    const int integerDigits = magnitude >= 1 ? static_cast<int>(fixed(std::floor(magnitude), 0).size()) : 0;
    const int most = std::max(0, 15 - integerDigits);
    std::string text = fixed(s.entry, most);
    int kept = most;
    // Drops trailing zeros from the rounded text. 0.1 + 0.2 prints as 0.300000000000000 and ends
    // as 0.3 with kept 1. 5 prints as 5.00000000000000 and ends as "5." with kept 0, which clears
    // pointTyped. At 15 or more integer digits most is 0 and nothing is cut.
    while (kept > 0 && text.back() == '0') {
        text.pop_back();
        --kept;
    }
    // The value is read back from the rounded text, so digits beyond 15 significant ones leave the
    // entry as well as the display.
    s.entry = std::strtod(text.c_str(), nullptr);
    if (s.entry == 0) s.entry = 0;  // no negative zero out of a rounding
    s.decimals = static_cast<int16_t>(kept);
    s.pointTyped = kept > 0;
}

// Half to even on the magnitude, keeping the sign.
double roundToHundredths(double value) {
    // 0.375 scales to 37.5, and whole 37 is odd, so it rounds up to 0.38. 0.125 scales to 12.5,
    // and whole 12 is even, so it stays 0.12. -0.375 gives -0.38 through copysign.
    const double scaled = std::fabs(value) * 100;
    // A value too large to scale by 100, or one already infinite, is returned unchanged.
    if (!std::isfinite(scaled)) return value;
    double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
    return std::copysign(whole / 100, value);
}

// ---- Tape and operations -------------------------------------------------------------

void addTapeLine(CalculatorState& s, double value, bool pointTyped, int16_t decimals, std::string_view key) {
    // Slides every slot up one and drops slot 1, so the new line goes into slot 22 at the bottom.
    // tapeTop stops at 2 so the border stays on row 1, which leaves 21 lines in view while slot 1
    // is still kept and saved.
    for (int i = 1; i < tapeLines; ++i) s.tape[i] = s.tape[i + 1];
    if (s.tapeTop > 2) --s.tapeTop;
    // Only the key's first character is stored. An empty key gives a blank operator, which marks a
    // result line.
    s.tape[tapeLines] = CalculatorTapeLine{value, pointTyped, decimals, key.empty() ? " " : std::string(key.substr(0, 1))};
    drawStrip(s);
}

// An operation without a finite result: an error line on the tape, and everything
// starts again from 0.
void failOperation(CalculatorState& s) {
    // The operand line is already on the tape when this runs: for 5/0= the tape reads 5 /, 0 = and
    // then the error line.
    addTapeLine(s, 0, false, 0, errorOperator);
    s.entry = s.total = 0;
    s.pointTyped = false;
    s.decimals = 0;
    // pendingOp and lastKey are emptied so the next number starts a new calculation and is not
    // combined with the lost total.
    s.pendingOp.clear();
    s.lastKey.clear();
    s.entering = false;
    s.cleared = false;
    s.failed = true;
}

void clearKey(CalculatorState& s) {
    // While a number is being typed, C drops it and shows the running total again. Otherwise the
    // first C zeroes entry and total, and any further C hides the tape.
    if (s.entering) {
        s.entering = false;
        s.entry = s.total;
        s.pointTyped = false;
        s.decimals = 0;
    } else if (!s.cleared) {
        s.entry = s.total = 0;
        s.pointTyped = false;
        s.decimals = 0;
        s.lastKey.clear();
        s.cleared = true;
    } else {
        // A second clear in a row also takes the tape away.
        s.tapeTop = emptyTape;
        // The tape is only hidden: its slots stay filled and are saved, and the next addTapeLine
        // shows it again from row 22 up. Popping first lets the screen beneath reappear where the
        // tape stood before the strip is drawn anew.
        popWindow();
        pushStrip(s);
    }
}

// Every key here is first remembered in lastKey. C, R and % return before the arithmetic and leave
// pendingOp as it was.
void operation(CalculatorState& s, char key) {
    s.lastKey = std::string(1, key);
    switch (key) {
        case 'C':
            clearKey(s);
            return;
        case 'R':
            // R rounds the entry, makes it the running total and shows it with two decimals
            // whatever it had before.
            s.entry = roundToHundredths(s.entry);
            s.total = s.entry;
            s.pointTyped = true;
            s.decimals = 2;
            addTapeLine(s, s.entry, true, 2, s.lastKey);
            return;
        case '%':
            addTapeLine(s, s.entry, s.pointTyped, s.decimals, s.lastKey);
            // After + or -, the percentage is taken of the running total: 200+10% turns the entry
            // into 200 / 100 x 10 = 20, which a following = adds to give 220. Otherwise the entry
            // is divided by 100, so 50% gives 0.5. total and pendingOp are untouched.
            s.entry = (s.pendingOp == "+" || s.pendingOp == "-") ? s.total / 100 * s.entry : s.entry / 100;
            if (!std::isfinite(s.entry)) return failOperation(s);
            normalizeEntry(s);
            return;
        default:
            break;
    }
    // + - * / =
    if (s.pendingOp == "+")
        s.total += s.entry;
    else if (s.pendingOp == "-")
        s.total -= s.entry;
    else if (s.pendingOp == "*")
        s.total *= s.entry;
    else if (s.pendingOp == "/")
        s.total /= s.entry;
    else
        s.total = s.entry;
    // The operator pending from the previous key is applied before this key's own, so chains run
    // left to right without precedence: 10-4*3/2= gives 6, 18, then 9. With no pending operator,
    // as at the start or after =, the entry becomes the total. The operand line is written before
    // the finite check, so a failing step still shows what was entered.
    addTapeLine(s, s.entry, s.pointTyped, s.decimals, s.lastKey);
    if (!std::isfinite(s.total)) return failOperation(s);
    // The normalized total becomes the entry, so the display shows the result and a following
    // operator key works on it.
    s.entry = s.total;
    normalizeEntry(s);
    // = adds a result line with a blank operator and empties lastKey, so pendingOp ends empty and
    // the next number starts a new total.
    if (key == '=') {
        addTapeLine(s, s.entry, s.pointTyped, s.decimals, "");
        s.lastKey.clear();
    }
    s.entering = false;
    s.cleared = false;
    s.pendingOp = s.lastKey;
}

// Digits extend the magnitude and keep the sign, so a number made negative with T
// while it is typed goes on as the operator reads it (-12, 3 gives -123).
void digitKey(CalculatorState& s, int digit) {
    // A digit after an operator, a result or a clear starts a new number from 0.
    if (!s.entering) {
        s.entry = 0;
        s.pointTyped = false;
        s.decimals = 0;
    }
    const double magnitude = std::fabs(s.entry);
    double extended;
    // Before the point a digit shifts the magnitude, so 12 then 3 gives 123. After the point it is
    // added at the next decimal place: 12. then 3 then 4 gives 12.3, then 12.34.
    if (!s.pointTyped) {
        extended = 10 * magnitude + digit;
    } else {
        // Digits past 99 decimals are ignored.
        if (s.decimals >= maxDecimals) return;
        ++s.decimals;
        extended = magnitude + digit / std::pow(10.0, s.decimals);
    }
    // A digit that would overflow leaves the entry as it was, yet the number still counts as being
    // typed.
    if (std::isfinite(extended)) s.entry = std::copysign(extended, s.entry);
    s.entering = true;
}

void pointKey(CalculatorState& s) {
    // A point after an operator or a result starts a new number at 0. A second point in the same
    // number changes nothing.
    if (!s.entering) {
        s.entry = 0;
        s.decimals = 0;
    }
    if (!s.pointTyped) {
        s.pointTyped = true;
        s.decimals = 0;
    }
    s.entering = true;
}

void backspaceKey(CalculatorState& s) {
    // Without a point, the last integer digit goes: 123, 12, 1, 0. With a point but no decimals,
    // the point itself goes.
    if (!s.pointTyped) {
        s.entry = std::trunc(s.entry / 10);
    } else if (s.decimals <= 0) {
        s.pointTyped = false;
        s.decimals = 0;
    } else {
        // Cut in decimal, not in binary: 0.290 cut to two decimals stays 0.29.
        std::string text = fixed(std::fabs(s.entry), s.decimals);
        text.pop_back();
        --s.decimals;
        s.entry = std::copysign(std::strtod(text.c_str(), nullptr), s.entry);
    }
    // A number cut down to 0 is no longer being typed, so the next digit starts fresh and = is
    // ignored until then.
    s.entering = s.entry != 0;
}

// The amount in hundredths, unsigned: all digits of |v| x 10^d but the last d - 2,
// then "." and those.
std::string resultText(const CalculatorState& s) {
    // Nothing is returned after an error, for a zero value or for a non-finite one.
    if (s.failed) return {};
    // A number being typed is the result; otherwise the running total is.
    const double value = s.entering ? s.entry : s.total;
    // d is at least 2, so d - 2 digits end up after the point.
    const int d = std::max<int>(s.decimals, 2);
    // This is checked before formatting because fixed gives no '.' for infinity or NaN, and the
    // erase below needs one.
    if (!std::isfinite(value)) return {};
    std::string digits = fixed(std::fabs(value), d);
    digits.erase(digits.find('.'), 1);
    // Leading zeros are removed, and an all-zero value gives an empty result.
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return {};
    digits.erase(0, first);
    // 12.5 (d = 2) gives "1250". 1.234 (d = 3) gives 1234 with one digit split off, "123.4".
    // 0.0001 (d = 4) leaves "1", which is padded to "01" and returned as ".01".
    const size_t fraction = static_cast<size_t>(d - 2);
    if (fraction == 0) return digits;
    if (digits.size() < fraction) digits.insert(0, fraction - digits.size(), '0');
    return digits.substr(0, digits.size() - fraction) + "." + digits.substr(digits.size() - fraction);
}

void moveStrip(CalculatorState& s, int step) {
    // On an 80-column console mostRight is 55, and the column wraps: moving left from 1 goes to
    // 55, and moving right from 55 goes to 1. The window is popped before calcColumn changes, so
    // the screen beneath is restored where the strip stood.
    const int16_t mostRight = static_cast<int16_t>(rightLimit() - stripWidth + 1);
    popWindow();
    if (step < 0)
        s.calcColumn = s.calcColumn <= 1 ? mostRight : static_cast<int16_t>(s.calcColumn - 1);
    else
        s.calcColumn = s.calcColumn >= mostRight ? 1 : static_cast<int16_t>(s.calcColumn + 1);
    pushStrip(s);
}

// ---- ZELCALC.TMP ------------------------------------------------------------------------

std::string number(double value) {
    char buffer[400];
    // Writes the shortest fixed-notation text that reads back to the same double, with no
    // exponent; for example, 1e-7 becomes 0.0000001.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "0";
    std::string text(buffer, end);
    // Negative zero is written as 0.
    return text == "-0" ? "0" : text;
}

// True is written as -1, and readTruth accepts -1, 0 and 1.
std::string truth(bool value) { return value ? "-1" : "0"; }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Fields of one line: numbers as they stand, texts in double quotes (returned with
// their quotes). False when a quote is not closed.
bool splitFields(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    bool inQuotes = false;
    for (char c : line) {
        // A quote mark toggles quoting and stays in the field, and commas inside quotes belong to
        // the text.
        if (c == '"') inQuotes = !inQuotes;
        if (c == ',' && !inQuotes) {
            fields.emplace_back(trimmed(field));
            field.clear();
        } else {
            field += c;
        }
    }
    if (inQuotes) return false;
    // The last field has no comma after it, so an empty line yields one empty field.
    fields.emplace_back(trimmed(field));
    return true;
}

bool readNumber(const std::string& field, double& value) {
    std::string_view text = field;
    // from_chars takes no leading '+', so one is skipped here. "inf" and "nan" parse but fail the
    // finite check, and an out-of-range text such as 1e999 fails with an error.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool readWhole(const std::string& field, int low, int high, int16_t& value) {
    double d = 0;
    // Only whole numbers within low..high pass, so 2.5, or 56 against a limit of 55, is refused.
    if (!readNumber(field, d) || d != std::floor(d) || d < low || d > high) return false;
    value = static_cast<int16_t>(d);
    return true;
}

bool readTruth(const std::string& field, bool& value) {
    int16_t n = 0;
    if (!readWhole(field, -1, 1, n)) return false;
    value = n != 0;
    return true;
}

bool readText(const std::string& field, size_t longest, std::string& value) {
    // The field must be quoted, and the text between the quotes may hold at most longest
    // characters and no further quote.
    if (field.size() < 2 || field.front() != '"' || field.back() != '"') return false;
    value = field.substr(1, field.size() - 2);
    return value.size() <= longest && value.find('"') == std::string::npos;
}

bool parseCalculatorFile(std::string_view contents, CalculatorState& s) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // Splits on '\n' and drops a '\r' before it, so CRLF and LF files both read; trailing blank
    // lines are ignored.
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string_view::npos) end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
    // Three header lines and at most 22 tape lines.
    if (lines.size() < 3 || lines.size() > 3u + tapeLines) return false;

    std::vector<std::string> f;
    if (!splitFields(lines[0], f) || f.size() != 4) return false;
    // The first file line holds the left column 1..55, tapeTop 2..23, entry and total.
    if (!readWhole(f[0], 1, lastStripColumn - stripWidth + 1, s.calcColumn) || !readWhole(f[1], 2, emptyTape, s.tapeTop) ||
        !readNumber(f[2], s.entry) || !readNumber(f[3], s.total))
        return false;
    if (!splitFields(lines[1], f) || f.size() != 4) return false;
    // The second holds cleared, entering and pointTyped as -1, 0 or 1, then decimals 0..99.
    if (!readTruth(f[0], s.cleared) || !readTruth(f[1], s.entering) || !readTruth(f[2], s.pointTyped) ||
        !readWhole(f[3], 0, maxDecimals, s.decimals))
        return false;
    if (!splitFields(lines[2], f) || f.size() != 2) return false;
    // The third holds lastKey and pendingOp as quoted texts of at most one character, and
    // pendingOp must be empty or one of + - * /.
    if (!readText(f[0], 1, s.lastKey) || !readText(f[1], 1, s.pendingOp)) return false;
    if (!s.pendingOp.empty() && std::string_view("+-*/").find(s.pendingOp[0]) == std::string_view::npos) return false;
    for (size_t i = 3; i < lines.size(); ++i) {
        // The file's first tape line fills slot 1, in the order saveCalculatorFile writes them. A
        // shorter file leaves the later slots as they were in s.
        CalculatorTapeLine& line = s.tape[i - 2];
        if (!splitFields(lines[i], f) || f.size() != 4) return false;
        if (!readNumber(f[0], line.value) || !readTruth(f[1], line.pointTyped) ||
            !readWhole(f[2], 0, maxDecimals, line.decimals) || !readText(f[3], 1, line.op))
            return false;
    }
    // s may be partly filled when false is returned, which is why loadCalculatorFile parses into a
    // separate state.
    return true;
}

}  // namespace

std::string calculatorDisplay(double value, bool pointTyped, int16_t decimals) {
    // 21 mask positions of integer digits in thousands groups. The point and decimals are appended
    // and the front is cut off, so the mask keeps 21 characters after the leading "-"; with two
    // decimals the front "Z,Z" is dropped.
    std::string mask = "Z,ZZZ,ZZZ,ZZZ,ZZZ,ZZ9";
    if (pointTyped) mask += '.';
    mask.append(static_cast<size_t>(std::clamp<int>(decimals, 0, maxDecimals)), '9');
    return formatByMask("-" + mask.substr(mask.size() - 21), value);
}

std::string calculatorFileName() { return sessionSettings.terminalDir + "ZELCALC.TMP"; }

bool loadCalculatorFile(CalculatorState& state) {
    // Starts from defaults, so a missing, unreadable or blank file gives a fresh calculator and
    // counts as success. A damaged file gives false and leaves the defaults.
    state = CalculatorState{};
    std::string contents;
    if (!os::readWholeFile(calculatorFileName(), contents) || trimmed(contents).empty()) return true;
    CalculatorState loaded;
    if (!parseCalculatorFile(contents, loaded)) return false;
    state = loaded;
    return true;
}

// Writes the layout parseCalculatorFile reads: three header lines and all 22 tape slots, each
// ended by CRLF. The write's own result is returned.
bool saveCalculatorFile(const CalculatorState& s) {
    const std::string crlf = "\r\n";
    std::string out;
    out += std::to_string(s.calcColumn) + "," + std::to_string(s.tapeTop) + "," + number(s.entry) + "," +
           number(s.total) + crlf;
    out += truth(s.cleared) + "," + truth(s.entering) + "," + truth(s.pointTyped) + "," + std::to_string(s.decimals) +
           crlf;
    out += quoted(s.lastKey) + "," + quoted(s.pendingOp) + crlf;
    for (int i = 1; i <= tapeLines; ++i) {
        const CalculatorTapeLine& line = s.tape[i];
        out += number(line.value) + "," + truth(line.pointTyped) + "," + std::to_string(line.decimals) + "," +
               quoted(line.op) + crlf;
    }
    return os::writeFileAtomically(calculatorFileName(), out);
}

bool openCalculatorView(CalculatorState& state) {
    state = CalculatorState{};
    // A console smaller than the strip opens nothing, and nothing is drawn.
    if (screenWidth() < stripWidth || screenHeight() < stripRows) return false;
    const std::string name = calculatorFileName();
    // An empty file is created when none exists, and "ab" does not truncate.
    if (!os::fileExists(name)) {
        if (std::FILE* file = os::openFile(name, "ab")) std::fclose(file);
    }
    // The load result is ignored: a damaged file leaves the default state, so the calculator opens
    // fresh and the file is rewritten on close.
    loadCalculatorFile(state);
    const int16_t mostRight = static_cast<int16_t>(rightLimit() - stripWidth + 1);
    // A column saved on a wider console is pulled in so that the strip fits this one.
    if (state.calcColumn > mostRight) state.calcColumn = mostRight;
    // Paired with setColor("-") in closeCalculatorView.
    setColor("+n");
    // The cursor's earlier visibility is kept for closeCalculatorView to restore.
    state.cursorWasVisible = term::cursorVisible();
    term::setCursorVisible(false);
    pushStrip(state);
    state.open = true;
    return true;
}

bool calculatorViewKey(CalculatorState& s, int16_t key, std::string& result) {
    result.clear();
    if (!s.open) return false;
    // Codes outside 0..255 are special keys. Arrows move the strip, Alt+F ends with the result,
    // and any other is ignored without a redraw.
    if (key > 255 || key < 0) {
        switch (key) {
            case keycode::left:
            case keycode::ctrlLeft:
                moveStrip(s, -1);
                return true;
            case keycode::right:
            case keycode::ctrlRight:
                moveStrip(s, 1);
                return true;
            case keycode::altF:
                result = resultText(s);
                return false;
            default:
                return true;
        }
    }
    char c = static_cast<char>(key);
    // Letters are folded to upper case, so f, r, c and t act like F, R, C and T.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // F ends the session, handing back the amount from resultText.
    if (c == 'F') {
        result = resultText(s);
        return false;
    }
    // Esc ends the session with result left empty, since it was cleared on entry.
    if (key == keycode::esc) return false;

    // Cleared before the key is handled, so an operation that fails during this key sets it again.
    s.failed = false;
    if (c >= '0' && c <= '9')
        digitKey(s, c - '0');
    else if (c == '.')
        pointKey(s);
    else if (key == keycode::backspace)
        backspaceKey(s);
    else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == 'R' || c == 'C')
        operation(s, c);
    else if (c == '=' || key == keycode::enter) {
        // = or Enter acts only on a number being typed, so a second = repeats nothing.
        if (s.entering) operation(s, '=');
    } else if (c == 'T')
        s.entry = -s.entry;
    // Every ordinary key ends with a redraw, including keys that do nothing and T, which negates
    // the entry without starting a new number.
    drawDisplay(s);
    return true;
}

void closeCalculatorView(CalculatorState& state) {
    // Closing twice, or closing a view that never opened, does nothing.
    if (!state.open) return;
    // The window is popped before saving, so the screen is restored even if the write fails, and a
    // failed save is not reported.
    popWindow();
    saveCalculatorFile(state);
    term::setCursorVisible(state.cursorWasVisible);
    setColor("-");
    state.open = false;
}

// Reads keys until calculatorViewKey returns false; result holds the amount only when F or Alt+F
// ended the session.
std::string runCalculator() {
    CalculatorState state;
    if (!openCalculatorView(state)) return {};
    std::string result;
    for (;;) {
        int16_t key = 0;
        waitKey(key);
        if (!calculatorViewKey(state, key, result)) break;
    }
    closeCalculatorView(state);
    return result;
}
