/*
 * Tests destination classification and pager detection directly, then runs the built ZELPRINT
 * program end to end. The fixture points ZELTMP at a temporary session folder, sets PAGER to cat
 * and a UTF-8 locale, and puts a tools folder first on PATH, so the only spooler is the fake
 * lpstat and lp a test installs there. Each program test writes a print file into the session, or
 * names one with --input, and runs the program with standard output and error caught in files. It
 * then checks the exit code, what was caught, the destination file and the copies kept in the
 * session. The tests expect exit code 0 on success, 1 when the input or the destination fails, and
 * 2 for a bad command line.
 */
#include "destination.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/os/os.h"
#include "tests/support/test_support.h"

namespace zelprint {
namespace {

using testsupport::cp850;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

// Each case gives the DEVICE text as it appears in the print file, with the kind and the UTF-8
// name expected after the blanks are trimmed. "informe.pdf.bak" is a Device because only the final
// suffix counts, and cp850("relació.TXT") checks both the case-blind suffix and the code page 850
// to UTF-8 conversion of the name.
TEST(ClassifyDestination, ByTheDeviceLine) {
    struct Case {
        std::string device;
        DestinationKind kind;
        std::string name;
    };
    const Case cases[] = {
        {"", DestinationKind::Screen, ""},
        {"   ", DestinationKind::Screen, ""},
        {"PANTALLA", DestinationKind::Screen, "PANTALLA"},
        {" pantalla ", DestinationKind::Screen, "pantalla"},
        {"C:\\INFORMES\\rebuts.pdf", DestinationKind::PdfFile, "C:\\INFORMES\\rebuts.pdf"},
        {"/tmp/x.PDF", DestinationKind::PdfFile, "/tmp/x.PDF"},
        {"llistat.txt", DestinationKind::TextFile, "llistat.txt"},
        {cp850("relació.TXT"), DestinationKind::TextFile, "relació.TXT"},
        {"LPT1", DestinationKind::Device, "LPT1"},
        {"OFICINA", DestinationKind::Device, "OFICINA"},
        {"informe.pdf.bak", DestinationKind::Device, "informe.pdf.bak"},
    };
    for (const Case& c : cases) {
        const Destination d = classifyDestination(c.device);
        // The name is streamed so that a failing case shows which device it came from.
        EXPECT_EQ(d.kind, c.kind) << c.name;
        EXPECT_EQ(d.name, c.name);
        // The path is only checked for the two file kinds: classifyDestination fills it only for
        // them.
        if (c.kind == DestinationKind::PdfFile || c.kind == DestinationKind::TextFile) {
            EXPECT_EQ(d.path, c.name);
        }
    }
}

// Only the base name of the first word counts, and it must be exactly "less": "lesspipe" fails on
// the name, and "/opt/less/more" fails because a folder called less is not the program.
TEST(PagerIsLess, ByTheProgramThePagerRuns) {
    const std::pair<const char*, bool> cases[] = {
        {"less", true}, {"/usr/bin/less", true}, {"less -R", true},
        {"most", false}, {"lesspipe", false}, {"cat", false}, {"/opt/less/more", false},
    };
    for (const auto& [pager, isLess] : cases) EXPECT_EQ(pagerIsLess(pager), isLess) << pager;
}

// The built program, run with its output caught in files.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

class ZelprintProgramTest : public ::testing::Test {
protected:
    // PAGER=cat sends the screen view straight on to the captured standard output, so a test can
    // compare the shown text byte for byte.
    void SetUp() override {
        env.set("ZELTMP", session.path().c_str());
        env.set("ZELEXE", "");
        env.set("PAGER", "cat");
        // The screen view follows the locale's character set: a UTF-8 terminal
        // unless a case says otherwise.
        env.set("LC_ALL", "C.UTF-8");
        // No spooler and no pager but the ones a test puts there.
        writeFile(tools / "placeholder", "");
        // The tools folder comes before /usr/bin and /bin, so the lpstat and lp that
        // installSpooler writes there take the place of any real spooler commands.
        env.set("PATH", (tools.path() + ":/usr/bin:/bin").c_str());
    }

    // The program runs under /bin/sh, with its output and errors sent to files and its input taken
    // from /dev/null. Because the output is a file, not a terminal, showOnScreen writes the text
    // there when no pager can be run. Inside the script, $0 is "sh", $1 and $2 are the two capture
    // files, and after shift 2 the program and its arguments are left in "$@".
    RunResult run(const std::vector<std::string>& args) {
        const std::string program = testsupport::binDir() + "/ZELPRINT";
        std::vector<std::string> all{"-c", "out=$1; err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\" </dev/null",
                                     "sh", output / "out", output / "err", program};
        all.insert(all.end(), args.begin(), args.end());
        const os::ProcessResult r = os::runAndWait("/bin/sh", all);
        // exec replaces the shell, so the exit code seen here is the program's own.
        EXPECT_TRUE(r.started) << r.error;
        RunResult result;
        result.exitCode = r.exitCode;
        result.out = readFile(output / "out");
        result.err = readFile(output / "err");
        return result;
    }

    // A small report in the session's print file.
    void writePrintFile(const std::string& device) {
        // The DEVICE name is glued to the keyword, lines end in CRLF and the text is in code page
        // 850. In each " column ,text, n " line, n moves the print position down n lines, with 0
        // staying on the same line: " 85 ,PÀGINA 1, 2 " is what puts the empty line before RELACIÓ
        // in expectedText.
        writeFile(session / "zelprint.tmp", "DEVICE" + device + "\r\nPAGE 66 \r\n*@e\r\n 1 ,FINQUES PROVA, 0 \r\nJUSD\r\n 85 ," +
                                                cp850("PÀGINA") + "    1, 2 \r\n 1 ," + cp850("RELACIÓ") + ", 1 \r\n");
    }

    // A stand-in for the spooler: lpstat knows the queue OFICINA; lp copies the file
    // it is given and notes the queue.
    void installSpooler() {
        // lpstat succeeds only for "-p OFICINA". lp is called as "lp -d QUEUE -- FILE", so its $2
        // is the queue and $4 the PDF. This depends on the order of the arguments in
        // sendToPrinter, and changing that order would break the stub.
        writeFile(tools / "lpstat", "#!/bin/sh\n[ \"$1\" = -p ] && [ \"$2\" = OFICINA ] && { echo printer OFICINA idle; exit 0; }\n"
                                    "echo \"lpstat: Invalid destination name\" >&2; exit 1\n");
        writeFile(tools / "lp", "#!/bin/sh\necho \"$2\" > \"" + output / "queue" + "\"\ncp \"$4\" \"" +
                                    output / "printed.pdf" + "\"\necho request id is OFICINA-1\n");
        ::chmod((tools / "lpstat").c_str(), 0755);
        ::chmod((tools / "lp").c_str(), 0755);
    }

    // The report text in UTF-8, with the blanks at the end of each line trimmed and PÀGINA
    // starting at column 85.
    static constexpr const char* expectedText = "FINQUES PROVA                                                                       PÀGINA    1\n\nRELACIÓ\n";

    // Whatever the destination, the session keeps zelprint.txt and zelprint.pdf. Only the "%PDF"
    // header of the PDF is checked.
    void expectKeptInSession() {
        EXPECT_EQ(readFile(session / "zelprint.txt"), expectedText);
        EXPECT_EQ(readFile(session / "zelprint.pdf").rfind("%PDF", 0), 0u);
    }

    TempDir session, output, tools;
    ScopedEnv env;
};

// The DEVICE name uses a backslash and the upper-case folder name INFORMES, yet the file is
// expected in the existing folder Informes. So the system name has to be matched onto that folder
// before the file is written.
TEST_F(ZelprintProgramTest, TextFileDestinationWithASystemFileName) {
    ASSERT_TRUE(os::makeDirectories(output / "Informes"));
    writePrintFile(output.path() + "INFORMES\\rebuts.txt");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(output / "Informes/rebuts.txt"), expectedText);
    expectKeptInSession();
}

TEST_F(ZelprintProgramTest, PdfFileDestination) {
    writePrintFile(output / "rebuts.pdf");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(output / "rebuts.pdf").rfind("%PDF", 0), 0u);
    expectKeptInSession();
}

// An empty DEVICE shows on screen just like PANTALLA does.
TEST_F(ZelprintProgramTest, ScreenShowsTheTextInThePager) {
    for (const char* device : {"PANTALLA", ""}) {
        writePrintFile(device);
        const RunResult r = run({});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expectedText) << device;
        expectKeptInSession();
    }
}

// With Idioma=SPA, the screen copy puts a rule labelled "página 2" where a form feed would go.
// That copy is also saved as zelprint-pantalla.txt.
TEST_F(ZelprintProgramTest, ScreenShowsPageRulesWherePrintersGetFormFeeds) {
    // Two pages of a report, the session in Spanish.
    writeFile(session / "VeskTerm.ini", "[Sistema]\r\nIdioma=SPA\r\n");
    writeFile(session / "zelprint.tmp", "DEVICEPANTALLA\r\nPAGE 66 \r\n 1 ,UNO, 1 \r\nPAGE 66 \r\n 1 ,DOS, 1 \r\n");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\f'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("UNO\n── página 2 ───", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("───\nDOS\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(session / "zelprint-pantalla.txt"), r.out);
    // The kept text is for printing: a form feed between the pages.
    EXPECT_EQ(readFile(session / "zelprint.txt"), "UNO\n\fDOS\n");
}

// In the C locale the screen copy falls back to ASCII: Ú becomes U, á becomes a and the
// box-drawing rule becomes hyphens.
TEST_F(ZelprintProgramTest, ScreenViewInTheLocalesCharacterSet) {
    // An ASCII terminal (the "C" locale): letters without accents, the rule in
    // hyphens; the kept text for printing stays UTF-8.
    env.set("LC_ALL", "C");
    writeFile(session / "VeskTerm.ini", "[Sistema]\r\nIdioma=SPA\r\n");
    writeFile(session / "zelprint.tmp",
              "DEVICEPANTALLA\r\nPAGE 66 \r\n 1 ," + cp850("ÚNO") + ", 1 \r\nPAGE 66 \r\n 1 ,DOS, 1 \r\n");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("UNO\n-- pagina 2 ---", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("---\nDOS\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(session / "zelprint-pantalla.txt"), r.out);
    EXPECT_EQ(readFile(session / "zelprint.txt"), "ÚNO\n\fDOS\n");
}

// With no VeskTerm.ini the message is in Catalan, and Idioma=GLG turns it into Galician. When the
// destination is a queue, lp is never run, and standard error explains that nothing was sent.
TEST_F(ZelprintProgramTest, AnEmptyReportShowsAMessageAndPrintsNothing) {
    // What the report writes when no receipt falls in the ranges: the DEVICE line.
    writeFile(session / "zelprint.tmp", "DEVICEPANTALLA\r\n");
    RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "NO HI HA CAP REBUT EMÈS ENTRE AQUESTES DATES EN AQUESTES FINQUES.\n");
    EXPECT_EQ(r.err, "");

    writeFile(session / "VeskTerm.ini", "[Sistema]\r\nIdioma=GLG\r\n");
    r = run({});
    EXPECT_EQ(r.out, "NON HAI NINGÚN RECIBO EMITIDO ENTRE ESAS DATAS NESAS FINCAS.\n");

    installSpooler();
    writeFile(session / "zelprint.tmp", "DEVICEOFICINA\r\n");
    r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fileExists(output / "printed.pdf"));
    EXPECT_NE(r.err.find("nothing was sent to OFICINA"), std::string::npos) << r.err;
}

// With PAGER unset and no less on PATH, showOnScreen writes the text to standard output, because
// that output is a file and not a terminal.
TEST_F(ZelprintProgramTest, ScreenWithoutAPagerWritesToStandardOutput) {
    env.set("PAGER", nullptr);
    env.set("PATH", tools.path().c_str());  // no less either
    writePrintFile("PANTALLA");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expectedText);
}

// Without a spooler, LPT1 cannot be classified. The error names the device and both kept files,
// and the exit code is 1.
TEST_F(ZelprintProgramTest, UnknownDeviceFailsAndKeepsThePages) {
    writePrintFile("LPT1");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("LPT1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(session / "zelprint.pdf"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(session / "zelprint.txt"), std::string::npos) << r.err;
    expectKeptInSession();

    installSpooler();  // a spooler that does not know LPT1 either
    const RunResult again = run({});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("neither a printer queue"), std::string::npos) << again.err;
    EXPECT_FALSE(fileExists(output / "printed.pdf"));
}

// The bytes the fake lp copied must be the same as those in the kept PDF, and nothing is shown on
// standard output.
TEST_F(ZelprintProgramTest, PrinterQueueGetsThePdf) {
    installSpooler();
    writePrintFile("OFICINA");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(output / "queue"), "OFICINA\n");
    EXPECT_EQ(readFile(output / "printed.pdf"), readFile(session / "zelprint.pdf"));
    expectKeptInSession();
}

// The folder does not exist, so the program fails with exit code 1. The message names the
// destination and says where the pages were kept.
TEST_F(ZelprintProgramTest, UnwritableDestinationFailsAndKeepsThePages) {
    writePrintFile(output / "no-such-folder/rebuts.pdf");
    const RunResult r = run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no-such-folder/rebuts.pdf"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept in"), std::string::npos) << r.err;
    expectKeptInSession();
}

TEST_F(ZelprintProgramTest, ByHandWithInputAndOutputs) {
    writeFile(output / "in.tmp", "DEVICELPT1\r\nPAGE 66 \r\n 1 ,A, 1 \r\ngarbage\r\n 1 ,B, 1 \r\n");
    const RunResult r = run({"--input", output / "in.tmp", "--pdf", output / "a.pdf", "--text=" + output / "a.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(output / "a.txt"), "A\nB\n");
    EXPECT_EQ(readFile(output / "a.pdf").rfind("%PDF", 0), 0u);
    EXPECT_NE(r.err.find("in.tmp line 4: not a print command"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(session / "zelprint.txt"));  // only what was asked for

    // --input alone follows the DEVICE line and keeps the pages beside the input.
    writeFile(output / "in.tmp", "DEVICEPANTALLA\r\nPAGE 66 \r\n 1 ,A, 1 \r\n");
    // Without --pdf or --text, the kept zelprint.txt and zelprint.pdf go into the folder that
    // holds the input file.
    const RunResult shown = run({"--input", output / "in.tmp"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, "A\n");
    EXPECT_EQ(readFile(output / "zelprint.txt"), "A\n");
    EXPECT_TRUE(fileExists(output / "zelprint.pdf"));
}

// Each bad command line must end with exit code 2 and a message that names ZELPRINT. A session
// with no print file ends with exit code 1.
TEST_F(ZelprintProgramTest, UsageAndMissingInput) {
    const RunResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: ZELPRINT"), std::string::npos);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--pdf"}, {"--input", "a", "--input", "b"}, {"--text="}, {"stray"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("ZELPRINT"), std::string::npos);
    }

    const RunResult missing = run({});  // no print file in the session
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the print file"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace zelprint
