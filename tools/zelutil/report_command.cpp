// zelutil report: the receipts report without the form, in the module's session
// environment, for batch runs and for checking an installation.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "data/data_files.h"
#include "data/installation_store.h"
#include "session/form_file.h"
#include "session/module_identity.h"
#include "session/session_settings.h"
#include "format/dates.h"
#include "format/edit_masks.h"
#include "format/text_utils.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "report/print_file.h"
#include "report/receipts_report.h"
#include "report/report_run.h"
#include "tools/zelutil/commands.h"
#include "tools/zelutil/progress.h"
#include "tools/zelutil/receipts_csv.h"

namespace {

const char* const reportUsage =
    "usage: zelutil report [--from DATE] [--to DATE] [--first CODE] [--last CODE] [--print]\n"
    "                      [--csv FILE]\n"
    "\n"
    "Writes the receipts report into the print file zelprint.tmp of the session's\n"
    "temporary folder, as the module does after its form, from the session set up by\n"
    "ZELROOT, ZELEXE and ZELTMP.\n"
    "\n"
    "  --from DATE   first issue date, typed as in the form (15/1/2024, 150124, ...)\n"
    "  --to DATE     last issue date\n"
    "  --first CODE  first property code (digits)\n"
    "  --last CODE   last property code\n"
    "  --print       then start the print program ZELEXE + ZELPRINT and wait for it\n"
    "  --csv FILE    also write the listed receipts to FILE as CSV (- for standard\n"
    "                output): UTF-8, a header row, one row per receipt in the order of\n"
    "                the report, with the columns property_code, property_name,\n"
    "                receipt, unit, holder, issue_date and collection_date (YYYY-MM-DD,\n"
    "                empty when none), amount (1234.56, negative for credits), column\n"
    "                (COBRAT or PENDENT, where the report prints the amount) and state\n"
    "                (the collection state letter: C and I are collected, in COBRAT;\n"
    "                P, D and any other letter pending, in PENDENT). A text that\n"
    "                starts with =, +, @, a tab or a CR gets a ' in front, so that a\n"
    "                spreadsheet keeps it text. The print file is the same with or\n"
    "                without it.\n"
    "  --wait SECONDS  how long to wait for a data file another program holds\n"
    "                (a load, a restore, a migration): said on standard error with\n"
    "                the program that holds it, and given up after SECONDS with exit\n"
    "                code 85; 60 by default, 0 gives up at once\n"
    "\n"
    "While standard error is a terminal the properties done are shown there.\n"
    "Missing or blank values take the form's initial values: the session date, 1 and\n"
    "999. A value must fit the form's field (FORMS\\RPTREBUT.JPN under ZELROOT): a\n"
    "date as many characters as the date field is wide, a code only digits and no\n"
    "more of them than the code field is wide.\n"
    "Exit codes: 0 done, 1 a data file, the print file or the CSV file failed,\n"
    "2 bad arguments, 85 a data file held by another program beyond --wait.\n";

int badUsage(const char* message, const std::string& value = {}) {
    std::fprintf(stderr, "zelutil report: %s%s\n", message, value.c_str());
    std::fputs("(zelutil report --help for the usage)\n", stderr);
    return 2;
}

// What the form's field editor would hand to the panel check, or why the form
// could not hold the text. The form keeps a value padded with blanks to its
// field's width, so a blank value is the field left blank and blanks around a
// value are no part of it.
std::string trimmedBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "" when the date fits the form's date field of `width` characters and is a
// date the form accepts; otherwise what is wrong with it.
std::string dateProblem(const std::string& text, int width) {
    if (static_cast<int>(text.size()) > width)
        return " (the form's date field holds " + std::to_string(width) + " characters)";
    if (checkDateText(text) != 0) return " (not a date the form accepts)";
    return {};
}

// "" when the code is what the form's number field of `width` characters could
// hold: digits only, no more of them than the width. A longer code would be cut
// by the form, and packed whole it would be a key of another length that ends
// the walk over the properties early.
std::string codeProblem(const std::string& text, int width) {
    if (isBadNumberText(text, "") || text.find_first_not_of("0123456789") != std::string::npos)
        return " (digits only)";
    if (static_cast<int>(text.size()) > width)
        return " (the form's code field holds " + std::to_string(width) + " digits)";
    return {};
}

// The CSV export's file: written under a temporary name beside the target and
// renamed over it once the report is complete, so a failed run leaves no half
// file; a device or a pipe is written into (partial is the target then).
struct CsvOutput {
    std::string target;  // full name; empty for standard output
    std::string partial;
    std::FILE* file = nullptr;
    bool inPlace() const { return partial == target; }
    ~CsvOutput() {
        if (file && file != stdout) {
            std::fclose(file);
            if (!inPlace()) std::remove(partial.c_str());
        }
    }
};

// A name given on the command line, made absolute: the report runs in the root folder.
std::string fromCurrentFolder(const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    std::string dir = os::currentDirectory();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

struct ReportProgress {
    ProgressLine line;
    long long propertiesDone = 0;
};
ReportProgress reportProgress;

void notePropertyWalked() { showProgress(reportProgress.line, ++reportProgress.propertiesDone); }

constexpr int defaultWaitSeconds = 60;
constexpr int exitFileHeld = 85;

// A data file that cannot be opened: the data layer's words on standard
// error; a file held by another program beyond --wait has an exit code of its
// own, so that a script can tell "try later" from a fault.
[[noreturn]] void endOnOpenFailure(const DataFileFailure& failure) {
    std::fprintf(stderr, "zelutil report: a data file cannot be opened: %s: %s\n", failure.name.c_str(),
                 failure.reason.c_str());
    int16_t status = 0;
    closeAllDataFiles(status);
    std::exit(failure.status == recman::statusFileLocked ? exitFileHeld : 1);
}

struct DataFilesOpen {
    ~DataFilesOpen() {
        int16_t status = 0;
        closeAllDataFiles(status);
    }
};

}  // namespace

int zelutilReport(int argc, char** argv) {
    std::string firstDate, lastDate, firstCode = "1", lastCode = "999", csvName;
    bool haveFirstDate = false, haveLastDate = false, print = false, haveCsv = false;
    std::string waitText = std::to_string(defaultWaitSeconds);
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(reportUsage, stdout);
            return 0;
        }
        if (!std::strcmp(a, "--print")) {
            print = true;
            continue;
        }
        std::string* target = nullptr;
        if (!std::strcmp(a, "--from")) {
            target = &firstDate;
            haveFirstDate = true;
        } else if (!std::strcmp(a, "--to")) {
            target = &lastDate;
            haveLastDate = true;
        } else if (!std::strcmp(a, "--first")) {
            target = &firstCode;
        } else if (!std::strcmp(a, "--last")) {
            target = &lastCode;
        } else if (!std::strcmp(a, "--csv")) {
            target = &csvName;
            haveCsv = true;
        } else if (!std::strcmp(a, "--wait")) {
            target = &waitText;
        } else {
            return badUsage("unknown argument ", a);
        }
        if (i + 1 >= argc) return badUsage("a value is missing after ", a);
        *target = argv[++i];
    }

    if (haveCsv && csvName.empty()) return badUsage("--csv needs a file name (- for standard output)");
    if (waitText.empty() || waitText.size() > 6 || waitText.find_first_not_of("0123456789") != std::string::npos)
        return badUsage("not a number of seconds: --wait ", waitText);
    dataHooks.heldFileWaitMs = std::stoi(waitText) * 1000;
    dataHooks.openFailed = endOnOpenFailure;
    CsvOutput csv;
    if (haveCsv && csvName != "-") {
        csv.target = fromCurrentFolder(csvName);
        csv.partial = os::isSpecialFile(csv.target) ? csv.target : csv.target + ".part";
    }

    loadSessionSettings();
    if (!sessionSettings.rootDir.empty() && !os::changeDirectory(sessionSettings.rootDir)) {
        std::fprintf(stderr, "zelutil report: cannot change to the root folder %s (ZELROOT)\n",
                     os::mapPath(sessionSettings.rootDir).c_str());
        return 1;
    }
    moduleIdentity.moduleName = "RPTREBUT";
    // A server's connection is made while the form and the values are checked.
    connectInstallationStoreAhead(sessionSettings.rootDir);

    // Without the module's form this is no installation: say where the command
    // looked and how to point it at one, rather than the module's own message.
    if (!os::fileExists(os::mapPath("FORMS\\" + moduleIdentity.moduleName + ".JPN"))) {
        if (sessionSettings.rootDir.empty())
            std::fputs("zelutil report: no installation here: ZELROOT is not set, and the current folder has no "
                       "FORMS/RPTREBUT.JPN; set ZELROOT to the installation's folder (zelutil demo DIR lays out "
                       "one)\n",
                       stderr);
        else
            std::fprintf(stderr,
                         "zelutil report: ZELROOT (%s) is not an installation of the module: it has no "
                         "FORMS/RPTREBUT.JPN; set ZELROOT to the installation's folder\n",
                         os::mapPath(sessionSettings.rootDir).c_str());
        return 1;
    }

    // The checks below are the form's own: the widths come from its definition.
    // The module's message box text is for its operator; this command says it in English.
    if (!loadForm(moduleIdentity.moduleName).empty()) {
        std::fprintf(stderr, "zelutil report: %s\n", formTables.loadReason.c_str());
        return 1;
    }
    if (formTables.panelCount < 1 || formTables.formFields[1].size() < 5) {
        std::fprintf(stderr, "zelutil report: the form %s has no panel of four parameter fields\n",
                     os::mapPath("FORMS\\" + moduleIdentity.moduleName + ".JPN").c_str());
        return 1;
    }
    const std::vector<FormField>& fields = formTables.formFields[1];

    // A field left blank keeps its initial value: the session date, 1 and 999.
    const std::string sessionDateText = packedDateText(sessionSettings.sessionDate);
    firstDate = trimmedBlanks(firstDate);
    lastDate = trimmedBlanks(lastDate);
    firstCode = trimmedBlanks(firstCode);
    lastCode = trimmedBlanks(lastCode);
    if ((firstDate.empty() || lastDate.empty()) && sessionDateText.empty()) {
        // The form would start from the session's working date; without one there
        // is nothing to take, and no date given to blame.
        std::string folder =
            sessionSettings.tempDir.empty() ? os::currentDirectory() : os::mapPath(sessionSettings.tempDir);
        if (!folder.empty() && folder.back() != '/') folder += '/';
        const std::string terminalFile = folder + "VeskTerm.ini";
        std::fprintf(stderr,
                     "zelutil report: no %s given, and the session has no working date to take instead "
                     "([Sistema] Data in %s%s); give --from and --to, or set ZELTMP to a session folder\n",
                     firstDate.empty() ? "--from" : "--to", terminalFile.c_str(),
                     os::getEnv("ZELTMP").empty() ? ", and ZELTMP is not set" : "");
        return 2;
    }
    if (!haveFirstDate || firstDate.empty()) firstDate = sessionDateText;
    if (!haveLastDate || lastDate.empty()) lastDate = sessionDateText;
    if (firstCode.empty()) firstCode = "1";
    if (lastCode.empty()) lastCode = "999";
    std::string problem;
    if (!(problem = dateProblem(firstDate, fields[1].width)).empty())
        return badUsage("not a valid date: --from ", firstDate + problem);
    if (!(problem = dateProblem(lastDate, fields[2].width)).empty())
        return badUsage("not a valid date: --to ", lastDate + problem);
    if (!(problem = codeProblem(firstCode, fields[3].width)).empty())
        return badUsage("not a property code: --first ", firstCode + problem);
    if (!(problem = codeProblem(lastCode, fields[4].width)).empty())
        return badUsage("not a property code: --last ", lastCode + problem);
    if (!packReportParameters(firstDate, lastDate, firstCode, lastCode)) {
        if (reportParameters.firstDateKey > reportParameters.lastDateKey)
            return badUsage("the first date is after the last: ", firstDate + " > " + lastDate);
        return badUsage("the first property code is greater than the last: ", firstCode + " > " + lastCode);
    }

    // A file that can be neither opened nor created ends the run here, with its name
    // and the reason on standard error and exit code 1 (85 for a file held
    // beyond --wait: endOnOpenFailure); opened before the CSV file, so that a
    // failed open leaves no partial file.
    DataFilesOpen scope;
    int16_t status = 0;
    openReportDataFiles(status);

    if (haveCsv) {
        csv.file = csv.target.empty() ? stdout : std::fopen(csv.partial.c_str(), "wb");
        if (!csv.file) {
            std::fprintf(stderr, "zelutil report: cannot write %s: %s\n", csv.target.c_str(), std::strerror(errno));
            return 1;
        }
    }

    startProgress(reportProgress.line, "zelutil report", "properties",
                  ::isatty(STDERR_FILENO) == 1 ? countPropertiesInRange() : 0);
    reportProgress.propertiesDone = 0;
    reportHooks.propertyWalked = notePropertyWalked;
    if (csv.file) startReceiptsCsv(csv.file);
    // Named in full: the report ran in the root folder, not where the user is.
    const std::string printFile = fromCurrentFolder(os::mapPath(printFilePath()));
    const bool written = runReceiptsReportToPrintFile();
    const bool csvWritten = !csv.file || stopReceiptsCsv();
    reportHooks.propertyWalked = nullptr;
    endProgress(reportProgress.line);
    if (!written && reportState.readFailed) {
        const std::string why = recman::storeFailure();
        std::fprintf(stderr, "zelutil report: a read of the data files failed%s%s; no print file\n",
                     why.empty() ? "" : ": ", why.c_str());
        os::removeFile(printFilePath());
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "zelutil report: the print file %s could not be written completely\n", printFile.c_str());
        return 1;
    }
    if (csv.file) {
        const char* shownCsv = csv.target.empty() ? "standard output" : csv.target.c_str();
        std::FILE* file = csv.file;
        csv.file = nullptr;
        const bool closed = file == stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
        if (!csvWritten || !closed ||
            (!csv.target.empty() && !csv.inPlace() && std::rename(csv.partial.c_str(), csv.target.c_str()) != 0)) {
            if (!csv.target.empty() && !csv.inPlace()) std::remove(csv.partial.c_str());
            std::fprintf(stderr, "zelutil report: the CSV file %s could not be written completely\n", shownCsv);
            return 1;
        }
    }
    if (!print) {
        // With the CSV on standard output the name goes to standard error.
        std::fprintf(haveCsv && csv.target.empty() ? stderr : stdout, "print file: %s\n",
                     printFile.c_str());
        return 0;
    }
    const std::string program = sessionSettings.exeDir + "ZELPRINT";
    const os::ProcessResult result = os::runAndWait(program, {});
    if (!result.started) {
        std::fprintf(stderr, "zelutil report: cannot start %s: %s\n", os::mapPath(program).c_str(), result.error.c_str());
        return 1;
    }
    if (result.exitCode != 0) {
        std::fprintf(stderr, "zelutil report: %s ended with exit code %d\n", os::mapPath(program).c_str(), result.exitCode);
        return 1;
    }
    return 0;
}
