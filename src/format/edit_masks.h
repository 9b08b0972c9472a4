// Numeric edit masks, money amounts and the display currency.
#pragma once

#include <string>
#include <string_view>

// The separators of the installation, handed over by the session layer when it
// loads (setNumberSeparators), and the currencies of setCurrency.
struct NumberFormatState {
    char decimalChar = '\'';
    char thousandsChar = '.';
    std::string primaryCurrency;
    std::string alternateCurrency;
    std::string displayCurrency;
};
extern NumberFormatState numberFormatState;

// The separators as the installation states them: the first character of each,
// the default above when the setting is empty or starts with a blank or a NUL.
void setNumberSeparators(std::string_view decimal, std::string_view thousands);

// Result has exactly the mask's length, whatever the value (non-finite included).
std::string formatByMask(std::string_view mask, double value);
// Amount in hundredths laid into a mask rebuilt from the template; template's length.
std::string formatAmount(std::string_view templ, double amountHundredths);
void setCurrency(std::string_view setting);
// True when the typed text is not acceptable for the mask.
bool isBadNumberText(std::string_view text, std::string_view mask);
