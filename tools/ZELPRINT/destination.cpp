// Destinations. The spooler is asked through its own commands (lpstat, lp), so
// that whatever queue the installation set up under the old device name is used.
#include "destination.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/os/os.h"
#include "platform/term/code_page.h"
#include "platform/term/terminal_charset.h"

namespace zelprint {

namespace {

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
        if (std::tolower(a) != suffix[i]) return false;
    }
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != upper[i]) return false;
    return true;
}

// Runs a small shell script with its arguments ("$1", "$2", ...), never through a
// command line built from the names, so a queue or file name cannot inject commands.
os::ProcessResult runScript(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", script, "ZELPRINT"};
    all.insert(all.end(), args.begin(), args.end());
    return os::runAndWait("/bin/sh", all);
}

// less's prompt: the file's name, the hint, then where the view stands ("(END)"
// at the end, else the share of the file above the bottom line). The hint is
// plain text to less: its own marks in it are escaped.
std::string lessPrompt(const std::string& hint) {
    std::string escaped;
    for (const char c : hint) {
        if (c == '?' || c == ':' || c == '.' || c == '%' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "%f " + (escaped.empty() ? std::string() : escaped + "  ") + "?e(END):?pB%pB\\%:byte %bB..";
}

}  // namespace

Destination classifyDestination(std::string_view deviceCp850) {
    Destination d;
    const std::size_t first = deviceCp850.find_first_not_of(' ');
    const std::size_t last = deviceCp850.find_last_not_of(' ');
    const std::string_view device =
        first == std::string_view::npos ? std::string_view{} : deviceCp850.substr(first, last - first + 1);
    d.name = term::cp850ToUtf8(device);
    if (device.empty() || equalsNoCase(device, "PANTALLA")) {
        d.kind = DestinationKind::Screen;
    } else if (endsWithNoCase(device, ".pdf")) {
        d.kind = DestinationKind::PdfFile;
        d.path = d.name;
    } else if (endsWithNoCase(device, ".txt")) {
        d.kind = DestinationKind::TextFile;
        d.path = d.name;
    } else {
        d.kind = DestinationKind::Device;
    }
    return d;
}

bool programOnPath(const std::string& program) {
    const std::string path = os::getEnv("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0 && !os::isDirectory(candidate)) return true;
        start = end + 1;
    }
    return false;
}

bool printerQueueExists(const std::string& queue) {
    if (queue.empty() || !programOnPath("lpstat")) return false;
    const os::ProcessResult r = runScript("exec lpstat -p \"$1\" >/dev/null 2>&1", {queue});
    return r.started && r.exitCode == 0;
}

bool sendToPrinter(const std::string& queue, const std::string& pdfPath, std::string& error) {
    if (!programOnPath("lp")) {
        error = "the print spooler command lp is not installed";
        return false;
    }
    const os::ProcessResult r = runScript("exec lp -d \"$1\" -- \"$2\" >/dev/null", {queue, os::mapPath(pdfPath)});
    if (!r.started) {
        error = "lp could not be started: " + r.error;
        return false;
    }
    if (r.exitCode != 0) {
        error = "lp ended with exit code " + std::to_string(r.exitCode);
        return false;
    }
    return true;
}

bool pagerIsLess(const std::string& pager) {
    const std::size_t end = pager.find_first_of(" \t");
    const std::string program = pager.substr(0, end);
    const std::size_t slash = program.rfind('/');
    return (slash == std::string::npos ? program : program.substr(slash + 1)) == "less";
}

std::string inTerminalCharset(const std::string& utf8) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    const term::TerminalCharset charset = term::localeCharset();
    std::setlocale(LC_CTYPE, before.c_str());
    return term::utf8ToCharset(charset, utf8);
}

std::string pagerName() {
    const std::string pager = os::getEnv("PAGER");
    return pager.empty() ? "less" : pager;
}

bool showOnScreen(const std::string& textPath, const std::string& text, const std::string& hint) {
    // The text is in the locale's character set (inTerminalCharset), which is the
    // one less itself follows.
    const std::string pager = os::getEnv("PAGER");
    if (!textPath.empty()) {
        os::ProcessResult r;
        // Report lines are 136 columns: -S keeps each one on its row (the arrows
        // scroll sideways) instead of folding it into the next. The prompt names
        // the file, so the operator knows what is shown and where to find it.
        const std::string lessOptions = " -S -Ps\"$2\" \"$1\"";
        const std::vector<std::string> args{os::mapPath(textPath), lessPrompt(hint)};
        if (!pager.empty())
            r = runScript("exec " + pager + (pagerIsLess(pager) ? lessOptions : " \"$1\""), args);
        else if (programOnPath("less"))
            r = runScript("exec less" + lessOptions, args);
        // 126 and 127: the shell found no pager to run.
        if (r.started && r.exitCode != 126 && r.exitCode != 127) return true;
    }
    if (::isatty(STDOUT_FILENO) == 1) return false;
    if (!pager.empty()) std::fprintf(stderr, "ZELPRINT: the pager \"%s\" could not be run\n", pager.c_str());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
}

int terminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const std::string columns = os::getEnv("COLUMNS");
    if (!columns.empty() && columns.find_first_not_of("0123456789") == std::string::npos && columns.size() < 6)
        return std::stoi(columns);
    return 0;
}

}  // namespace zelprint
