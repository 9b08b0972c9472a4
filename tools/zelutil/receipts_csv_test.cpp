// The CSV export: its field rules, and a demo installation's export read back
// against the print file of the same run.
#include "tools/zelutil/receipts_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/module_session.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Each case pairs an input with the exact field expected. A text that starts with a guarded
// character but also holds a comma, a quote or a line break gets both the ' and the quotes, as
// "=1,2" and "\r=1+1" show. " =1+1" starts with a blank, so it is only quoted. A ; or a leading '
// needs neither.
TEST(CsvField, QuotesOnlyWhatNeedsItAndGuardsFormulas) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"Baixos", "Baixos"},
        {"Àtic", "Àtic"},
        {"Noguera Coll, Teresa", "\"Noguera Coll, Teresa\""},
        {"El \"Mas\" Vell", "\"El \"\"Mas\"\" Vell\""},
        {"\"", "\"\"\"\""},
        {"dues\nlínies", "\"dues\nlínies\""},
        {"retorn\r", "\"retorn\r\""},
        {" davant", "\" davant\""},
        {"darrere ", "\"darrere \""},
        {"punt;i coma", "punt;i coma"},
        {"'cometa", "'cometa"},
        // What a spreadsheet would take for a formula is kept text by a quote in front.
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"=1+1", "'=1+1"},
        {"+34 600 000 000", "'+34 600 000 000"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\tTab", "'\tTab"},
        {"\r=1+1", "\"'\r=1+1\""},
        {"=1,2", "\"'=1,2\""},
        {" =1+1", "\" =1+1\""},
        {"-5", "-5"},
        {"Pis 1=2", "Pis 1=2"},
    };
    // The input is streamed after a failed check, so the report names the case that broke.
    for (const Case& c : cases) EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

// Amounts are hundredths: 123456 splits into 1234 and 56, giving "1234.56"; 5 keeps its leading
// zero as "0.05". The INT32_MIN and INT32_MAX cases hold the sign and the two decimals at both
// ends of the int32_t range.
TEST(CsvAmount, PlainDecimalWithASign) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0.00"},          {5, "0.05"},        {-5, "-0.05"},     {100, "1.00"},
        {123456, "1234.56"},  {-123456, "-1234.56"}, {1000000000, "10000000.00"},
        {INT32_MIN, "-21474836.48"}, {INT32_MAX, "21474836.47"},
    };
    for (const auto& [hundredths, text] : cases) EXPECT_EQ(csvAmount(hundredths), text) << hundredths;
}

TEST(CsvDate, IsoOrEmpty) {
    // Builds the four bytes of a packed date, each 128 plus a two-digit part: century, year,
    // month, day. So packed(20, 24, 3, 1) reads 2024-03-01.
    const auto packed = [](int a, int b, int c, int d) {
        return std::string{static_cast<char>(128 + a), static_cast<char>(128 + b), static_cast<char>(128 + c),
                           static_cast<char>(128 + d)};
    };
    EXPECT_EQ(csvDate(packed(20, 24, 3, 1)), "2024-03-01");
    EXPECT_EQ(csvDate(packed(19, 99, 12, 31)), "1999-12-31");
    EXPECT_EQ(csvDate(packed(0, 0, 0, 0)), "");    // the empty date
    EXPECT_EQ(csvDate(packed(20, 24, 13, 1)), "");  // no such month
    // Four blanks, and below them a two-byte text shorter than a packed date, both come out as ""
    // instead of a date.
    EXPECT_EQ(csvDate(std::string(4, ' ')), "");
    EXPECT_EQ(csvDate("\x94\x98"), "");
}

// RFC 4180 read back: fields, quotes doubled inside quoted ones, CR LF rows.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // Between an opening quote and its closing one, commas and line breaks belong to the field and
    // "" stands for one quote. Outside quotes, a comma ends the field.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A quote followed by another inside a quoted field is one literal quote; the index
            // skips the second so it does not close the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // A text whose last row lacks CR LF leaves a field or row pending. That part is dropped from
    // the result and the check fails, while the rows read so far are still returned.
    EXPECT_TRUE(field.empty() && row.empty()) << "the last row is not ended by CR LF";
    return rows;
}

// An amount as the print file shows it ("  1.234'56", "    -12'00") in hundredths.
long long printedHundredths(const std::string& text) {
    // Keeps the digits and the minus, dropping blanks, the thousands dot and the apostrophe. So "
    // 1.234'56" becomes 123456, and "    -12'00" becomes -1200.
    std::string digits;
    for (const char c : text)
        if ((c >= '0' && c <= '9') || c == '-') digits += c;
    return std::atoll(digits.c_str());
}

long long csvHundredths(const std::string& text) {
    // Drops only the decimal point: "1234.56" gives 123456, and "-0.05" gives "-005", read as -5.
    std::string digits;
    for (const char c : text)
        if (c != '.') digits += c;
    return std::atoll(digits.c_str());
}

// The print file's detail lines and totals, read from its placed texts.
struct PrintedReceipt {
    // reference is the receipt text taken from column 1. column is COBRAT or PENDENT, set from
    // where its amount printed, and stays empty until an amount is seen.
    std::string reference, column;
    long long amount = 0;
};
struct PrintedTotals {
    // One entry per TOTAL block, in print order, holding the two amounts printed under it.
    long long collected = 0, pending = 0;
};
struct PrintedReport {
    std::vector<PrintedReceipt> receipts;
    std::vector<PrintedTotals> totals;
};

// Each placed text is "column ,text, n". Lines with fewer than two commas, such as JUSD or PAGE
// 66, are skipped. The text runs from the first comma to the last, so commas inside it survive.
PrintedReport readPrintedReport(const std::string& file) {
    PrintedReport report;
    bool inTotals = false;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find("\r\n", start);
        if (end == std::string::npos) end = file.size();
        const std::string line = file.substr(start, end - start);
        // Skips the CR LF. When no CR LF was found, start moves past the end and the loop stops.
        start = end + 2;
        const std::size_t first = line.find(','), last = line.rfind(',');
        if (first == std::string::npos || first == last) continue;
        const int column = std::atoi(line.substr(0, first).c_str());
        const std::string text = line.substr(first + 1, last - first - 1);
        // A 9-character text at column 1 with V at index 6, such as "001001V02", is a receipt. The
        // REBUT heading and the dashed rule at column 1 fail the length test.
        if (column == 1 && text.size() == 9 && text[6] == 'V') {
            report.receipts.push_back({text, "", 0});
        } else if (column == 74 && text == "TOTAL") {
            inTotals = true;
            report.totals.push_back({});
        } else if ((column == 107 || column == 126) && text.find_first_of("0123456789") != std::string::npos) {
            const long long amount = printedHundredths(text);
            if (inTotals) {
                (column == 107 ? report.totals.back().collected : report.totals.back().pending) = amount;
                if (column == 126) inTotals = false;
            } else if (!report.receipts.empty() && report.receipts.back().column.empty()) {
                report.receipts.back().column = column == 107 ? "COBRAT" : "PENDENT";
                report.receipts.back().amount = amount;
            }
        }
    }
    return report;
}

// One run writes both the print file and the CSV, with dates from 1/1/2020 to 31/12/2030. Each is
// then read back and checked against the other.
TEST(CsvOfADemoInstallation, AgreesWithThePrintFileLineByLineAndInItsTotals) {
    testsupport::TempDir root, session;
    ASSERT_EQ(testsupport::makeDemoInstallation(root.path(), 25, 3), 0);
    testsupport::writeSessionFiles(session.path(), "CAT", "[Empresa]\r\nNom=FINQUES DEMO\r\n", "");
    const testsupport::ProgramRun run = testsupport::runZelutil(
        {"report", "--from", "1/1/2020", "--to", "31/12/2030", "--csv", session / "rebuts.csv"},
        {{"ZELROOT", root.path().c_str()},
         {"ZELTMP", session.path().c_str()},
         {"ZELEXE", ""},
         {"ZEL_FAKE_TODAY", testsupport::moduleToday}});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const PrintedReport printed = readPrintedReport(readFile(session / "zelprint.tmp"));
    const auto rows = parseCsv(readFile(session / "rebuts.csv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "property_code");
    ASSERT_GT(printed.receipts.size(), 1000u);
    // One CSV row per printed receipt, plus the header row.
    ASSERT_EQ(rows.size() - 1, printed.receipts.size());

    // Row by row: the same receipt, column and amount, in the same order.
    std::map<std::string, PrintedTotals> csvTotals;
    std::vector<std::string> propertyOrder;
    bool sawCredit = false, sawEveryColumn[2] = {false, false};
    for (std::size_t i = 0; i < printed.receipts.size(); ++i) {
        const std::vector<std::string>& row = rows[i + 1];
        // The ten header columns, by index: 0 property code, 2 receipt, 5 issue date, 7 amount, 8
        // column, 9 state letter.
        ASSERT_EQ(row.size(), 10u) << "row " << i + 1;
        const PrintedReceipt& p = printed.receipts[i];
        EXPECT_EQ(row[2], p.reference) << "row " << i + 1;
        EXPECT_EQ(row[8], p.column) << "row " << i + 1 << " " << p.reference;
        EXPECT_EQ(csvHundredths(row[7]), p.amount) << "row " << i + 1 << " " << p.reference;
        // A row is in COBRAT exactly when its state letter is C or I.
        EXPECT_EQ(row[8] == "COBRAT", row[9] == "C" || row[9] == "I") << row[9];
        EXPECT_EQ(row[5].size(), 10u) << row[5];
        sawCredit = sawCredit || row[7][0] == '-';
        // Index 1 records a COBRAT row and index 0 a PENDENT row.
        sawEveryColumn[row[8] == "COBRAT"] = true;
        // Records each run of rows with one property code. A property split into two runs would be
        // counted twice, and the size check below would catch that.
        if (propertyOrder.empty() || propertyOrder.back() != row[0]) propertyOrder.push_back(row[0]);
        PrintedTotals& t = csvTotals[row[0]];
        (row[8] == "COBRAT" ? t.collected : t.pending) += csvHundredths(row[7]);
    }
    EXPECT_TRUE(sawCredit);
    EXPECT_TRUE(sawEveryColumn[0] && sawEveryColumn[1]);

    // Property by property, the columns add up to the printed totals.
    ASSERT_EQ(propertyOrder.size(), printed.totals.size());
    // Compared by position: the i-th run of rows against the i-th TOTAL block printed.
    for (std::size_t i = 0; i < propertyOrder.size(); ++i) {
        EXPECT_EQ(csvTotals[propertyOrder[i]].collected, printed.totals[i].collected) << "property " << propertyOrder[i];
        EXPECT_EQ(csvTotals[propertyOrder[i]].pending, printed.totals[i].pending) << "property " << propertyOrder[i];
    }
}

}  // namespace
