// CSV rows of the listed receipts.
#include "tools/zelutil/receipts_csv.h"

#include <cstdlib>

#include "data/record_layouts.h"
#include "format/text_utils.h"
#include "platform/term/code_page.h"
#include "report/receipts_report.h"

ReceiptsCsvState receiptsCsv;

namespace {

constexpr const char* lineEnd = "\r\n";

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// A record's text field: blanks of the fixed width dropped, code page 850 to UTF-8.
std::string textField(std::string_view cp850) { return csvField(term::cp850ToUtf8(trimmed(cp850))); }

void noteReceipt(bool collected) {
    if (!receiptsCsv.out || receiptsCsv.writeFailed) return;
    const std::string row = csvReceiptRow(collected);
    if (std::fwrite(row.data(), 1, row.size(), receiptsCsv.out) != row.size())
        receiptsCsv.writeFailed = true;
    else
        ++receiptsCsv.rows;
}

}  // namespace

std::string csvField(std::string_view utf8) {
    // A spreadsheet takes a cell that starts with one of these for a formula (or,
    // with tab and CR, may drop them and then find one): a quote in front keeps it
    // text, as the spreadsheets themselves do. Codes, dates and amounts never
    // start so, and stay plain values.
    std::string guarded;
    if (!utf8.empty() && std::string_view("=+@\t\r").find(utf8.front()) != std::string_view::npos) {
        guarded = "'" + std::string(utf8);
        utf8 = guarded;
    }
    const bool quote = utf8.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' '));
    if (!quote) return std::string(utf8);
    std::string out = "\"";
    for (const char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csvAmount(int32_t hundredths) {
    const long long value = hundredths;
    const long long magnitude = value < 0 ? -value : value;
    const long long cents = magnitude % 100;
    return (value < 0 ? "-" : "") + std::to_string(magnitude / 100) + (cents < 10 ? ".0" : ".") +
           std::to_string(cents);
}

std::string csvDate(std::string_view packed) {
    if (packed.size() != 4) return {};
    const std::string digits = unpackDigits(packed);
    if (digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string::npos) return {};
    const int month = std::atoi(digits.substr(4, 2).c_str()), day = std::atoi(digits.substr(6, 2).c_str());
    if (month < 1 || month > 12 || day < 1 || day > 31) return {};
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::string csvHeaderRow() {
    return std::string("property_code,property_name,receipt,unit,holder,issue_date,collection_date,amount,column,"
                       "state") +
           lineEnd;
}

std::string csvReceiptRow(bool collected) {
    // The code as the form takes it: digits without the leading zeros.
    std::string code = unpackDigits(propertyCode());
    const std::size_t firstDigit = code.find_first_not_of('0');
    code = firstDigit == std::string::npos ? "0" : code.substr(firstDigit);
    std::string row;
    row.reserve(160);
    row += csvField(code);
    row += ',';
    row += csvField(term::cp850ToUtf8(reportPropertyName()));
    row += ',';
    row += csvField(term::cp850ToUtf8(receiptReference()));
    row += ',';
    row += textField(unitDesignation());
    row += ',';
    row += textField(unitHolderName());
    row += ',';
    row += csvDate(receiptIssueDate());
    row += ',';
    row += csvDate(receiptCollectionDate());
    row += ',';
    row += csvAmount(receiptAmount());
    row += ',';
    row += collected ? "COBRAT" : "PENDENT";
    row += ',';
    row += textField(std::string(1, receiptCollectionState()));
    row += lineEnd;
    return row;
}

void startReceiptsCsv(std::FILE* out) {
    receiptsCsv = ReceiptsCsvState{};
    receiptsCsv.out = out;
    const std::string header = csvHeaderRow();
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) receiptsCsv.writeFailed = true;
    reportHooks.receiptListed = noteReceipt;
}

bool stopReceiptsCsv() {
    reportHooks.receiptListed = nullptr;
    receiptsCsv.out = nullptr;
    return !receiptsCsv.writeFailed;
}
