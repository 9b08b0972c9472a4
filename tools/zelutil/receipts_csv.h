// The receipts of a report run as CSV for spreadsheets (zelutil report --csv): UTF-8,
// quoted as RFC 4180 asks, a header row, then one row per listed receipt in the
// order of the report, made from the record buffers while the report prints the
// receipt's detail line, so the two can never disagree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct ReceiptsCsvState {
    std::FILE* out = nullptr;  // while a report run is followed
    long long rows = 0;        // receipt rows written
    bool writeFailed = false;
};
extern ReceiptsCsvState receiptsCsv;

// One field: as it stands, or in double quotes (inner quotes doubled) when it holds
// a comma, a double quote, a line break or leading or trailing blanks; a text that
// starts with =, +, @, a tab or a carriage return gets a ' in front, so that a
// spreadsheet keeps it text instead of running it as a formula.
std::string csvField(std::string_view utf8);
// Hundredths as a plain decimal: "-12.50", "1234.56" (no thousands separator).
std::string csvAmount(int32_t hundredths);
// A packed date as YYYY-MM-DD; "" for the empty date or one that is not a date.
std::string csvDate(std::string_view packed);

// The header row, ended by CR LF.
std::string csvHeaderRow();
// The row of the receipt in the record buffers, ended by CR LF.
std::string csvReceiptRow(bool collected);

// Writes the header to `out` and follows the report runs until stopReceiptsCsv.
void startReceiptsCsv(std::FILE* out);
// Stops following; false when a write failed.
bool stopReceiptsCsv();
