// Where the report went, as the operator learns it: the real module and print
// program in tmux (80 x 25) on a demo installation, the output device a PDF file,
// a file in a folder that does not exist, or a printer queue (a stand-in spooler
// on the PATH). The print program says it in the session's language before the
// form comes back: a success without a key, a failure until a key is pressed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::TmuxSession;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The screen with wrapped lines joined, so that a long message reads whole; with
// the line above the top, where the screen left by a program that ended begins.
std::string joinedScreen(TmuxSession& tmux) {
    std::string out;
    tmux.tmux({"capture-pane", "-p", "-J", "-S", "-1", "-t", "main"}, &out);
    return out;
}

struct Case {
    const char* language;
    std::string device;           // the output device; "@" stands for the case's folder
    bool spoolerKnowsQueue;       // the stand-in lpstat knows the queue OFICINA
    std::string notice;           // "{pages}" and "@" filled in
    const char* form;             // a label of the form in the language
    const char* key;              // a failure: the line that asks for a key; nullptr for a success
};

class DeliveryNoticeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = std::make_unique<TempDir>();
        demoStatus = testsupport::makeDemoInstallation(shared->path() + "root", 4, 2);
    }
    static void TearDownTestSuite() { shared.reset(); }
    void SetUp() override { ASSERT_EQ(demoStatus, 0) << "zelutil demo failed"; }

    static std::unique_ptr<TempDir> shared;
    static int demoStatus;
};

std::unique_ptr<TempDir> DeliveryNoticeTest::shared;
int DeliveryNoticeTest::demoStatus = -1;

std::string filled(std::string text, const std::string& folder, const std::string& pages) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, folder);
    if (const std::size_t at = text.find("{pages}"); at != std::string::npos) text.replace(at, 7, pages);
    return text;
}

TEST_F(DeliveryNoticeTest, BeforeTheFormComesBackTheOperatorLearnsWhereTheReportWent) {
    const Case cases[] = {
        {"CAT", "@rebuts.pdf", false, "{pages} pàgines a @rebuts.pdf", "Data d'emissió inicial", nullptr},
        {"SPA", "@no-such-folder/rebuts.pdf", false,
         "La relación no se ha podido entregar: la carpeta @no-such-folder no existe.", "Fecha de emisión inicial",
         "Pulse una tecla para continuar."},
        {"OCI", "OFICINA", false,
         "Era relacion non s'a pogut liurar: OFICINA non ei cap de coa d'impression ni cap de fichèr .pdf o .txt.",
         "Data d'emission iniciau", "Premetz ua tecla entà contunhar."},
        {"GLG", "OFICINA", true, "{pages} páxinas enviadas á cola OFICINA", "Data de emisión inicial", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.device);
        TempDir work;
        const std::string folder = work / "out/";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string session = work / "session/";
        ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
        testsupport::writeSessionFiles(session, c.language, "", "");
        testsupport::writeFile(session + "VeskTerm.ini", "[Sistema]\r\nData=" + std::string(testsupport::moduleToday) +
                                                             "\r\nSortida=" + filled(c.device, folder, "") +
                                                             "\r\nIdioma=" + c.language + "\r\n");
        // The stand-in spooler: lpstat knows the queue or not; lp takes the file.
        const std::string tools = work / "tools/";
        ASSERT_EQ(::mkdir(tools.c_str(), 0700), 0);
        testsupport::writeFile(tools + "lpstat", std::string("#!/bin/sh\n") +
                                                     (c.spoolerKnowsQueue ? "[ \"$2\" = OFICINA ] && exit 0\n" : "") +
                                                     "echo \"lpstat: Invalid destination name\" >&2; exit 1\n");
        testsupport::writeFile(tools + "lp", "#!/bin/sh\ncp \"$4\" " + shellQuoted(folder + "printed.pdf") + "\n");
        ASSERT_EQ(::chmod((tools + "lpstat").c_str(), 0755), 0);
        ASSERT_EQ(::chmod((tools + "lp").c_str(), 0755), 0);

        TmuxSession::Options o = testsupport::moduleOptions(shared->path() + "root/", session, testsupport::binDir() + "/");
        o.env.push_back({"PATH", tools + ":/usr/bin:/bin"});
        TmuxSession tmux;
        ASSERT_TRUE(tmux.start(shellQuoted(testsupport::binDir() + "/RPTREBUT"), o)) << tmux.error();
        ASSERT_TRUE(tmux.waitFor(c.form)) << tmux.lastScreen();
        ASSERT_TRUE(tmux.sendText("1/1/25"));
        ASSERT_TRUE(tmux.sendKeys({"Tab"}));
        ASSERT_TRUE(tmux.sendText("31/3/25"));
        ASSERT_TRUE(tmux.sendKeys({"Tab", "Tab", "Enter"}));
        ASSERT_TRUE(tmux.waitFor("imprimir")) << tmux.lastScreen();
        ASSERT_TRUE(tmux.sendKeys({"Enter"}));  // the first answer, yes
        ASSERT_TRUE(tmux.waitForGone("imprimir")) << tmux.lastScreen();

        const bool fails = c.key != nullptr;
        if (fails) {
            // The notice waits for a key, with the form out of sight.
            ASSERT_TRUE(tmux.waitFor(c.key)) << tmux.lastScreen();
            const std::string screen = joinedScreen(tmux);
            EXPECT_TRUE(contains(screen, filled(c.notice, folder, ""))) << screen;
            EXPECT_TRUE(contains(screen, session + "zelprint.pdf")) << screen;  // where the pages are kept
            EXPECT_FALSE(contains(screen, c.form)) << screen;
            ASSERT_TRUE(tmux.sendKeys({"x"}));
        }
        // A success needs no key: the form is back by itself.
        ASSERT_TRUE(tmux.waitFor(c.form, 10000)) << tmux.lastScreen();
        ASSERT_TRUE(tmux.sendKeys({"Escape"}));
        ASSERT_EQ(tmux.waitForExit(10000), 0) << tmux.paneState() << "\n" << tmux.lastScreen();

        // The screen the module left holds the notice (the terminal's own, where
        // the print program wrote it).
        const std::string kept = testsupport::readFile(session + "zelprint.txt");
        ASSERT_FALSE(kept.empty());
        const std::string pages = std::to_string(std::count(kept.begin(), kept.end(), '\f') + 1);
        const std::string left = joinedScreen(tmux);
        EXPECT_TRUE(contains(left, filled(c.notice, folder, pages))) << left;
        if (!fails && c.device == "OFICINA") {
            EXPECT_EQ(testsupport::readFile(folder + "printed.pdf"), testsupport::readFile(session + "zelprint.pdf"));
        } else if (!fails) {
            EXPECT_EQ(testsupport::readFile(folder + "rebuts.pdf").rfind("%PDF", 0), 0u);
        } else {
            EXPECT_FALSE(testsupport::fileExists(folder + "printed.pdf"));
        }
    }
}

}  // namespace
