// The receipts report: selection loop, page headings, detail lines and totals.
#pragma once

#include <cstdint>
#include <string>

struct ReportParameters {
    std::string firstDateKey;      // packed date
    std::string lastDateKey;       // packed date
    std::string firstPropertyKey;  // 2-byte compact number
    std::string lastPropertyKey;
};
extern ReportParameters reportParameters;

struct ReportState {
    int16_t pageNumber = 0;
    double collectedTotal = 0;
    double pendingTotal = 0;
    int16_t readStatus = 0;
    // A read ended a walk with a failure (not the end of a range or a file):
    // what was printed is not the whole report.
    bool readFailed = false;
};
extern ReportState reportState;

// Who follows a report run besides the print file: the batch command's CSV export
// and the progress shown during long runs. A hook left empty is skipped, and the
// print file is the same whichever hooks are set.
struct ReportHooks {
    // After each detail line, with the record buffers still holding the receipt, its
    // unit, its property and the property's owner; `collected` tells the column the
    // amount was printed in and counted under (COBRAT, else PENDENT).
    void (*receiptListed)(bool collected) = nullptr;
    // After each property of the code range has been walked, listed or not.
    void (*propertyWalked)() = nullptr;
};
extern ReportHooks reportHooks;

void printReceiptsReport();
void printPageHeader();
void printReceiptLine();
void printPropertyTotals();

// Whether a receipt in this collection state is listed and counted as collected
// ("C" and "I"); every other state, a blank or an unknown letter included, is
// pending.
bool isCollectedState(char state);

// The receipt reference of the receipt in the receipt buffer, as its detail line
// shows it (012305V07).
const std::string& receiptReference();
// The name the property's heading shows: the owner's name for a property marked
// "P", else the property's own name; trailing blanks removed.
std::string reportPropertyName();
