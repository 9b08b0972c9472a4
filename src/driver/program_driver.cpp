// Program driver: start-up, the main loop (form, report, print program) and shutdown.
//
// The module reads no command-line argument and always ends with exit code 0: the
// suite's menu that starts it does not look at the code.
#include "driver/program_driver.h"
#include "session/module_identity.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/field_editor.h"
#include "console/form_driver.h"
#include "console/message_box.h"
#include "console/windows.h"
#include "data/data_files.h"
#include "data/installation_store.h"
#include "session/form_file.h"
#include "session/language_files.h"
#include "session/session_settings.h"
#include "format/text_utils.h"
#include "platform/os/os.h"
#include "platform/term/code_page.h"
#include "platform/term/console.h"
#include "report/print_file.h"
#include "report/receipts_report.h"
#include "report/report_form.h"
#include "report/report_progress.h"
#include "report/report_run.h"
#include "platform/recman/btrcall.h"

ProgramDriverState programDriver;

namespace {

// What the end-of-session handler needs, prepared beforehand: a handler may not
// build texts or allocate.
struct ShutdownGuard {
    char printFileName[4096] = {};
    volatile sig_atomic_t printFileOpen = 0;
    // The window stack file as the module found it: absent, or its end pointer.
    // Ending with the form's window open must not leave our records on a stack
    // that the next program of the session goes on using.
    char windowStackName[4096] = {};
    bool windowStackExisted = false;
    unsigned char windowStackEnd[4] = {};
};
ShutdownGuard shutdownGuard;

// The terminal was closed (SIGHUP) or the session is being ended (SIGTERM). The
// terminal back end has already given the terminal its modes back when it was
// open. A print file still being written is removed, so that no half report is
// left for the print program; the data files are only read by this module and
// the record manager's locks go with the process, so ending here leaves them
// sound.
void onSessionEnd(int) {
    const ShutdownGuard& g = shutdownGuard;
    if (g.printFileOpen) ::unlink(g.printFileName);
    if (g.windowStackName[0] != '\0') {
        if (!g.windowStackExisted) {
            ::unlink(g.windowStackName);
        } else if (const int fd = ::open(g.windowStackName, O_WRONLY); fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, g.windowStackEnd, sizeof g.windowStackEnd, 0);
            ::close(fd);
        }
    }
    ::_exit(0);
}

// While the print program has the terminal, Ctrl+C there reaches this process
// too; it must not end the module. A handler rather than SIG_IGN so that the
// print program starts with the default disposition.
void onInterruptWhileWaiting(int) {}

void installSessionEndHandlers() {
    struct sigaction act {};
    act.sa_handler = onSessionEnd;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGHUP);
    sigaddset(&act.sa_mask, SIGTERM);
    for (int sig : {SIGHUP, SIGTERM}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // Started with nohup: the terminal closing is none of our business.
        if (sig == SIGHUP && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &act, nullptr);
    }
}

// Copies a name for the handler, with the handler held off meanwhile so that it
// never sees half a name.
void copyName(const std::string& name, char (&to)[4096]) {
    sigset_t ending, previous;
    sigemptyset(&ending);
    sigaddset(&ending, SIGHUP);
    sigaddset(&ending, SIGTERM);
    sigprocmask(SIG_BLOCK, &ending, &previous);
    const std::size_t n = std::min(name.size(), sizeof to - 1);
    std::memcpy(to, name.data(), n);
    to[n] = '\0';
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void noteWindowStack() {
    const std::string name = os::mapPath(windowStackFileName());
    std::string contents;
    shutdownGuard.windowStackExisted = os::readWholeFile(name, contents);
    if (shutdownGuard.windowStackExisted && contents.size() >= 4)
        std::memcpy(shutdownGuard.windowStackEnd, contents.data(), 4);
    else if (shutdownGuard.windowStackExisted)
        shutdownGuard.windowStackEnd[0] = 5;  // too short to hold a pointer: an empty stack
    copyName(name, shutdownGuard.windowStackName);
}

void notePrintFile(bool open) {
    if (open) copyName(os::mapPath(printFilePath()), shutdownGuard.printFileName);
    shutdownGuard.printFileOpen = open ? 1 : 0;
}

// Lines from the stores would be drawn over the form: they are kept, and written
// at the end, after the terminal has its normal screen back (the terminal back
// end restores it in an exit handler registered after this one, so it runs first).
void keepStoreNotice(const std::string& line) { programDriver.storeNotices.push_back(line); }

void writeStoreNotices() {
    for (const std::string& line : programDriver.storeNotices) std::fprintf(stderr, "%s\n", line.c_str());
    programDriver.storeNotices.clear();
}

// Why the module has no screen, in the session's language.
std::string terminalProblemText(term::TerminalProblem problem) {
    const std::string type = os::getEnv("TERM");
    switch (problem) {
    case term::TerminalProblem::noType:
        return translateText("cal saber el tipus de terminal, i la variable TERM no en diu cap");
    case term::TerminalProblem::unknownType:
        return translateText("el tipus de terminal TERM=") + type + translateText(" no es coneix en aquest sistema");
    case term::TerminalProblem::noCursorMotion:
        return translateText("el tipus de terminal TERM=") + type + translateText(" no pot situar el cursor");
    default:
        return translateText("cal un terminal (no n'hi ha cap a l'entrada ni a la sortida)");
    }
}

// Started by hand, outside any session and any installation: the suite's menu or
// the launcher prepares the session, so say so rather than show a form that
// cannot be loaded. (Inside an installation the module runs on the current
// folder, as it always has.)
bool outsideAnySession() {
    return os::getEnv("ZELROOT").empty() && os::getEnv("ZELTMP").empty() &&
           !os::fileExists(os::mapPath("FORMS\\RPTREBUT.JPN"));
}

// A box about row 12 until the operator presses a key.
void tellOperator(std::string text) {
    showMessageBox(12, text);
    term::beep();
    // Keys typed ahead must not answer a message the operator has not seen.
    term::flushInput();
    int16_t key = 0;
    waitKey(key);
    popWindow();
}

std::string formFileName() {
    return sessionSettings.rootDir + "FORMS\\" + moduleIdentity.moduleName + ".JPN";
}

// The form must hold what this module's driver and panel check address: panel 1
// with the four range fields and panel 2 with the answer. "" when it does.
std::string formMismatch() {
    const FormTables& t = formTables;
    const auto fieldsOf = [&](int panel) -> int {
        return panel <= t.panelCount && panel < static_cast<int>(t.formPanels.size()) ? t.formPanels[panel].fieldCount
                                                                                      : -1;
    };
    if (fieldsOf(1) < 4 || fieldsOf(2) < 1)
        // "... NO TÉ ELS PANELLS DE LA RELACIÓ (PANELL 1 AMB 4 CAMPS, PANELL 2 AMB LA RESPOSTA)."
        return translateText("FITXER DE FORMULARI ") + os::mapPath(formFileName()) +
               translateText(
                   ": NO T\x90 ELS PANELLS DE LA RELACI\xE0 (PANELL 1 AMB 4 CAMPS, PANELL 2 AMB LA RESPOSTA).");
    return {};
}

// The session's temporary folder must exist and take new files: the print file,
// the window stack and the browse list's work files go there. "" when it does,
// else the folder's name for the operator. Probed by creating a file, because a
// folder can refuse writes (read-only mount, full disk) that its modes allow.
std::string unusableTempFolder() {
    const std::string& dir = sessionSettings.tempDir;
    std::string folder = dir.empty() ? os::currentDirectory() : os::mapPath(dir);
    if (folder.empty()) folder = ".";
    std::string probe = folder;
    if (probe.back() != '/') probe += '/';
    probe += "zelprobeXXXXXX";
    bool usable = false;
    if (os::isDirectory(folder)) {
        if (const int fd = ::mkstemp(probe.data()); fd >= 0) {
            usable = true;
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    return usable ? std::string{} : folder;
}

// Writes the initial value left-justified into the field's blank value.
void setInitialValue(int16_t field, std::string_view text) {
    std::string& value = formTables.formFields[1][field].value;
    const std::size_t width = value.size();
    value.assign(width, ' ');
    value.replace(0, std::min(width, text.size()), text.substr(0, width));
}

void shutDown() {
    closePrintFile();
    closeAllDataFiles(programDriver.dataStatus);
    term::close();
}

// A data file that can be neither opened nor created: the message until a key,
// then the module ends as it always has, with exit code 0.
[[noreturn]] void endOnDataFileFailure(const DataFileFailure& failure) {
    tellOperator(failure.message);
    shutDown();
    std::exit(0);
}

// While a read waits for another program's lock: a box about row 24.
void showLockWait(const std::string& message) {
    std::string text = message;  // the box pads its text
    showMessageBox(24, text);
}
void endLockWait() { popWindow(); }

// While an open waits for a file another program holds: a box about row 12
// naming the file and its holder, shown from the first pause on, and the keys
// watched through each pause: Esc gives up (the module then ends as for a
// file that cannot be opened), any other key is let go.
bool waitForHeldFile(HeldFileWait& wait) {
    if (wait.waitedMs == 0) {
        std::string text = wait.message;  // the box pads its text
        showMessageBox(12, text);
    }
    const auto start = std::chrono::steady_clock::now();
    auto passed = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    bool goOn = true;
    for (int left = wait.pauseMs; left > 0; left = wait.pauseMs - passed()) {
        term::InputEvent event;
        if (!term::readInput(event, left)) break;
        if (event.kind == term::InputEvent::Kind::key && event.character == 27) {
            goOn = false;
            break;
        }
    }
    // Never 0 after the first pause: that tells the first.
    wait.waitedMs += std::max(1, passed());
    return goOn;
}
void endHeldFileWait() { popWindow(); }

// Hands the terminal to the print program and takes it back afterwards. False
// (with the reason) when the program could not be started.
bool runPrintProgram(std::string& error) {
    const std::string program = sessionSettings.exeDir + "ZELPRINT";
    term::suspendScreen();
    struct sigaction quiet {}, oldInt {}, oldQuit {};
    quiet.sa_handler = onInterruptWhileWaiting;
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGINT, &quiet, &oldInt);
    sigaction(SIGQUIT, &quiet, &oldQuit);
    const os::ProcessResult result = os::runAndWait(program, {});
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    term::resumeScreen();
    if (!result.started) error = result.error;
    return result.started;
}

void mainLoop() {
    setColor("n");
    term::clearScreen();
    for (;;) {
        int16_t panel = 1;
        runForm(panel, 0, 0, programDriver.formKey);
        if (programDriver.formKey == keycode::esc) break;

        notePrintFile(true);
        startReportProgress();
        const bool written = runReceiptsReportToPrintFile();
        endReportProgress();
        if (!written) {
            // A half report must not reach the printer or the screen as if it were whole.
            os::removeFile(printFilePath());
            notePrintFile(false);
            if (reportState.readFailed) {
                // "NO S'HAN POGUT LLEGIR LES DADES (...). NO S'IMPRIMEIX RES."
                const std::string why = term::utf8ToCp850(recman::storeFailure());
                tellOperator(translateText("NO S'HAN POGUT LLEGIR LES DADES") + (why.empty() ? "" : " (" + why + ")") +
                             translateText(". NO S'IMPRIMEIX RES."));
                continue;
            }
            // "NO S'HA POGUT ESCRIURE SENCER EL FITXER D'IMPRESSIÓ ... . NO S'IMPRIMEIX RES."
            tellOperator(translateText("NO S'HA POGUT ESCRIURE SENCER EL FITXER D'IMPRESSI\xE0 ") +
                         os::mapPath(printFilePath()) + translateText(". NO S'IMPRIMEIX RES."));
            continue;
        }
        notePrintFile(false);

        std::string error;
        if (!runPrintProgram(error))
            // "NO ES POT EXECUTAR EL PROGRAMA D'IMPRESSIÓ ..."
            tellOperator(translateText("NO ES POT EXECUTAR EL PROGRAMA D'IMPRESSI\xE0 ") +
                         os::mapPath(sessionSettings.exeDir + "ZELPRINT") + " (" + error + ")");
    }
}

}  // namespace

void fillModuleHooks() {
    fillReportFormHooks();
    dataHooks.openFailed = endOnDataFileFailure;
    dataHooks.lockWaitStarted = showLockWait;
    dataHooks.lockWaitEnded = endLockWait;
    dataHooks.heldFileWait = waitForHeldFile;
    dataHooks.heldFileWaitEnded = endHeldFileWait;
    recman::storeHooks.notice = keepStoreNotice;
}

int runProgram() {
    installSessionEndHandlers();
    if (outsideAnySession()) {
        std::fputs("RPTREBUT: no session and no installation here (ZELROOT is not set, and this folder has no "
                   "FORMS/RPTREBUT.JPN); start the module with the launcher: rptrebut [ROOT]\n",
                   stderr);
        return 0;
    }
    std::atexit(writeStoreNotices);
    fillModuleHooks();
    term::TerminalProblem noScreen = term::TerminalProblem::none;
    if (!term::openTerminal(&noScreen)) {
        loadSessionSettings();
        moduleIdentity.moduleName = "RPTREBUT";
        std::fprintf(stderr, "RPTREBUT: %s\n", term::cp850ToUtf8(terminalProblemText(noScreen)).c_str());
        return 0;
    }
    term::setCursorVisible(false);

    loadSessionSettings();
    if (!sessionSettings.rootDir.empty()) os::changeDirectory(sessionSettings.rootDir);
    noteWindowStack();
    moduleIdentity.moduleName = "RPTREBUT";
    // A server lists the module and its operator among its clients.
    recman::recordManager.applicationName =
        moduleIdentity.moduleName +
        (sessionSettings.operatorName.empty() ? "" : " " + term::cp850ToUtf8(sessionSettings.operatorName));
    // A server's connection is made while the form is read.
    connectInstallationStoreAhead(sessionSettings.rootDir);

    std::string problem = loadForm(moduleIdentity.moduleName);
    if (problem.empty()) problem = formMismatch();
    if (!problem.empty()) {
        setColor("n");
        term::clearScreen();
        tellOperator(problem);
        shutDown();
        return 0;
    }

    // Without a usable temporary folder the form still works, but no report can be
    // written: say so now rather than only after the operator has filled the form.
    if (const std::string folder = unusableTempFolder(); !folder.empty()) {
        setColor("n");
        term::clearScreen();
        // "LA CARPETA TEMPORAL ... NO EXISTEIX O NO ES POT ESCRIURE"
        tellOperator(translateText("LA CARPETA TEMPORAL ") + folder +
                     translateText(" NO EXISTEIX O NO ES POT ESCRIURE"));
    }

    const std::string today = packedDateText(sessionSettings.sessionDate);
    setInitialValue(1, today);
    setInitialValue(2, today);
    setInitialValue(3, "1");
    setInitialValue(4, "999");

    // A file that can be neither opened nor created ends the module (endOnDataFileFailure).
    openReportDataFiles(programDriver.dataStatus);

    mainLoop();

    shutDown();
    return 0;
}
