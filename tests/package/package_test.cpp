// The Debian package of this build folder (made by the package_build test before
// these run), unpacked into a temporary folder as "dpkg-deb -x" leaves it anywhere:
// its programs answer --version and have manual pages that know their options,
// its dependencies name the packages of the libraries the programs load, zelutil
// lays out a demo from the runtime tree that came with it and the report runs
// there, and the launcher starts the module in a session folder of the user.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "session/installation.h"
#include "tests/support/module_session.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shellQuoted;
using testsupport::TempDir;
using testsupport::TmuxSession;

struct Output {
    int status = -1;
    std::string text;  // standard output and standard error
};

Output run(const std::string& command) {
    Output o;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
    const int raw = ::pclose(p);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The options a usage text offers ("--from", "--print", ...).
std::set<std::string> optionsOf(const std::string& usage) {
    std::set<std::string> found;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<TempDir>();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(ZEL_PACKAGE_DIR, ec))
            if (entry.path().extension() == ".deb") debs.push_back(entry.path().string());
        if (debs.size() != 1) return;
        unpackStatus = run("dpkg-deb -x " + shellQuoted(debs[0]) + " " + shellQuoted(*folder / "pkg")).status;
        depends = run("dpkg-deb -f " + shellQuoted(debs[0]) + " Depends").text;
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override {
        ASSERT_EQ(debs.size(), 1u) << "the package of this build is made by the package_build test into "
                                   << ZEL_PACKAGE_DIR;
        ASSERT_EQ(unpackStatus, 0) << "dpkg-deb -x " << debs[0];
    }

    static std::string bin() { return *folder / "pkg/usr/bin/"; }
    // The module and its print program, which only the launcher and the module start.
    static std::string helpers() { return *folder / "pkg/usr/lib/rptrebut/"; }
    static std::string installed(const std::string& program) {
        return (program == "RPTREBUT" || program == "ZELPRINT" ? helpers() : bin()) + program;
    }
    static std::string manPage(const std::string& program) {
        return *folder / ("pkg/usr/share/man/man1/" + program + ".1.gz");
    }
    static std::string runtime() { return *folder / "pkg/usr/share/rptrebut/"; }

    // A demo installation laid out by the packaged zelutil, away from the sources.
    static std::string demo() {
        if (demoStatus < 0)
            demoStatus = run("cd " + shellQuoted(folder->path()) +
                             " && env -u ZEL_SOURCE_DIR ZEL_FAKE_TODAY=" + testsupport::moduleToday + " " +
                             shellQuoted(bin() + "zelutil") + " demo root --properties 6 --seed 3")
                             .status;
        return demoStatus == 0 ? *folder / "root/" : std::string();
    }

    static std::unique_ptr<TempDir> folder;
    static std::vector<std::string> debs;
    static int unpackStatus;
    static int demoStatus;
    static std::string depends;
};

std::unique_ptr<TempDir> PackageTest::folder;
std::vector<std::string> PackageTest::debs;
int PackageTest::unpackStatus = -1;
int PackageTest::demoStatus = -1;
std::string PackageTest::depends;

const char* const programs[] = {"RPTREBUT", "ZELPRINT", "zelutil", "rptrebut"};

TEST_F(PackageTest, EveryProgramAnswersVersionAndHasAManualPageOfItsOptions) {
    for (const std::string program : programs) {
        SCOPED_TRACE(program);
        const Output version = run(shellQuoted(installed(program)) + " --version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.text, program + " (rptrebut) " + programVersion() + "\n");

        ASSERT_TRUE(testsupport::fileExists(manPage(program)));
        const Output unpacked = run("gzip -dc " + shellQuoted(manPage(program)));
        ASSERT_EQ(unpacked.status, 0) << unpacked.text;
        std::string page = unpacked.text;
        EXPECT_EQ(page.rfind(".TH " + program + " 1 ", 0), 0u) << page.substr(0, 80);
        EXPECT_TRUE(contains(page.substr(0, page.find('\n')), programVersion()));
        // troff writes a minus sign "\-": the page as a reader sees the options.
        for (size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");

        // Every option the program offers, and every command of zelutil with its own
        // options, is in the manual page.
        std::vector<std::string> usages = {run(shellQuoted(installed(program)) + " --help").text};
        if (program == "zelutil") {
            std::istringstream lines(usages[0]);
            const std::regex commandLine("  ([a-z]+) .*");
            std::smatch m;
            int commands = 0;
            for (std::string line; std::getline(lines, line);) {
                if (!std::regex_match(line, m, commandLine)) continue;
                ++commands;
                EXPECT_TRUE(std::regex_search(page, std::regex("\n\\.BI? \"?" + m[1].str() + "\\b")))
                    << "command " << m[1].str() << " is not in the manual page";
                usages.push_back(run(shellQuoted(bin() + "zelutil") + " " + m[1].str() + " --help").text);
            }
            EXPECT_GE(commands, 7);
        }
        for (const std::string& usage : usages)
            for (const std::string& option : optionsOf(usage))
                EXPECT_TRUE(contains(page, option)) << option << " is not in the manual page";

        // The page is well-formed troff.
        const Output render = run("gzip -dc " + shellQuoted(manPage(program)) + " | groff -man -Tutf8 -ww -z");
        EXPECT_EQ(render.status, 0);
        EXPECT_EQ(render.text, "");
    }
}

TEST_F(PackageTest, DependsNamesThePackageOfEveryLibraryTheProgramsLoad) {
    std::set<std::string> declared;
    std::istringstream list(depends);
    for (std::string item; std::getline(list, item, ',');) {
        std::istringstream alternatives(item);
        for (std::string name; std::getline(alternatives, name, '|');) {
            std::istringstream words(name);
            words >> name;
            declared.insert(name);
        }
    }
    EXPECT_TRUE(declared.count("fonts-dejavu-core")) << depends;

    // The libraries each program names itself (not those its libraries load), with
    // the paths they are loaded from, with and without a merged /usr.
    struct Library {
        std::string program, soname;
        std::vector<std::string> paths;
    };
    std::vector<Library> libraries;
    std::string allPaths;
    for (const char* program : {"RPTREBUT", "ZELPRINT", "zelutil"}) {
        const std::string needed = run("readelf -d " + shellQuoted(installed(program))).text;
        const std::string loaded = run("ldd " + shellQuoted(installed(program))).text;
        const std::regex neededLine("\\(NEEDED\\)[^\\[]*\\[([^\\]]+)\\]");
        int count = 0;
        for (auto it = std::sregex_iterator(needed.begin(), needed.end(), neededLine); it != std::sregex_iterator();
             ++it) {
            Library lib{program, (*it)[1], {}};
            std::smatch m;
            const std::regex loadedLine(std::regex_replace(lib.soname, std::regex("[.+]"), "\\$&") + " => (\\S+)");
            ASSERT_TRUE(std::regex_search(loaded, m, loadedLine)) << program << ": ldd finds no " << lib.soname << "\n"
                                                                  << loaded;
            const std::string real = fs::canonical(m[1].str()).string();
            lib.paths = {m[1].str(), real, real.rfind("/usr/", 0) == 0 ? real.substr(4) : "/usr" + real};
            for (const std::string& path : lib.paths) allPaths += " " + shellQuoted(path);
            libraries.push_back(lib);
            ++count;
        }
        EXPECT_GE(count, 3) << program;
    }
    // One question to dpkg for all of them: "package[:arch]: path" for each it knows.
    std::map<std::string, std::string> ownerOf;
    std::istringstream answers(run("dpkg -S" + allPaths).text);
    const std::regex answerLine("([a-z0-9][a-z0-9+.-]*)(:[a-z0-9-]+)?: (/.*)");
    for (std::string line; std::getline(answers, line);) {
        std::smatch m;
        if (std::regex_match(line, m, answerLine)) ownerOf[m[3]] = m[1];
    }
    for (const Library& lib : libraries) {
        std::string owner;
        for (const std::string& path : lib.paths)
            if (owner.empty() && ownerOf.count(path)) owner = ownerOf[path];
        ASSERT_FALSE(owner.empty()) << lib.program << ": no package holds " << lib.paths[1];
        EXPECT_TRUE(declared.count(owner))
            << lib.program << ": " << lib.soname << " comes from " << owner << ", which is not in Depends: " << depends;
    }
}

// What a fresh system lacks for the module to be of use: the pager of the screen
// view, and the terminal descriptions of PuTTY and most other terminals, which
// the launcher names when TERM is unknown.
TEST_F(PackageTest, RecommendsThePagerAndTheTerminalDescriptions) {
    const std::string recommends = run("dpkg-deb -f " + shellQuoted(debs[0]) + " Recommends").text;
    std::set<std::string> named;
    std::istringstream list(recommends);
    for (std::string item; std::getline(list, item, ',');) {
        std::istringstream words(item);
        words >> item;
        named.insert(item);
    }
    EXPECT_EQ(named, (std::set<std::string>{"less", "ncurses-term"})) << recommends;
}

TEST_F(PackageTest, ZelutilLaysOutADemoFromThePackagedRuntimeTreeAndTheReportRunsThere) {
    // A file only the unpacked runtime tree has shows where the demo came from.
    testsupport::writeFile(runtime() + "LOCALE/unpacked.txt", "here\n");
    const std::string root = demo();
    ASSERT_FALSE(root.empty()) << "zelutil demo from the package failed";
    EXPECT_TRUE(testsupport::fileExists(root + "LOCALE/unpacked.txt"));
    EXPECT_EQ(testsupport::readFile(root + "FORMS/RPTREBUT.JPN"),
              testsupport::readFile(runtime() + "FORMS/RPTREBUT.JPN"));

    // The report without the form, printed by the packaged ZELPRINT into a text file.
    TempDir work;
    const std::string session = work / "session/";
    ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
    testsupport::writeFile(session + "Sessio.ini",
                           testsupport::cp850("[Menu]\r\nTitol=Rebuts\r\n[Empresa]\r\nNom=Finques del Paquet\r\n"));
    testsupport::writeFile(session + "VeskTerm.ini", "[Sistema]\r\nData=" + std::string(testsupport::moduleToday) +
                                                         "\r\nSortida=" + work.path() + "rebuts.txt\r\nIdioma=CAT\r\n");
    // The folders as the menu writes them, ending in a separator, and as a user
    // types them, without.
    const auto bare = [](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    };
    for (const bool withSeparators : {true, false}) {
        SCOPED_TRACE(withSeparators ? "ZELROOT, ZELTMP, ZELEXE ending in /" : "ZELROOT, ZELTMP, ZELEXE without /");
        const auto folder = [&](const std::string& f) { return shellQuoted(withSeparators ? f : bare(f)); };
        std::remove((work / "rebuts.txt").c_str());
        const Output report = run("env -u ZEL_SOURCE_DIR ZELROOT=" + folder(root) + " ZELTMP=" + folder(session) +
                                  " ZELEXE=" + folder(helpers()) + " " + shellQuoted(bin() + "zelutil") +
                                  " report --from 1/1/24 --to 31/3/25 --first 1 --last 999 --print");
        ASSERT_EQ(report.status, 0) << report.text;
        EXPECT_TRUE(contains(testsupport::readFile(session + "zelprint.tmp"), testsupport::cp850("RELACIÓ DE REBUTS")));
        const std::string pages = testsupport::readFile(work / "rebuts.txt");
        EXPECT_TRUE(contains(pages, "RELACIÓ DE REBUTS")) << pages.substr(0, 400);
        EXPECT_TRUE(contains(pages, "Finques del Paquet"));
    }
}

// The files of a tree, by their path inside it.
std::set<std::string> filesUnder(const std::string& top) {
    std::set<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(top, ec))
        if (!e.is_directory()) found.insert(fs::relative(e.path(), top).string());
    return found;
}

TEST_F(PackageTest, OnlyTheCommandsAreOnThePathTheModuleAndItsPrintProgramAreInternal) {
    EXPECT_EQ(filesUnder(bin()), (std::set<std::string>{"rptrebut", "zelutil"}));
    EXPECT_EQ(filesUnder(helpers()), (std::set<std::string>{"RPTREBUT", "ZELPRINT"}));
}

TEST_F(PackageTest, InstallUnderAnyPrefixLaysOutThePackagesTreeAndWorksThere) {
    TempDir stage;
    const Output install = run("DESTDIR=" + shellQuoted(stage / "dest") + " " + shellQuoted(ZEL_CMAKE) + " --install " +
                               shellQuoted(ZEL_BUILD_DIR) + " --prefix /opt/rebuts");
    ASSERT_EQ(install.status, 0) << install.text;
    const std::string prefix = stage / "dest/opt/rebuts/";
    EXPECT_EQ(filesUnder(prefix), filesUnder(*folder / "pkg/usr"));

    const Output demo = run("cd " + shellQuoted(stage.path()) + " && env -u ZEL_SOURCE_DIR " +
                            shellQuoted(prefix + "bin/zelutil") + " demo here --properties 2");
    ASSERT_EQ(demo.status, 0) << demo.text;
    EXPECT_TRUE(testsupport::fileExists(stage / "here/DADES/CobramV.dat"));
    EXPECT_EQ(testsupport::readFile(stage / "here/LOCALE/RPTREBUT.LNG"),
              testsupport::readFile(prefix + "share/rptrebut/LOCALE/RPTREBUT.LNG"));
}

// What lintian says of the package, one tag a line ("E: rptrebut: tag context").
struct LintianTag {
    char level;
    std::string text;
};

std::vector<LintianTag> lintianTags(const std::string& output) {
    std::vector<LintianTag> tags;
    std::istringstream lines(output);
    const std::regex tagLine("([EWIPXO]): (rptrebut.*)");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, tagLine)) tags.push_back({m[1].str()[0], m[2]});
    return tags;
}

TEST_F(PackageTest, LintianFindsNoErrorWarningOrPedanticTagAndEveryOverrideSaysWhy) {
    ASSERT_EQ(run("command -v lintian").status, 0) << "lintian is not installed (scripts/install-deps installs it)";
    const Output lintian = run("lintian --pedantic --display-info --no-tag-display-limit " + shellQuoted(debs[0]));
    ASSERT_NE(lintian.status, -1);
    std::string faults;
    for (const LintianTag& tag : lintianTags(lintian.text))
        if (tag.level == 'E' || tag.level == 'W' || tag.level == 'P') faults += tag.level + (": " + tag.text + "\n");
    EXPECT_EQ(faults, "") << lintian.text;

    // Each override has the reason for it in the comment above it.
    const std::string overrides = testsupport::readFile(*folder / "pkg/usr/share/lintian/overrides/rptrebut");
    std::istringstream lines(overrides);
    bool explained = false;
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#", 0) == 0) {
            explained = true;
        } else if (!line.empty()) {
            ++count;
            EXPECT_TRUE(explained) << "no reason given for: " << line;
        } else {
            explained = false;
        }
    }
    EXPECT_GT(count, 0) << overrides;
}

// The files of a package with their time stamps, as "dpkg-deb -c" lists them.
std::string listingOf(const std::string& deb) { return run("dpkg-deb -c " + shellQuoted(deb)).text; }

TEST_F(PackageTest, MadeAgainLaterThePackageIsTheSameAndItsFilesBearTheChangelogsDate) {
    // The changelog's latest entry dates every file of the package.
    TempDir work;
    testsupport::writeFile(work / "changelog",
                           run("gzip -dc " + shellQuoted(*folder / "pkg/usr/share/doc/rptrebut/changelog.gz")).text);
    const Output when = run("date -u -d @$(dpkg-parsechangelog -l " + shellQuoted(work / "changelog") +
                            " -STimestamp) '+%Y-%m-%d %H:%M'");
    ASSERT_EQ(when.status, 0) << when.text;
    const std::string date = when.text.substr(0, when.text.find('\n'));
    const std::string listing = listingOf(debs[0]);
    std::istringstream lines(listing);
    int files = 0;
    for (std::string line; std::getline(lines, line); ++files) EXPECT_TRUE(contains(line, " " + date + " ")) << line;
    EXPECT_GT(files, 20) << listing;

    // Made again, with the time stamp given by the environment as reproducible
    // builds give it: the same bytes.
    const Output again = run("SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l " + shellQuoted(work / "changelog") +
                             " -STimestamp) " + shellQuoted(ZEL_CPACK) + " -G DEB -B " + shellQuoted(work / "again") +
                             " --config " + shellQuoted(std::string(ZEL_BUILD_DIR) + "/CPackConfig.cmake"));
    ASSERT_EQ(again.status, 0) << again.text;
    const std::string second = work / ("again/" + fs::path(debs[0]).filename().string());
    ASSERT_TRUE(testsupport::fileExists(second)) << again.text;
    EXPECT_EQ(listingOf(second), listing);
    EXPECT_TRUE(testsupport::readFile(second) == testsupport::readFile(debs[0])) << "the package made again differs";
}

// A command run by /bin/sh in a terminal of its own (a pseudo-terminal that is
// its controlling terminal, 80 x 25), as a user runs it: what it wrote there,
// with the terminal's CR LF line ends back to LF, and its exit code.
Output runInTerminal(const std::string& command) {
    Output o;
    int master = -1;
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return o;
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            o.text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO: every program on the terminal has ended
    }
    ::close(master);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    for (size_t at; (at = o.text.find("\r\n")) != std::string::npos;) o.text.erase(at, 1);
    return o;
}

// The launcher's refusals, before anything is written or started: each says in
// full what is wrong and how to mend it.
TEST_F(PackageTest, LauncherRefusesWhatItCannotRunWithAClearMessage) {
    const std::string root = demo();
    ASSERT_FALSE(root.empty());
    TempDir tmp;
    // A per-user session folder that is a link to somebody else's folder.
    const std::string linked = tmp / "linked/";
    ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tmp / "work").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((linked + "other").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((linked + "other").c_str(), (linked + "rptrebut-" + std::to_string(::getuid())).c_str()), 0);
    // The runtime tree copied without data files, as the hint for data files of
    // one's own says, but no DADES made.
    const std::string copied = tmp / "copied";
    fs::copy(runtime(), copied, fs::copy_options::recursive);
    const std::string onServer = tmp / "server";
    fs::copy(runtime(), onServer, fs::copy_options::recursive);
    testsupport::writeFile(onServer + "/Vesk.ini", "[Usuari]\r\nIdioma=CAT\r\n[Dades]\r\nServidor=host=nowhere\r\n");
    // A folder this user may not read: another user's of mode 700 (the tests run
    // as root, so the launcher runs as nobody), else one of this user's of mode 0.
    const bool root_ = ::geteuid() == 0;
    const std::string closed = tmp / "closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((closed + "/inside").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(closed.c_str(), root_ ? 0700 : 0), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder->path().c_str(), 0755), 0);
    const std::string asOther = root_ ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (!root_) std::fprintf(stderr, "not root: the folder that may not be read is this user's, of mode 0\n");
    enum Run { inTerminal, asOtherUser, withoutTerminal };
    struct Case {
        Run how;
        std::string arguments;
        std::string environment;  // variables set for the launcher (default TERM=xterm), or "env -u ..."
        int status;
        std::string message;  // everything it writes
    };
    const std::string usage = "(rptrebut --help for the usage)\n";
    const std::string readable = "; the installation must be readable by this user\n";
    const Case cases[] = {
        {inTerminal, "--language XX " + shellQuoted(root), "", 2,
         "rptrebut: the language must be CAT, SPA, GLG or OCI (not 'XX')\n" + usage},
        {inTerminal, "--bogus " + shellQuoted(root), "", 2, "rptrebut: unknown option '--bogus'\n" + usage},
        {inTerminal, shellQuoted(root) + " " + shellQuoted(root), "", 2,
         "rptrebut: one installation only (ROOT given twice: '" + root + "', '" + root + "')\n" + usage},
        {inTerminal, shellQuoted(root) + " --output", "", 2, "rptrebut: --output needs a value\n" + usage},
        {inTerminal, shellQuoted(tmp / "missing"), "", 1, "rptrebut: " + tmp / "missing: no such folder\n"},
        {inTerminal, shellQuoted(tmp / "work"), "", 1,
         "rptrebut: " + tmp / "work is not an installation of the module (no FORMS folder); lay out a demo with: "
                              "zelutil demo " + tmp / "work; or, for data files of your own, copy the runtime tree "
                              "(cp -r " + runtime() + ". " + tmp / "work/) and put the data files into " +
             tmp / "work/DADES\n"},
        {inTerminal, shellQuoted(copied), "", 1,
         "rptrebut: " + copied + " has no DADES folder for the data files; put them (PropietV.dat, FinquesV.dat, "
         "DepartaV.dat, CobramV.dat) into a new folder " + copied + "/DADES, or make it empty (mkdir " + copied +
         "/DADES) and the module creates them empty\n"},
        {asOtherUser, shellQuoted(closed), "", 1,
         "rptrebut: cannot read the folder " + closed + ": permission denied" + readable},
        {asOtherUser, shellQuoted(closed + "/inside"), "", 1,
         "rptrebut: cannot reach " + closed + "/inside: permission denied on " + closed + readable},
        {inTerminal, shellQuoted(root), "TERM=dumb", 1,
         "rptrebut: this terminal (TERM=dumb) cannot place the cursor, which the module's form needs; run "
         "rptrebut in a terminal emulator such as xterm, or set TERM to the terminal's real type\n"},
        {inTerminal, shellQuoted(root), "env -u TERM", 1,
         "rptrebut: TERM is not set, so the module cannot tell how to draw on this terminal; run rptrebut in a "
         "terminal window, or set TERM to the terminal's type (for example TERM=xterm-256color)\n"},
        {inTerminal, shellQuoted(root), "TERM=", 1,
         "rptrebut: TERM is not set, so the module cannot tell how to draw on this terminal; run rptrebut in a "
         "terminal window, or set TERM to the terminal's type (for example TERM=xterm-256color)\n"},
        {inTerminal, shellQuoted(root), "TERM=vt-nowhere", 1,
         "rptrebut: the terminal type TERM=vt-nowhere is not known to terminfo here; install the package "
         "ncurses-term, which holds the entries of most terminals (putty and putty-256color among them), or set "
         "TERM to a type this system knows (for example TERM=xterm-256color)\n"},
        {withoutTerminal, shellQuoted(root), "", 1,
         "rptrebut: there is no terminal here for the module's form; run rptrebut in a terminal window, with its "
         "input and output not redirected\n"},
        // With the data on a server the installation needs no DADES: what stops
        // this one is the session folder.
        {inTerminal, shellQuoted(onServer), "TERM=xterm TMPDIR=" + shellQuoted(linked), 1,
         "rptrebut: " + linked + "rptrebut-" + std::to_string(::getuid()) +
             " is not a folder of this user; remove it or give another with --session DIR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.environment);
        const std::string command = (c.how == asOtherUser ? asOther : "") +
                                    "env -u XDG_RUNTIME_DIR -u ZELROOT -u ZELDB TMPDIR=" + shellQuoted(tmp.path()) +
                                    " " + (c.environment.empty() ? "TERM=xterm" : c.environment) + " " +
                                    shellQuoted(bin() + "rptrebut") + " " + c.arguments;
        // Without a terminal: a new session (no controlling terminal), input and output redirected.
        const Output o =
            c.how == withoutTerminal ? run("setsid -w " + command + " </dev/null") : runInTerminal(command);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.text, c.message);
    }
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    // Nothing was written into the other user's folder.
    EXPECT_TRUE(fs::is_empty(linked + "other"));

    // zelutil's report, run where a new user runs it: outside an installation,
    // or inside one without a session.
    struct ZelutilCase {
        std::string environment;  // env's options and variables
        std::string arguments;
        int status;
        std::string message;  // everything it writes
    };
    const ZelutilCase zelutilCases[] = {
        {"-u ZELROOT", "report", 1,
         "zelutil report: no installation here: ZELROOT is not set, and the current folder has no "
         "FORMS/RPTREBUT.JPN; set ZELROOT to the installation's folder (zelutil demo DIR lays out one)\n"},
        {"ZELROOT=" + shellQuoted(tmp / "work/"), "report --from 1/1/25 --to 31/12/25", 1,
         "zelutil report: ZELROOT (" + tmp / "work/" + ") is not an installation of the module: it has no "
                                                       "FORMS/RPTREBUT.JPN; set ZELROOT to the installation's folder\n"},
        // The form would start from the session's working date, and there is none:
        // the missing --from is named, not blamed for what --first holds.
        {"ZELROOT=" + shellQuoted(root), "report --first 1000", 2,
         "zelutil report: no --from given, and the session has no working date to take instead ([Sistema] Data "
         "in " + root + "VeskTerm.ini, and ZELTMP is not set); give --from and --to, or set ZELTMP to a session "
         "folder\n"},
        // ZELROOT as a user types it, without the separator; the print file named in
        // full, in the root the report ran in since ZELTMP is not set.
        {"ZELROOT=" + shellQuoted(root.substr(0, root.size() - 1)), "report --from 1/1/25 --to 31/12/25", 0,
         "print file: " + root + "zelprint.tmp\n"},
        {"ZELROOT=" + shellQuoted(root), "report --from 1/1/25 --to 31/12/25 --first 1000", 2,
         "zelutil report: not a property code: --first 1000 (the form's code field holds 3 digits)\n"
         "(zelutil report --help for the usage)\n"},
        {"", "keys", 1,
         "zelutil keys: there is no terminal here (none on /dev/tty, and standard input or output is not one); "
         "run it in a terminal window\n"},
    };
    for (const ZelutilCase& c : zelutilCases) {
        SCOPED_TRACE(c.environment + " zelutil " + c.arguments);
        // In a session of its own: no controlling terminal, whatever runs the tests.
        const Output o = run("cd " + shellQuoted(tmp / "work") + " && setsid -w env -u ZELTMP -u ZELDB " +
                             c.environment + " TERM=xterm " + shellQuoted(bin() + "zelutil") + " " + c.arguments +
                             " </dev/null");
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.text, c.message);
    }
}

class LauncherTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        root = demo();
        ASSERT_FALSE(root.empty());
        userFolder = tmp / ("rptrebut-" + std::to_string(::getuid()) + "/");
        ASSERT_EQ(::mkdir((tmp / "work").c_str(), 0700), 0);
    }
    TmuxSession::Options options() const {
        TmuxSession::Options o;
        o.env = {{"TMPDIR", tmp.path()},
                 {"XDG_RUNTIME_DIR", ""},
                 {"LANG_CODE", "SPA"},
                 {"ZEL_FAKE_TODAY", testsupport::moduleToday},
                 {"ZEL_SOURCE_DIR", ""},
                 {"OUTPUT", ""}};
        o.workDir = tmp / "work";
        return o;
    }
    std::string command(const std::string& arguments, const std::string& launcher = bin() + "rptrebut") const {
        return shellQuoted(launcher) + " " + arguments + " " + shellQuoted(root);
    }
    std::vector<std::string> sessionsInside() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(userFolder, ec))
            if (e.path().filename().string().rfind("session.", 0) == 0 && e.is_directory())
                found.push_back(e.path().string() + "/");
        return found;
    }

    TempDir tmp;
    std::string root, userFolder;
};

TEST_F(LauncherTest, StartsTheModuleInASessionOfTheUserAndTheReportReachesItsOutput) {
    // Started through a link elsewhere, as from a folder on the PATH: the programs
    // are still the ones beside the launcher.
    const std::string link = tmp / "work/rebuts";
    ASSERT_EQ(::symlink((bin() + "rptrebut").c_str(), link.c_str()), 0);
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start(command("--output rebuts.txt --firm 'Finques Mercè'", link), options())) << tmux.error();
    ASSERT_TRUE(tmux.waitFor("Fecha de emisión inicial")) << tmux.lastScreen();

    struct stat st {};
    ASSERT_EQ(::lstat(userFolder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string sessio = testsupport::readFile(userFolder + "Sessio.ini");
    EXPECT_TRUE(contains(sessio, "[Terminal]\r\nDir=" + userFolder + "\r\n")) << sessio;
    EXPECT_TRUE(contains(sessio, testsupport::cp850("Nom=Finques Mercè\r\n"))) << sessio;
    EXPECT_TRUE(contains(sessio, "NomMenu=RPTREBUT\r\n"));
    // The menu's title in the session's language, as the menu would write it.
    EXPECT_TRUE(contains(sessio, testsupport::cp850("Titol=Relación de recibos emitidos\r\n"))) << sessio;
    const std::string veskTerm = testsupport::readFile(userFolder + "VeskTerm.ini");
    EXPECT_TRUE(contains(veskTerm, "Data=" + std::string(testsupport::moduleToday) + "\r\n")) << veskTerm;
    EXPECT_TRUE(contains(veskTerm, "Sortida=" + tmp / "work/rebuts.txt\r\n")) << veskTerm;
    EXPECT_TRUE(contains(veskTerm, "Idioma=SPA\r\n")) << veskTerm;

    // A report through the packaged print program into the file named on the command line.
    ASSERT_TRUE(tmux.sendText("1/1/25"));
    ASSERT_TRUE(tmux.sendKeys({"Tab"}));
    ASSERT_TRUE(tmux.sendText("31/3/25"));
    // The property codes keep their initial values; Enter on the last field accepts.
    ASSERT_TRUE(tmux.sendKeys({"Tab", "Tab", "Enter"}));
    ASSERT_TRUE(tmux.waitFor("¿Desea imprimir la relación?")) << tmux.lastScreen();
    ASSERT_TRUE(tmux.sendKeys({"Enter"}));  // "Sí" is the first answer
    ASSERT_TRUE(tmux.waitForGone("Desea imprimir")) << tmux.lastScreen();
    // The module takes the next key on its form, once the print program is done.
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(20000), 0) << tmux.paneState() << "\n" << tmux.lastScreen();
    const std::string pages = testsupport::readFile(tmp / "work/rebuts.txt");
    EXPECT_TRUE(contains(pages, "RELACIÓN DE RECIBOS")) << pages.substr(0, 400);
    EXPECT_TRUE(contains(pages, "Finques Mercè"));
}

TEST_F(LauncherTest, WithoutALanguageTheInstallationsOwnIsShown) {
    const std::string vesk = root + "Vesk.ini";
    const std::string original = testsupport::readFile(vesk);
    ASSERT_TRUE(contains(original, "Idioma=CAT\r\n"));
    std::string galician = original;
    galician.replace(galician.find("Idioma=CAT"), 10, "Idioma=GLG");
    testsupport::writeFile(vesk, galician);

    TmuxSession::Options o = options();
    o.env.push_back({"LANG_CODE", ""});
    TmuxSession tmux;
    ASSERT_TRUE(tmux.start(command(""), o)) << tmux.error();
    const bool shown = tmux.waitFor("Data de emisión inicial") && tmux.waitFor("Relación de recibos emitidos");
    testsupport::writeFile(vesk, original);
    ASSERT_TRUE(shown) << tmux.lastScreen();
    EXPECT_TRUE(contains(testsupport::readFile(userFolder + "VeskTerm.ini"), "Sortida=PANTALLA\r\nIdioma=\r\n"));
    ASSERT_TRUE(tmux.sendKeys({"Escape"}));
    EXPECT_EQ(tmux.waitForExit(), 0) << tmux.paneState();
}

TEST_F(LauncherTest, ASecondSessionOfTheSameUserGetsAFolderOfItsOwnRemovedAtItsEnd) {
    TmuxSession first, second;
    ASSERT_TRUE(first.start(command(""), options())) << first.error();
    ASSERT_TRUE(first.waitFor("Fecha de emisión inicial")) << first.lastScreen();
    ASSERT_TRUE(second.start(command("--language CAT"), options())) << second.error();
    ASSERT_TRUE(second.waitFor("Data d'emissió inicial")) << second.lastScreen();

    const std::vector<std::string> inside = sessionsInside();
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_TRUE(contains(testsupport::readFile(inside[0] + "Sessio.ini"), "Dir=" + inside[0] + "\r\n"));
    EXPECT_TRUE(contains(testsupport::readFile(inside[0] + "VeskTerm.ini"), "Idioma=CAT\r\n"));
    EXPECT_TRUE(contains(testsupport::readFile(userFolder + "VeskTerm.ini"), "Idioma=SPA\r\n"));

    ASSERT_TRUE(second.sendKeys({"Escape"}));
    EXPECT_EQ(second.waitForExit(), 0) << second.paneState();
    EXPECT_TRUE(sessionsInside().empty());
    ASSERT_TRUE(first.sendKeys({"Escape"}));
    EXPECT_EQ(first.waitForExit(), 0) << first.paneState();

    // With the first session over, the next one has the user's folder again.
    TmuxSession third;
    ASSERT_TRUE(third.start(command("--language GLG"), options())) << third.error();
    ASSERT_TRUE(third.waitFor("Data de emisión inicial")) << third.lastScreen();
    EXPECT_TRUE(contains(testsupport::readFile(userFolder + "VeskTerm.ini"), "Idioma=GLG\r\n"));
    EXPECT_TRUE(sessionsInside().empty());
    ASSERT_TRUE(third.sendKeys({"Escape"}));
    EXPECT_EQ(third.waitForExit(), 0) << third.paneState();
}

}  // namespace
