// Started by the report with no arguments, the program reads the session's print
// file and follows its DEVICE line. Whatever happens to the destination, the pages
// stay beside the print file as zelprint.txt and zelprint.pdf, so a report is never
// lost because a printer or a folder was not there.
#include "zelprint_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "delivery_notice.h"
#include "destination.h"
#include "session/installation.h"
#include "session/session_settings.h"
#include "pdf_output.h"
#include "platform/os/os.h"
#include "print_file_reader.h"
#include "text_output.h"

namespace zelprint {

namespace {

// Caps the per-line notices on stderr. The rest are only counted in the summary line of
// reportNotices.
constexpr std::size_t noticesShown = 100;

constexpr const char* usageText =
    "Usage: ZELPRINT [--input FILE] [--pdf OUT.pdf] [--text OUT.txt]\n"
    "\n"
    "Lays out a print file of the report into pages.\n"
    "\n"
    "Without options the print file is zelprint.tmp in the session's temporary folder\n"
    "(ZELTMP) and the pages go where its DEVICE line says:\n"
    "  a name ending in .pdf or .txt   that file is written\n"
    "  a printer queue                 the pages are printed with lp\n"
    "  empty or PANTALLA               the pages are shown in $PAGER (else less);\n"
    "                                  without one, that is said and a key awaited\n"
    "The pages are also kept beside the print file as zelprint.txt and zelprint.pdf.\n"
    "On the screen a rule with the page number in the session's language stands\n"
    "where a page ends (the view is kept as zelprint-pantalla.txt), and a report\n"
    "without receipts shows a short message; a printer gets nothing from it.\n"
    "\n"
    "  --input FILE   read this print file instead\n"
    "  --pdf FILE     write the pages as a PDF (A4 landscape) to FILE\n"
    "  --text FILE    write the pages as UTF-8 text, a form feed between pages\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "With --pdf or --text only those files are written and the DEVICE line is not used.\n"
    "\n"
    "Exit codes: 0 done, 1 failure, 2 bad usage.\n";

// Empty strings mean "not given". parseOptions refuses empty values, so an empty field here is
// never a real name.
struct Options {
    std::string input;
    std::string pdfOut;
    std::string textOut;
    bool help = false;
    bool version = false;
};

// false after a message on stderr.
bool parseOptions(int argc, char** argv, Options& options) {
    // Takes both "--pdf=FILE" and "--pdf FILE". With a value after "=", a later argument is never
    // consumed.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits only arguments that start with "--" and contain "=". "--help=x" becomes "--help"
        // and its value is dropped, and "--pdf=" leaves an empty value that the check below
        // refuses.
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        std::string* target = arg == "--input" ? &options.input
                              : arg == "--pdf" ? &options.pdfOut
                              : arg == "--text" ? &options.textOut
                                                : nullptr;
        if (!target) {
            std::fprintf(stderr, "ZELPRINT: unknown option \"%s\"\n", argv[i]);
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ZELPRINT: %s needs a file name\n", arg.c_str());
                return false;
            }
            value = argv[++i];
        }
        if (value.empty()) {
            std::fprintf(stderr, "ZELPRINT: %s needs a file name\n", arg.c_str());
            return false;
        }
        // A repeated option is an error rather than a silent override.
        if (!target->empty()) {
            std::fprintf(stderr, "ZELPRINT: %s given twice\n", arg.c_str());
            return false;
        }
        *target = value;
    }
    return true;
}

void reportNotices(const std::string& input, const PrintDocument& doc) {
    const std::string shown = os::mapPath(input);
    std::size_t count = 0;
    for (const Notice& n : doc.notices) {
        // The post-increment compares before counting, so exactly noticesShown notices print and
        // the 101st stops the loop.
        if (count++ == noticesShown) break;
        if (n.line > 0)
            std::fprintf(stderr, "ZELPRINT: %s line %ld: %s\n", shown.c_str(), n.line, n.text.c_str());
        else
            std::fprintf(stderr, "ZELPRINT: %s: %s\n", shown.c_str(), n.text.c_str());
    }
    // Both the notices not printed and those the reader did not keep are counted. For example, 130
    // notices and 5 not kept give 30 + 5 = 35.
    const std::size_t more = doc.notices.size() - std::min(doc.notices.size(), noticesShown) + doc.noticesNotKept;
    if (more > 0) std::fprintf(stderr, "ZELPRINT: %s: %zu more lines skipped or changed\n", shown.c_str(), more);
}

bool writeOutput(const std::string& name, const std::string& contents, std::string& error) {
    // errno is cleared first so a failure that sets nothing reports "write failed" instead of a
    // stale error.
    errno = 0;
    if (os::writeFileAtomically(name, contents)) return true;
    error = errno ? std::strerror(errno) : "write failed";
    return false;
}

// The folder of a file name, with its separator; "" for a bare name.
std::string folderOf(const std::string& name) {
    // Either separator ends the folder. "C:\x\zelprint.tmp" gives "C:\x\", and a bare
    // "zelprint.tmp" gives "", so kept files land in the current folder.
    const std::size_t sep = name.find_last_of("\\/");
    return sep == std::string::npos ? std::string() : name.substr(0, sep + 1);
}

// Each requested output is attempted even if the other failed, and any failure makes the status 1.
// The PDF's render error is reported only when --pdf asked for it.
int writeRequestedOutputs(const Options& options, const std::string& text, bool pdfRendered, const std::string& pdf,
                          const std::string& pdfError) {
    int status = 0;
    std::string error;
    if (!options.pdfOut.empty()) {
        if (!pdfRendered) {
            std::fprintf(stderr, "ZELPRINT: the PDF could not be made: %s\n", pdfError.c_str());
            status = 1;
        } else if (!writeOutput(options.pdfOut, pdf, error)) {
            std::fprintf(stderr, "ZELPRINT: cannot write %s: %s\n", os::mapPath(options.pdfOut).c_str(), error.c_str());
            status = 1;
        }
    }
    if (!options.textOut.empty() && !writeOutput(options.textOut, text, error)) {
        std::fprintf(stderr, "ZELPRINT: cannot write %s: %s\n", os::mapPath(options.textOut).c_str(), error.c_str());
        status = 1;
    }
    return status;
}

// Records where the copies beside the print file went and whether they were written.
// deliveryFailed uses it to point the operator to them.
struct KeptFiles {
    std::string input, textPath, pdfPath;
    bool textKept = false, pdfKept = false;
};

// A kept file as the operator can find it again: the full path.
std::string fullPath(const std::string& name) {
    // A relative mapped name gets the current directory in front, with a '/' added if needed. An
    // empty name stays empty.
    std::string path = os::mapPath(name);
    if (!path.empty() && path[0] != '/') {
        std::string dir = os::currentDirectory();
        if (!dir.empty() && dir.back() != '/') dir += '/';
        path = dir + path;
    }
    return path;
}

// The operator is told, in the session's language, on the terminal; standard
// error gets the same in English for a log, unless it is that terminal.
void tellOfSuccess(const std::string& notice) { tellOperator({notice}, false); }

// A failed delivery: say why, and where the pages can still be found.
int deliveryFailed(const std::string& why, const DeliveryFailure& failure, const KeptFiles& kept) {
    // PDF first, then text; at most two paths.
    std::vector<std::string> keptPaths;
    if (kept.pdfKept) keptPaths.push_back(fullPath(kept.pdfPath));
    if (kept.textKept) keptPaths.push_back(fullPath(kept.textPath));
    // The English lines go to stderr only when noticesOnStandardError() is false. The operator's
    // notice below is given either way.
    if (!noticesOnStandardError()) {
        std::fprintf(stderr, "ZELPRINT: the report was not delivered: %s\n", why.c_str());
        if (!keptPaths.empty()) {
            std::fprintf(stderr, "ZELPRINT: the pages are kept in %s", keptPaths[0].c_str());
            if (keptPaths.size() > 1) std::fprintf(stderr, " and %s", keptPaths[1].c_str());
            std::fprintf(stderr, "\n");
        } else {
            // With no copy kept, the untouched print file is the only place the report remains.
            std::fprintf(stderr, "ZELPRINT: the pages could not be kept either; the print file %s is left as it is\n",
                         fullPath(kept.input).c_str());
        }
    }
    const std::string& language = sessionSettings.languageCode;
    // Passes true where tellOfSuccess passes false, with a third line from pressAKey.
    tellOperator({notDelivered(language, failure), pagesKept(language, keptPaths, fullPath(kept.input)),
                  pressAKey(language)},
                 true);
    // Every failed delivery exits 1.
    return 1;
}

// A file destination written, or why not.
int deliverToFile(const Destination& dest, const std::string& contents, std::size_t pages, const KeptFiles& kept) {
    std::string error;
    errno = 0;
    if (!os::writeFileAtomically(dest.path, contents)) {
        // errno is saved at once because strerror, mapPath and fullPath run before it is used.
        // writeFailure gets the raw code.
        const int failure = errno;
        error = failure ? std::strerror(failure) : "write failed";
        return deliveryFailed("cannot write " + os::mapPath(dest.path) + ": " + error,
                              writeFailure(fullPath(dest.path), failure), kept);
    }
    tellOfSuccess(pagesWritten(sessionSettings.languageCode, pages, fullPath(dest.path)));
    return 0;
}

int deliverByDevice(const std::string& input, const PrintDocument& doc, const std::string& text, bool pdfRendered,
                    const std::string& pdf, const std::string& pdfError) {
    // The copies are written before the destination is tried, so they exist whatever happens next.
    // Text is always attempted, the PDF only if it was rendered.
    KeptFiles kept;
    kept.input = input;
    const std::string folder = folderOf(input);
    kept.textPath = folder + "zelprint.txt";
    kept.pdfPath = folder + "zelprint.pdf";
    std::string error;
    kept.textKept = writeOutput(kept.textPath, text, error);
    if (!kept.textKept)
        std::fprintf(stderr, "ZELPRINT: cannot keep %s: %s\n", os::mapPath(kept.textPath).c_str(), error.c_str());
    if (pdfRendered) {
        kept.pdfKept = writeOutput(kept.pdfPath, pdf, error);
        if (!kept.pdfKept)
            std::fprintf(stderr, "ZELPRINT: cannot keep %s: %s\n", os::mapPath(kept.pdfPath).c_str(), error.c_str());
    } else {
        std::fprintf(stderr, "ZELPRINT: the PDF could not be made: %s\n", pdfError.c_str());
    }

    const std::string& language = sessionSettings.languageCode;
    // The same classification of the DEVICE line that runZelprint used to decide toScreen.
    const Destination dest = classifyDestination(doc.device);
    switch (dest.kind) {
    case DestinationKind::Screen: {
        // The pager gets a view of its own: rules instead of form feeds, or the
        // message of an empty report.
        const std::string utf8View = renderScreenText(doc, language);
        // Only the bytes shown are converted to the terminal's charset. Width below is measured on
        // the UTF-8 view, since widestLine counts UTF-8 characters.
        const std::string view = inTerminalCharset(utf8View);
        const std::string viewPath = folder + "zelprint-pantalla.txt";
        const bool viewKept = writeOutput(viewPath, view, error);
        if (!viewKept)
            std::fprintf(stderr, "ZELPRINT: cannot write %s: %s\n", os::mapPath(viewPath).c_str(), error.c_str());
        // Flushed so the messages so far appear before the pager takes the terminal.
        std::fflush(stderr);
        // At 80 columns the amounts of the 135-column pages are out of sight until
        // the view is moved right; the prompt says so.
        const int columns = terminalColumns();
        // An unknown width (0 or less) never counts as narrow. For example, at 80 columns a
        // 135-character line is narrow, so the hint is passed.
        const bool narrow = columns > 0 && widestLine(utf8View) > static_cast<std::size_t>(columns);
        // The view's path is passed only if it was written, otherwise an empty string. A true
        // result ends the run with 0.
        if (showOnScreen(viewKept ? fullPath(viewPath) : std::string(), view,
                         narrow ? amountsToTheRightHint(language) : std::string()))
            return 0;
        const std::string pager = pagerName();
        // The reason depends on PAGER: unset points to installing less, set names the pager that
        // failed.
        return deliveryFailed("no pager to show the pages on the screen: " +
                                  (os::getEnv("PAGER").empty()
                                       ? std::string("less is not installed (install the package less, or set PAGER)")
                                       : "the pager \"" + pager + "\" could not be run"),
                              {Refusal::NoPager, pager, ""}, kept);
    }
    case DestinationKind::PdfFile:
        // A .pdf destination needs a rendered PDF; a .txt destination can always be written.
        if (!pdfRendered)
            return deliveryFailed("the PDF could not be made: " + pdfError, {Refusal::NoPdf, "", pdfError}, kept);
        return deliverToFile(dest, pdf, doc.pages.size(), kept);
    case DestinationKind::TextFile:
        return deliverToFile(dest, text, doc.pages.size(), kept);
    case DestinationKind::Device:
        // The spooler is checked before the queue, so the message tells a missing lpstat from an
        // unknown name.
        if (!programOnPath("lpstat"))
            return deliveryFailed("\"" + dest.name +
                                      "\" is not a .pdf or .txt file name, and there is no print spooler (lpstat) "
                                      "to find a printer of that name",
                                  {Refusal::NoSpooler, dest.name, ""}, kept);
        if (!printerQueueExists(dest.name))
            return deliveryFailed("\"" + dest.name + "\" is neither a printer queue nor a .pdf or .txt file name",
                                  {Refusal::NotAQueue, dest.name, ""}, kept);
        // Comes after the queue checks, so a wrong printer name still fails. An empty report then
        // sends nothing and counts as success.
        if (doc.pages.empty()) {
            if (!noticesOnStandardError())
                std::fprintf(stderr, "ZELPRINT: the print file holds no pages; nothing was sent to %s\n",
                             dest.name.c_str());
            tellOfSuccess(nothingQueued(language, dest.name));
            return 0;
        }
        // The printer is handed the kept PDF file, so a PDF that rendered but could not be kept
        // also fails here. pdfError is passed only when rendering itself failed.
        if (!kept.pdfKept)
            return deliveryFailed("no PDF to hand to the printer " + dest.name,
                                  {Refusal::NoPdf, "", pdfRendered ? "" : pdfError}, kept);
        if (!sendToPrinter(dest.name, kept.pdfPath, error))
            return deliveryFailed("printer " + dest.name + ": " + error, {Refusal::PrinterRefused, dest.name, error},
                                  kept);
        tellOfSuccess(pagesQueued(language, doc.pages.size(), dest.name));
        return 0;
    }
    // Reached only if the destination kind matches none of the cases above.
    return 0;
}

}  // namespace

// Usage errors exit 2. --help is checked before --version, so with both only the help is shown.
int runZelprint(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs("Try ZELPRINT --help\n", stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionLine("ZELPRINT").c_str(), stdout);
        return 0;
    }

    // tempDir is joined directly to the file name, so it must end with its separator. folderOf
    // then finds the same folder for the kept copies.
    std::string input = options.input;
    if (input.empty()) {
        loadSessionSettings();
        input = sessionSettings.tempDir + "zelprint.tmp";
    }
    PrintDocument doc;
    std::string error;
    if (!loadPrintFile(input, doc, error)) {
        std::fprintf(stderr, "ZELPRINT: cannot read the print file %s: %s\n", os::mapPath(input).c_str(), error.c_str());
        return 1;
    }
    reportNotices(input, doc);
    // Giving either --pdf or --text turns off delivery by the DEVICE line.
    const bool byDevice = options.pdfOut.empty() && options.textOut.empty();
    const bool toScreen = byDevice && classifyDestination(doc.device).kind == DestinationKind::Screen;
    // The screen says so itself, in the session's language.
    if (doc.pages.empty() && !toScreen && !(byDevice && noticesOnStandardError()))
        std::fprintf(stderr, "ZELPRINT: %s holds no pages\n", os::mapPath(input).c_str());
    // The screen speaks the session's language, also for a print file given by hand.
    if (toScreen && !options.input.empty()) loadSessionSettings();

    // Both renderings are made before the destination is chosen, because deliverByDevice keeps
    // both whatever the DEVICE says. A PDF failure is not fatal here; it matters only where a PDF
    // is needed.
    const std::string text = renderText(doc);
    std::string pdf;
    std::string pdfError;
    const bool pdfRendered = renderPdf(doc, pdf, pdfError);

    if (!byDevice)
        return writeRequestedOutputs(options, text, pdfRendered, pdf, pdfError);
    return deliverByDevice(input, doc, text, pdfRendered, pdf, pdfError);
}

}  // namespace zelprint
