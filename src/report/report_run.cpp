// One run of the receipts report, as the module and the batch command share it.
#include "report/report_run.h"

#include <cstring>

#include "data/data_files.h"
#include "data/record_reads.h"
#include "data/record_layouts.h"
#include "session/session_settings.h"
#include "format/dates.h"
#include "format/edit_masks.h"
#include "report/print_file.h"
#include "report/receipts_report.h"

namespace {

// One data file of the report: its number, its path under rootDir, and the record buffer that
// openDataFile fills, with that buffer's size.
struct ReportDataFile {
    int16_t number;
    const char* name;  // under rootDir
    uint8_t* buffer;
    std::size_t capacity;
};

// The table order is the order of the opens, so the status left behind is the receipts file's.
const ReportDataFile reportDataFiles[] = {
    {ownersFile, "DADES\\PropietV", recordBuffers.owner, sizeof recordBuffers.owner},
    {propertiesFile, "DADES\\FinquesV", recordBuffers.property, sizeof recordBuffers.property},
    {unitsFile, "DADES\\DepartaV", recordBuffers.unit, sizeof recordBuffers.unit},
    {receiptsFile, "DADES\\CobramV", recordBuffers.receipt, sizeof recordBuffers.receipt},
};

// Compares byte by byte as unsigned values; when one key is a prefix of the other, the longer one
// is greater. For example, "12" against "123" is not greater.
bool isGreater(const std::string& a, const std::string& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = std::memcmp(a.data(), b.data(), n);
    return c > 0 || (c == 0 && a.size() > b.size());
}

}  // namespace

void openReportDataFiles(int16_t& status) {
    std::vector<std::string> names;
    for (const ReportDataFile& f : reportDataFiles) names.push_back(sessionSettings.rootDir + f.name);
    // Every path is announced before the first one is opened.
    expectDataFileOpens(names);
    for (const ReportDataFile& f : reportDataFiles)
        openDataFile(f.number, sessionSettings.rootDir + f.name, f.buffer, f.capacity, status);
}

bool packReportParameters(std::string_view firstDate, std::string_view lastDate, std::string_view firstCode,
                          std::string_view lastCode) {
    reportParameters.firstDateKey = parseDateText(firstDate);
    reportParameters.lastDateKey = parseDateText(lastDate);
    reportParameters.firstPropertyKey = packCodeText("0" + std::string(firstCode));
    reportParameters.lastPropertyKey = packCodeText("0" + std::string(lastCode));
    // Equal first and last values pass, so a one-day or one-property range is accepted.
    return !isGreater(reportParameters.firstDateKey, reportParameters.lastDateKey) &&
           !isGreater(reportParameters.firstPropertyKey, reportParameters.lastPropertyKey);
}

long countPropertiesInRange() {
    long count = 0;
    int16_t status = 0;
    readAtKey(propertiesFile, 0, reportParameters.firstPropertyKey, 1, status);
    // Counting stops at the first non-zero read status or at the first property code beyond the
    // last key.
    while (status == 0 && !isGreater(propertyCode(), reportParameters.lastPropertyKey)) {
        ++count;
        readNext(propertiesFile, 1, status);
    }
    return count;
}

bool runReceiptsReportToPrintFile() {
    openPrintFile(sessionSettings.outputDevice);
    // The print currency is set only around the report and cleared before the print file is
    // closed.
    setCurrency("p");
    printReceiptsReport();
    setCurrency("");
    closePrintFile();
    // Success needs both no write failure and no read failure.
    return !printFileState.writeFailed && !reportState.readFailed;
}
