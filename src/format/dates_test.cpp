/*
 * Tests the packed-date functions of dates.h: display through formatDate with month names in four
 * languages, weekdays and day, month and year differences on both sides of the 1582 change,
 * reading typed dates with checkDateText and parseDateText, and packCodeText. Every test runs in
 * the Dates fixture, which resets the shared dateDisplayState and pins the clock's year, because
 * formatDate reads that global and the two-digit year window moves with today's date. Expected
 * packed values are built with packDigits from plain digit strings, so each case reads as
 * YYYYMMDD. The last tests feed random and malformed input and check only bounds: sizes, return
 * codes and the weekday range.
 */
#include "format/dates.h"

#include "format/text_utils.h"
#include "platform/os/os.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

using testsupport::cp850;

namespace {

// packDigits puts two digits in each byte, so eight YYYYMMDD digits give the four-byte date the
// functions under test take.
std::string packed(const char* yyyymmdd) { return packDigits(yyyymmdd); }
// What parseDateText returns for text with no date in it; the random test uses it to tell an
// accepted date from an empty one.
const std::string kEmptyDate(4, '\x80');

// Every test runs in 2025 (unless it fixes another year), with the display settings
// at their defaults.
class Dates : public ::testing::Test {
protected:
    // dateDisplayState is a global shared by every test, so it is saved here and put back in
    // TearDown; starting from a default-constructed state keeps one test's settings out of the
    // next. Year 2025 fixes the two-digit window the typed-date cases rely on.
    void SetUp() override {
        savedState_ = dateDisplayState;
        dateDisplayState = DateDisplayState{};
        setYear(2025);
    }
    // The clock override is cleared and the settings restored, so later suites see the real date
    // and the display they had before.
    void TearDown() override {
        os::setClockOverride(nullptr);
        dateDisplayState = savedState_;
    }
    // Only the year moves the window; month and day stay at 15 June so a test changes nothing
    // else.
    void setYear(int year) {
        os::LocalDateTime today;
        today.year = year;
        today.month = 6;
        today.day = 15;
        os::setClockOverride(&today);
    }

    DateDisplayState savedState_;
};

// expected is a std::string so it can hold what cp850(...) returns for names with accented
// letters.
struct FormatCase {
    const char* language;
    const char* date;
    int16_t style;
    const char* parts;
    std::string expected;
};

// Style 0 pads the numeric form to 10 characters ("15/1/2024" plus a space), style 1 uses the
// short month name, style -1 gives zero-padded year-month-day, and styles 2 and 3 write the month
// out with the language's words around it. A date of zeros shows as 10 spaces in style 0 and as
// nothing in style 2; unknown or empty language codes fall back to Catalan names.
TEST_F(Dates, FormatDateInFourLanguages) {
    const std::vector<FormatCase> cases = {
        {"CAT", "20240115", 0, "dma", "15/1/2024 "},
        {"CAT", "20240115", 1, "dma", "15/gen/2024"},
        {"CAT", "20240115", -1, "dma", "2024-01-15"},
        {"CAT", "20240115", 2, "dma", "15 de gener del 2024"},
        {"SPA", "20240115", 2, "dma", "15 de enero de 2024"},
        {"GLG", "20240115", 2, "dma", "15 de janeiro do 2024"},
        {"OCI", "20240115", 2, "dma", cp850("15 de gèr deth 2024")},
        {"CAT", "20240403", 2, "dma", "3 d'abril del 2024"},
        {"OCI", "20240403", 2, "dma", "3 d'abriu deth 2024"},
        {"SPA", "20240403", 2, "dma", "3 de abril de 2024"},
        {"GLG", "20240403", 2, "dma", "3 de abril do 2024"},
        {"CAT", "20241008", 2, "DMA", "8 d'octubre del 2024"},
        {"CAT", "20240301", 2, "dma", cp850("1 de març del 2024")},
        {"GLG", "20240301", 3, "dma", cp850("1 de março do 2024")},
        {"OCI", "20240201", 2, "dma", cp850("1 de hereuèr deth 2024")},
        {"OCI", "20240115", 1, "dma", cp850("15/gèr/2024")},
        {"SPA", "20240915", 1, "dma", "15/sep/2024"},
        {"SPA", "20240915", 2, "dma", "15 de septiembre de 2024"},
        {"CAT", "20240115", 0, "ma", "1/2024 "},
        {"CAT", "20240115", 1, "m", "gen"},
        {"CAT", "20240115", 2, "m", "gener"},
        {"CAT", "20240115", 2, "ma", "gener del 2024"},
        {"CAT", "20240115", 0, "a", "2024"},
        {"CAT", "20240115", 0, "", ""},
        {"CAT", "00000000", 0, "dma", "          "},
        {"CAT", "00000000", 2, "dma", ""},
        {"CAT", "00000000", -1, "dma", "0000-00-00"},
        {"XYZ", "20240115", 2, "dma", "15 de gener del 2024"},
        {"", "20240115", 2, "dma", "15 de gener del 2024"},
        // A month outside 1..12 has no name: its number stands in.
        {"CAT", "20241315", 2, "dma", "15 de 13 del 2024"},
        {"CAT", "20240015", 1, "dma", "15/0/2024  "},
        // Styles below -1 show as numeric dates.
        {"CAT", "20240115", -7, "dma", "15/1/2024 "},
    };
    // The language is set straight on the global, not through setDateDisplay, so order and
    // separator keep the defaults from SetUp.
    for (const auto& c : cases) {
        dateDisplayState.languageCode = c.language;
        EXPECT_EQ(formatDate(packed(c.date), c.style, c.parts), c.expected)
            << c.language << " " << c.date << " style " << c.style << " parts " << c.parts;
    }
}

TEST_F(Dates, DateOrderAndSeparatorSettings) {
    // The named style follows the order as well, giving "2024 de gener del 15" with the day last.
    dateDisplayState.dateOrder = "AMD";
    EXPECT_EQ(formatDate(packed("20240115"), 0, "dma"), "2024/1/15 ");
    EXPECT_EQ(formatDate(packed("20240115"), 2, "dma"), "2024 de gener del 15");
    // Lower-case letters in the order are not parts.
    dateDisplayState.dateOrder = "dma";
    EXPECT_EQ(formatDate(packed("20240115"), 0, "dma"), "          ");
}

// Worked cases: "-x" keeps '-', "AMDD" is cut to "AMD", "AM" is padded to "AM " and an empty order
// becomes "DMA". The blank third letter shows nothing, so "AM " gives "2024.1" padded to 10; "XYZ"
// is kept as given yet names months in Catalan.
TEST_F(Dates, SettingsAsTheInstallationStatesThem) {
    struct Case {
        const char *separator, *order, *language;
        char expectedSeparator;
        const char *expectedOrder, *shown, *named;
    } cases[] = {
        {"-x", "AMDD", "SPA", '-', "AMD", "2024-1-15 ", "2024 de enero de 15"},
        {"", "", "GLG", '/', "DMA", "15/1/2024 ", "15 de janeiro do 2024"},
        {".", "AM", "CAT", '.', "AM ", "2024.1    ", "2024 de gener"},
        {"/", "MDA", "XYZ", '/', "MDA", "1/15/2024 ", "gener del 15 del 2024"},
    };
    for (const Case& c : cases) {
        setDateDisplay(c.separator, c.order, c.language);
        EXPECT_EQ(dateDisplayState.dateSeparator, c.expectedSeparator) << c.separator;
        EXPECT_EQ(dateDisplayState.dateOrder, c.expectedOrder) << c.order;
        EXPECT_EQ(dateDisplayState.languageCode, c.language);
        EXPECT_EQ(formatDate(packed("20240115"), 0, "dma"), c.shown) << c.order;
        EXPECT_EQ(formatDate(packed("20240115"), 2, "dma"), c.named) << c.order << " " << c.language;
    }
}

// Weekdays run from 1 for Monday to 7 for Sunday, the ISO numbering the Gregorian test compares
// against. 4 October 1582 is a Thursday (4) and the next day, 15 October, a Friday (5); 1 January
// 0001 gives Saturday (6), so days before the change follow the Julian calendar.
TEST_F(Dates, WeekdayAroundTheCalendarChange) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"20240101", 1}, {"20251211", 4}, {"20000229", 2}, {"19000101", 1},
        {"15821004", 4}, {"15821015", 5}, {"15820101", 1}, {"00010101", 6},
    };
    for (const auto& [date, weekday] : cases) EXPECT_EQ(weekdayOf(packed(date)), weekday) << date;
}

TEST_F(Dates, WeekdayAdvancesOneADayAcrossYears) {
    // From 1 September 1582 to the end of 1600, skipping the ten dropped days,
    // each day is the weekday after the one before.
    int previous = weekdayOf(packed("15820901"));
    // Every candidate from 1582 to 1600 is generated, impossible days such as 31 February
    // included; the two filters below keep only real dates after the start, in calendar order.
    for (int year = 1582; year <= 1600; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= 31; ++day) {
                const std::string text = zeroPad(year, 4) + zeroPad(month, 2) + zeroPad(day, 2);
                // Skips the start itself and 5 to 14 October 1582, the days the change left out.
                if (text <= "15820901" || (text >= "15821005" && text <= "15821014")) continue;
                // checkDateText takes the day first, so the text is rebuilt as DDMMYYYY; a nonzero
                // result means there is no such day.
                if (checkDateText(zeroPad(day, 2) + zeroPad(month, 2) + zeroPad(year, 4)) != 0) continue;
                const int weekday = weekdayOf(packDigits(text));
                // previous % 7 + 1 wraps Sunday (7) back to Monday (1).
                ASSERT_EQ(weekday, previous % 7 + 1) << text;
                previous = weekday;
            }
}

TEST_F(Dates, GregorianDatesAgreeWithTheStandardCalendar) {
    // After the reform the weekday and the distance in days must match the
    // proleptic Gregorian calendar of the standard library.
    using namespace std::chrono;
    // The fixed seed keeps the 4000 sampled dates the same on every run.
    std::mt19937 random(20240115);
    const sys_days base{year_month_day{year{1583}, month{1}, day{1}}};
    // Offsets run from 0, for 1 January 1583, up to the count of days to 31 December 9999, the
    // last date a four-digit year holds.
    const int last = static_cast<int>((sys_days{year_month_day{year{9999}, month{12}, day{31}}} - base).count());
    for (int n = 0; n < 4000; ++n) {
        const int offset = std::uniform_int_distribution<int>(0, last)(random);
        const year_month_day d{base + days{offset}};
        const std::string text = zeroPad(int(d.year()), 4) + zeroPad(unsigned(d.month()), 2) + zeroPad(unsigned(d.day()), 2);
        ASSERT_EQ(weekdayOf(packDigits(text)), int(weekday{sys_days{d}}.iso_encoding())) << text;
        // Swapped arguments and a lower-case unit must give the same positive count, so the
        // difference is a distance, not a signed value.
        ASSERT_EQ(dateDifference(packDigits("15830101"), packDigits(text), "D"), offset) << text;
        ASSERT_EQ(dateDifference(packDigits(text), packDigits("15830101"), "d"), offset) << text;
    }
}

TEST_F(Dates, DateDifference) {
    struct Case {
        const char* a;
        const char* b;
        const char* unit;
        int32_t expected;
    };
    // Months and years count only whole units: 1 March 2023 to 29 February 2024 is 0 years but 11
    // months. 1500 counts 366 days as a Julian leap year, while 4 to 15 October 1582 counts 11
    // days, as if the ten dropped days existed. Any unit other than one letter D, M or A,
    // including "" and "DD", gives 0.
    const std::vector<Case> cases = {
        {"20240101", "20240301", "D", 60}, {"20240101", "20240301", "M", 2}, {"20240101", "20240301", "A", 0},
        {"20240301", "20240101", "d", 60}, {"20240301", "20240101", "m", 2}, {"20240301", "20240101", "a", 0},
        {"20230301", "20240229", "A", 0},  {"20230301", "20240229", "M", 11},
        {"20230301", "20240301", "A", 1},  {"20230301", "20240301", "D", 366},
        {"20231231", "20240101", "D", 1},  {"20000101", "20250101", "D", 9132},
        {"19000101", "19010101", "D", 365}, {"15000101", "15010101", "D", 366},
        {"15821004", "15821015", "D", 11}, {"20240115", "20240115", "D", 0},
        {"20240101", "20240301", "X", 0},  {"20240101", "20240301", "", 0}, {"20240101", "20240301", "DD", 0},
        {"00000000", "99991231", "A", 9999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dateDifference(packed(c.a), packed(c.b), c.unit), c.expected) << c.a << " " << c.b << " " << c.unit;
    // Zeros to 31 December 9999 span about 10000 years of at least 365 days, so the count must
    // pass 3.6 million.
    EXPECT_GT(dateDifference(packed("00000000"), packed("99991231"), "D"), 3600000);
}

// packedAs is what parseDateText must produce, given even when check is -1.
struct TypedCase {
    const char* text;
    int16_t check;
    const char* packedAs;  // "00000000" when unreadable
};

TEST_F(Dates, TypedDatesIn2025) {
    // Reading and checking are separate: parseDateText packs 29/02/2023 as 20230229 though
    // checkDateText rejects it, so callers must check before using the packed date. In 2025 a
    // two-digit 74 becomes 2074 and 76 becomes 1976.
    const std::vector<TypedCase> cases = {
        {"15/1/24", 0, "20240115"},
        {"15-1-24", 0, "20240115"},
        {"150124", 0, "20240115"},
        {"15.01.2024", 0, "20240115"},
        {"15012024", 0, "20240115"},
        {"1/2/75", 0, "19750201"},   // the check allows 50 years ahead, the packing 49
        {"1/2/74", 0, "20740201"},
        {"1/2/76", 0, "19760201"},
        {"1/2/0", 0, "20000201"},
        {"1/2/123", 0, "20230201"},  // not written in full: placed in the window
        {" 5/ 3/2024", 0, "20240305"},
        {"5 / 3 / 2024 ", 0, "20240305"},
        {"1 5/3/2024", 0, "20240301"},  // digits left of the first inner space
        {"15 124", 0, "20240115"},
        {"29/02/2023", -1, "20230229"},
        {"31/04/2024", -1, "20240431"},
        {"29/02/2024", 0, "20240229"},
        {"29/2/1900", -1, "19000229"},
        {"29/2/2000", 0, "20000229"},
        {"10/10/1582", -1, "15821010"},
        {"5/10/1582", -1, "15821005"},
        {"14/10/1582", -1, "15821014"},
        {"4/10/1582", 0, "15821004"},
        {"15/10/1582", 0, "15821015"},
        {"0/1/2024", -1, "20240100"},
        {"1/13/2024", -1, "20241301"},
        {"1/0/24", -1, "00240001"},  // no window without day and month
        {"1/1/9999", 0, "99990101"},
        {"1/1/32767", -1, "27670101"},  // a year a packed date cannot hold
        {"15/1", -1, "00000000"},
        {"1/2/3/4", -1, "00000000"},
        {"1a/2/2024", -1, "00000000"},
        {"15/1/2O24", -1, "00000000"},
        {"", -1, "00000000"},
        {"   ", -1, "00000000"},
        {"1/1/32768", -1, "00000000"},
        {"99999/1/2024", -1, "00000000"},
        {"1/70000/2024", -1, "00000000"},
        {"1/1/000000000000002024", 0, "20240101"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkDateText(c.text), c.check) << "'" << c.text << "'";
        EXPECT_EQ(parseDateText(c.text), packed(c.packedAs)) << "'" << c.text << "'";
    }
    // Letters alone give kEmptyDate.
    EXPECT_EQ(parseDateText("nonsense"), kEmptyDate);
}

TEST_F(Dates, TwoDigitYearWindowFollowsToday) {
    // 29 February 00 is a date only when the year is placed in 2000, not in 2100.
    setYear(2050);
    EXPECT_EQ(checkDateText("29/2/00"), 0);
    EXPECT_EQ(parseDateText("1/1/00"), packed("20000101"));
    // From 2051 the year 2000 lies 51 years back, so 00 moves to 2100, which has no 29 February.
    setYear(2051);
    EXPECT_EQ(checkDateText("29/2/00"), -1);
    EXPECT_EQ(parseDateText("1/1/00"), packed("21000101"));
    // From 1999 the window reaches 2048 ahead and 1949 back, one year fewer ahead than back.
    setYear(1999);
    EXPECT_EQ(parseDateText("1/1/48"), packed("20480101"));
    EXPECT_EQ(parseDateText("1/1/49"), packed("19490101"));
}

TEST_F(Dates, PackCodeText) {
    // "12.34" packs as the groups 0012 and 0034; a leading point adds an empty group of 0000 while
    // a trailing point adds none.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"01", "0001"},
        {"0", "0000"},
        {"123456", "123456"},
        {"12.34", "00120034"},
        {"0123456", "3456"},
        {"123456.7890", "1234567890"},  // 11 characters with one point: wide first group
        {"1234567.890", "2345670890"},
        {"12.", "0012"},
        {"12. ", "0012"},
        {"1..2", "000100000002"},
        {"1. .2", "000100000002"},
        {".5", "00000005"},
        {"-12", "0012"},
        {"0 12", "0012"},
        {"0  7", "0007"},
        {"0-3", "0000"},
        {"1234567890123", "0123"},
        {"99999999999999999999999999999", "9999"},
        {"0abc", "0000"},
    };
    for (const auto& [text, digits] : cases)
        EXPECT_EQ(packCodeText(text), packDigits(digits)) << "'" << text << "'";
    // "0001" takes 2 bytes and "123456" takes 3, two digits to a byte.
    EXPECT_EQ(packCodeText("01").size(), 2u);
    EXPECT_EQ(packCodeText("123456").size(), 3u);
    EXPECT_EQ(packCodeText(""), "");
}

// Random texts of digits, separators, spaces and one letter check bounds only: checkDateText
// returns 0 or -1, parseDateText always gives four bytes, and packCodeText gives at most two bytes
// per character plus four.
TEST_F(Dates, RandomTypedTextsStayBounded) {
    std::mt19937 random(7);
    const std::string alphabet = " 0123456789./-x";
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 14)(random);
        for (int j = 0; j < length; ++j)
            text += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        const int16_t check = checkDateText(text);
        ASSERT_TRUE(check == 0 || check == -1) << text;
        const std::string date = parseDateText(text);
        ASSERT_EQ(date.size(), 4u) << text;
        if (check == 0) {
            // An accepted date packs to a real date that shows again as text.
            EXPECT_NE(date, kEmptyDate) << text;
            // Style 0 shows the date day first under the default order, so an accepted date must
            // read back as valid.
            EXPECT_EQ(checkDateText(formatDate(date, 0, "dma")), 0) << text;
        }
        EXPECT_LE(packCodeText(text).size(), text.size() * 2 + 4) << text;
    }
}

TEST_F(Dates, OddInputsStayBounded) {
    std::vector<std::string> texts = {
        std::string("\0\0\0", 3), "\xFF\xFE\x80", std::string(100000, '9'), std::string(100000, '.'),
        std::string(100000, '/'), std::string(100000, ' '), "1/1/" + std::string(50000, '0') + "1",
        "//", "..", "-", ".", "/1/2024", "1//2024", "32767/32767/32767",
    };
    std::string binary;
    for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
    texts.push_back(binary);
    for (const auto& t : texts) {
        const int16_t check = checkDateText(t);
        EXPECT_TRUE(check == 0 || check == -1);
        EXPECT_EQ(parseDateText(t).size(), 4u);
        const std::string code = packCodeText(t);
        EXPECT_LE(code.size(), t.size() * 2 + 4);
    }
    // 100000 points make 100001 empty groups; the trailing one is dropped, leaving 100000 groups
    // of two bytes each, exactly the two-bytes-per-character bound.
    EXPECT_EQ(packCodeText(std::string(100000, '.')).size(), 100000u * 2);

    // Packed dates of the wrong length or with unusual bytes must still give a weekday in 1..7,
    // nonnegative differences and a bounded display.
    std::vector<std::string> packedDates = {"", "\x80", "\xFF", "\x94\x98", "\xFF\xFF\xFF\xFF", "\x80\x80\x80\x80",
                                            std::string(4, '\0'), "\x94\x98\x81\x8F\x99\x99", "\xE3\xE3\xE3\xE3"};
    for (const auto& p : packedDates) {
        const int16_t weekday = weekdayOf(p);
        EXPECT_GE(weekday, 1);
        EXPECT_LE(weekday, 7);
        for (const char* unit : {"D", "M", "A"}) {
            EXPECT_GE(dateDifference(p, packed("20240101"), unit), 0);
            EXPECT_GE(dateDifference(packed("00000000"), p, unit), 0);
        }
        for (int style : {INT16_MIN, -2, -1, 0, 1, 2, INT16_MAX}) {
            const std::string shown = formatDate(p, static_cast<int16_t>(style), "dma");
            if (style == 0 || style == 1) {
                // Styles 0 and 1 keep their widths of 10 and 11 whatever the bytes hold.
                EXPECT_EQ(shown.size(), 10u + style);
            }
            EXPECT_LE(shown.size(), 40u);
        }
    }
    EXPECT_EQ(formatDate(packed("20240115"), 0, std::string(500, 'x')).size(), 499u);
    // Styles above 2 show the full month name, as style 2 does.
    EXPECT_EQ(formatDate(packed("20240115"), INT16_MAX, "m"), "gener");
}

}  // namespace
