/*
 * Tests the mask formatter, the amount formatter, the currency setting, the number-text check and
 * the separator setting against the process-wide numberFormatState. Each test starts from the
 * default separators, with the apostrophe as the decimal character and the full stop for
 * thousands, and the earlier state is put back afterwards. Most tests run tables of cases in a
 * loop and stream the mask and value into the failure message. The length tests cross fixed and
 * seeded random masks with edge values, so every output is checked to have exactly the mask's
 * width.
 */
#include "format/edit_masks.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Every test starts with the default separators.
class EditMasks : public ::testing::Test {
protected:
    // The state is copied and then reset, so expected strings such as " 1.234.567" rest on the
    // default separators whatever an earlier test or setNumberSeparators left behind.
    void SetUp() override {
        savedState_ = numberFormatState;
        numberFormatState = NumberFormatState{};
    }
    // Restoring the copy keeps the currencies and separators set here from leaking into other
    // suites that read the global state.
    void TearDown() override { numberFormatState = savedState_; }
    // Only the primary and display currencies are set. With "P" as display, formatAmount converts
    // the amount, as the amount cases show: 123456 hundredths comes out as "   205.414".
    void useCurrency(const char* display) {
        numberFormatState.primaryCurrency = "E";
        numberFormatState.displayCurrency = display;
    }

    NumberFormatState savedState_;
};

struct MaskCase {
    const char* mask;
    double value;
    const char* expected;
};

// Digits that do not fit fill the whole field with '!', as "99" with -12 does. Rounding is half to
// even, so "Z9" shows 2.5 as " 2" and 3.5 as " 4".
TEST_F(EditMasks, WorkedExamplesWithDefaultSeparators) {
    const std::vector<MaskCase> cases = {
        {"ZZ,ZZZ,ZZ9", 1234567, " 1.234.567"},
        {"ZZ,ZZZ,ZZ9", 1234, "     1.234"},
        {"ZZ,ZZZ,ZZ9", 5, "         5"},
        {"ZZ,ZZZ,ZZ9", 0, "         0"},
        {"ZZ,ZZZ,ZZ9", -1234, "    -1.234"},
        {"Z,ZZZ,ZZZ,ZZZ,ZZZ,ZZ9", 1234.5, "                1.234"},
        {"99,999", 5, "00.005"},
        {"**,**9", 123, "***123"},
        {"ZZ9.99", 3.5, "  3'50"},
        {"ZZ9.99", -0.05, "  -'05"},
        {"ZZ9.99-", -5, "  5'00-"},
        {"-ZZ9.99", -5, "-  5'00"},
        {"ZZ9.ZZ", 1.5, "  1'5 "},
        {"ZZ9.ZZ", 1, "  1   "},
        {"ZZZ.ZZ", 0, "      "},
        {"ZZZ.ZZ", 0.001, "   '00"},
        {"9999", -5, "00-5"},
        {"999", -12, "-12"},
        {"99", -12, "!!"},
        {"999", 1234, "!!!"},
        {"99.9", 123.4, "123'"},
        {"Z9", 2.5, " 2"},
        {"Z9", 3.5, " 4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatByMask(c.mask, c.value), c.expected) << c.mask << " " << c.value;
}

TEST_F(EditMasks, SignsRoundingAndFills) {
    const std::vector<MaskCase> cases = {
        // Half to even on the scaled value.
        {"9.99", 0.125, "0'12"},
        {"9.99", 0.375, "0'38"},
        {"Z9", 0.5, " 0"},
        {"Z9", 1.5, " 2"},
        // Sign positions.
        {"+ZZ9", 5, "+  5"},
        {"+ZZ9", -5, "-  5"},
        {"ZZ9-", 5, "  5 "},
        {"ZZ9.99+", 5, "  5'00+"},
        // The fill of a star mask reaches the separators and the point.
        {"***,**9.99", 12.5, "*****12'50"},
        {"***.**", 0, "***'00"},
        // A negative value that rounds to zero still shows its minus.
        {"ZZ9", -0.1, " -0"},
        // Literals stay where they are.
        {"ZZ9 DM", 42, " 42 DM"},
        // A sign at the left end of a fraction mask does not take a digit: the number
        // does not fit and is written out plainly (decimals that do not fit are cut).
        {"-ZZ9.99", -12345, "-12345'"},
        // A minus that finds no place left of the digits makes the field not fit.
        {"$99", -12, "!!!"},
        {".99", -0.05, "!!!"},
        {"9", -3, "!"},
        {"9", -0.4, "!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatByMask(c.mask, c.value), c.expected) << c.mask << " " << c.value;
}

// NaN, both infinities and values too large for the mask all give a row of '!' as long as the
// mask. An empty mask gives an empty result.
TEST_F(EditMasks, NonFiniteAndHugeValuesKeepTheWidth) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {nan, inf, -inf}) {
        EXPECT_EQ(formatByMask("ZZ,ZZZ,ZZ9", v), "!!!!!!!!!!");
        EXPECT_EQ(formatByMask("", v), "");
        EXPECT_EQ(formatAmount("ZZ,ZZZ,ZZ9", v), "!!!!!!!!!!");
    }
    EXPECT_EQ(formatByMask("ZZ,ZZZ,ZZ9", 1e300), "!!!!!!!!!!");
    EXPECT_EQ(formatByMask("ZZ,ZZZ,ZZ9", -std::numeric_limits<double>::max()), "!!!!!!!!!!");
    // A mask wide enough shows even the largest double in full.
    const std::string wide(400, '9');
    // 1e300 has 301 integer digits, so a 400-position all-nines mask has 400 - 301 = 99 leading
    // zeros before its '1'.
    const std::string shown = formatByMask(wide, 1e300);
    ASSERT_EQ(shown.size(), 400u);
    EXPECT_EQ(shown.substr(0, 99), std::string(99, '0'));
    EXPECT_EQ(shown[99], '1');
    // More decimals than a double can scale to.
    const std::string manyDecimals = "9." + std::string(498, '9');
    // The 498 decimal places go beyond what a double can scale to. The result still keeps the
    // 500-character width and starts with "1'0".
    const std::string small = formatByMask(manyDecimals, 1);
    ASSERT_EQ(small.size(), 500u);
    EXPECT_EQ(small.substr(0, 3), "1'0");
    EXPECT_EQ(formatByMask(manyDecimals, 0), "0'" + std::string(498, '0'));
}

// Every listed mask, including 500-character ones and masks made only of separators or signs, is
// crossed with every listed value. The values include signed zero, denormals, the double limits
// and values near 2^52 and 2^63.
TEST_F(EditMasks, EveryResultHasTheMasksLength) {
    const std::vector<std::string> masks = {
        "", "9", "Z", "*", ".", ",", "-", "+", "x", ".9", "9.", "Z.Z", "-9", "9-",
        "ZZ,ZZZ,ZZ9", "ZZ9.99", "ZZ9.99-", "-ZZ9.99", "+ZZ,ZZ9.ZZ", "**,**9.99", "99.9.9",
        "-.-.-", ",,,", "Z,ZZZ,ZZZ,ZZZ,ZZZ,ZZ9.999999", "$ZZ9.99 EUR", "zz9.zz",
        std::string(500, 'Z'), std::string(500, '9') + ".99", "." + std::string(499, 'Z'),
        std::string(250, ',') + std::string(250, '-'),
    };
    const std::vector<double> values = {
        0, -0.0, 0.001, -0.001, 0.5, -0.5, 1, -1, 12.345, -12.345, 999.995, 1234567.89,
        -98765.4321, 1e15, -1e15, 4503599627370496.5, 9.3e18, -9.3e18, 1e300, -1e300,
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (const auto& m : masks)
        for (double v : values) {
            EXPECT_EQ(formatByMask(m, v).size(), m.size()) << "mask '" << m << "' value " << v;
            // The currency is switched inside the loop, so formatAmount is checked both without
            // conversion ("E") and with it ("P").
            for (const char* currency : {"E", "P"}) {
                useCurrency(currency);
                EXPECT_EQ(formatAmount(m, v).size(), m.size()) << "template '" << m << "' value " << v;
            }
        }
}

// The fixed seed makes the 20000 cases the same on every run. ASSERT stops at the first failure
// instead of reporting thousands of them.
TEST_F(EditMasks, RandomMasksAndValuesKeepTheLength) {
    std::mt19937 random(1234);
    const std::string alphabet = "9Zz*.,-+x ";
    for (int n = 0; n < 20000; ++n) {
        std::string mask;
        const int length = std::uniform_int_distribution<int>(0, 30)(random);
        for (int j = 0; j < length; ++j)
            mask += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-6, 25)(random));
        // The magnitudes span 10^-6 to 10^25. About one value in four is rounded to a whole
        // number, and the sign is chosen at random.
        const double value = (random() % 2 ? -1 : 1) * (random() % 4 == 0 ? std::round(magnitude) : magnitude);
        ASSERT_EQ(formatByMask(mask, value).size(), mask.size()) << "mask '" << mask << "' value " << value;
        useCurrency(random() % 2 ? "P" : "E");
        ASSERT_EQ(formatAmount(mask, value).size(), mask.size()) << "template '" << mask << "' value " << value;
    }
}

struct AmountCase {
    const char* currency;
    const char* templ;
    double amount;
    const char* expected;
};

// Amounts are in hundredths. With "E" the template is rebuilt with two decimals, so 123456 shows
// as "  1.234'56". With "P" the converted amount is shown without decimals.
TEST_F(EditMasks, FormatAmountRebuildsTheMask) {
    const std::vector<AmountCase> cases = {
        {"E", "ZZ,ZZZ,ZZ9", 123456, "  1.234'56"},
        {"E", "ZZ,ZZZ,ZZ9", 0, "      0'00"},
        {"E", "ZZ,ZZZ,ZZZ", 0, "          "},
        {"E", "ZZ,ZZZ,ZZZ", 5, "      0'05"},
        {"E", "ZZ,ZZZ,ZZ9", -123456, " -1.234'56"},
        {"E", "ZZ,ZZZ,ZZ9", 1e12, "!!!!!!!!!!"},
        {"E", "ZZZ9-", -123, "1'23-"},
        {"E", "+ZZZZZ9", 12345, "+123'45"},
        {"E", "**,**9", 5, "**0'05"},
        // Decimals of the template are not copied; two more are added (and cut
        // again when the integer part needs the room).
        {"E", "ZZZ9.9", 12345, "123'45"},
        {"P", "ZZ,ZZZ,ZZ9", 123456, "   205.414"},
        {"P", "ZZ,ZZZ,ZZ9", 0, "         0"},
        {"P", "ZZZ9.99", 100, " 166'39"},
        // No display currency chosen yet counts as the base currency.
        {"", "ZZ,ZZZ,ZZ9", 123456, "  1.234'56"},
    };
    for (const auto& c : cases) {
        // Only the display currency is set here, and the primary stays at its default. The empty
        // case shows that an unset display gives the same output as "E".
        numberFormatState.displayCurrency = c.currency;
        EXPECT_EQ(formatAmount(c.templ, c.amount), c.expected)
            << c.currency << " " << c.templ << " " << c.amount;
    }
}

// Each sequence starts from a fresh state, because setCurrency's result depends on what earlier
// calls left behind. In the second sequence, "a,E" sets the primary to E; "x,P" adds P as the
// alternate while the display stays E; "p" switches the display to P; and "" sends it back to E.
TEST_F(EditMasks, SetCurrencySequences) {
    struct Step {
        const char* setting;
        const char* primary;
        const char* alternate;
        const char* display;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{"a,E", "E", "", "E"}, {"p", "E", "", "E"}, {"", "E", "", "E"}},
        {{"a,E", "E", "", "E"}, {"x,P", "E", "P", "E"}, {"p", "E", "P", "P"}, {"", "E", "P", "E"}},
        {{"A, p ", "P", "", "P"}, {"b,", "P", "P", "P"}, {"Pesetes", "P", "P", "P"}},
        {{"a,", "E", "", "E"}, {"z,d", "E", "D", "E"}, {"P", "E", "D", "D"}, {"q", "E", "D", "E"}},
        {{"p", "", "", ""}, {",", "", "", ""}, {"a,  ", "E", "", "E"}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        numberFormatState = NumberFormatState{};
        for (const auto& step : sequences[s]) {
            setCurrency(step.setting);
            EXPECT_EQ(numberFormatState.primaryCurrency, step.primary) << "sequence " << s << " '" << step.setting << "'";
            EXPECT_EQ(numberFormatState.alternateCurrency, step.alternate) << "sequence " << s << " '" << step.setting << "'";
            EXPECT_EQ(numberFormatState.displayCurrency, step.display) << "sequence " << s << " '" << step.setting << "'";
        }
    }
}

// With an empty mask only digits and blanks pass. A mask with '-' or '+' admits one sign, and a
// '.' admits one point. A sign in the wrong place, a second point, a tab or a byte above 127 makes
// the text bad.
TEST_F(EditMasks, IsBadNumberText) {
    struct Case {
        const char* text;
        const char* mask;
        bool bad;
    };
    const std::vector<Case> cases = {
        {"12 3", "", false}, {"", "", false}, {"   ", "", false}, {"0123456789", "", false},
        {"-12", "", true},   {"1.5", "", true}, {"1a", "", true}, {"+1", "", true},
        {"-12.5", "-ZZ9.99", false}, {"+12", "ZZ9+", false}, {" - 1", "-ZZ9", false},
        {".5", "ZZ9.99", false},     {"1-2", "-ZZ9.99", true}, {"--1", "-ZZ9.99", true},
        {"1.2.3", "-ZZ9.99", true},  {"x-1", "-ZZ9.99", true}, {".-5", "-ZZ9.99", true},
        {"-1", "ZZ9.99", true},      {"12", "ZZ9", false},
        {"1\t2", "", true},          {"\xB7", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isBadNumberText(c.text, c.mask), c.bad) << "'" << c.text << "' mask '" << c.mask << "'";
    // The length is given explicitly, so the embedded NUL reaches the check instead of ending the
    // literal.
    EXPECT_TRUE(isBadNumberText(std::string("1\0", 2), ""));
}

// The first character of each setting is taken. An empty setting, or one that starts with a blank
// or a NUL, keeps that separator's default: "\0," for the decimal still shows the apostrophe.
TEST_F(EditMasks, SeparatorsAsTheInstallationStatesThem) {
    struct Case {
        std::string decimal, thousands;
        const char* shown;
    } cases[] = {
        {",x", ".", " 1.234,50"},
        {",", " ", " 1.234,50"},  // a blank setting keeps the default
        {"", "", " 1.234'50"},
        {std::string("\0,", 2), ",", " 1,234'50"},
        {".", ",", " 1,234.50"},
    };
    for (const Case& c : cases) {
        setNumberSeparators(c.decimal, c.thousands);
        EXPECT_EQ(formatByMask("ZZ,ZZ9.99", 1234.5), c.shown) << c.decimal << " " << c.thousands;
    }
}

}  // namespace
