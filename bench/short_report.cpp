// Short reports on the PostgreSQL store against the embedded store: the cost a
// process pays before its first receipt (connection, opens, the first reads),
// which a long report hides and a report of one property shows whole.
//
//   reports     zelutil report (the whole process) over the first 1, 10, 100 and
//               all properties of a demo installation, on the embedded store and
//               on the server, run by turns; and the same report in this process
//               on a fresh connection, counting the requests waited for from the
//               connection to the first listed receipt and to the end;
//   form        RPTREBUT started in tmux (80 x 25) on each store, timed from the
//               start of its tmux session until its form is on the screen.
//
//   bench_short_report [--properties N] [--runs N] [--keep-server] [--huge-pages]
//
// The installations are laid out once by `zelutil demo --seed 7` (N properties,
// default 600) in $TMPDIR/zel-bench-short-N (embedded) and, with ZELDB set, in
// $TMPDIR/zel-bench-short-server-N and the database zel_short_N of the private
// cluster in $TMPDIR/zel-bench-pg (see bench_server.h), and kept between runs;
// its shared buffers in 4 kB pages unless --huge-pages asks for huge ones.
// Figures are medians of --runs runs (default 7); the machine's load average is
// shown, as other work on it moves the absolute figures more than the ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/report_installation.h"
#include "data/data_files.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/store.h"
#include "platform/term/console.h"
#include "report/receipts_report.h"
#include "report/report_run.h"
#include "session/module_identity.h"
#include "session/session_settings.h"
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

struct Options : benchserver::ServerRunOptions {
    Options() { runs = 7; }
    int properties = 600;
};

std::string tmpBase() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using benchinstall::secondsSince;

std::string loadAverage() {
    std::string s;
    os::readWholeFile("/proc/loadavg", s);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

// The environment of a session on an installation: ZELROOT and friends, and
// ZELDB for the server ("" for the embedded store).
std::string sessionEnv(const std::string& root, const std::string& connection) {
    return (connection.empty() ? std::string("env -u ZELDB") : "env ZELDB='" + connection + "'") + " ZELROOT='" +
           root + "' ZELTMP='" + root + "tmp/' ZELEXE='" + root + "'";
}

bool layOut(const std::string& bin, const std::string& root, const std::string& connection, int properties) {
    if (os::fileExists(root + "complete")) return true;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("zelutil demo %s (%d properties%s) ...\n", root.c_str(), properties,
                connection.empty() ? "" : ", on the server");
    std::fflush(stdout);
    const std::string command = sessionEnv(root, connection) + " ZEL_SOURCE_DIR='" + testsupport::sourceDir() +
                                "' '" + bin + "zelutil' demo '" + root + "' --seed 7 --properties " +
                                std::to_string(properties) + " >/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    os::makeDirectories(root + "tmp");
    if (!os::writeFileAtomically(root + "tmp/Sessio.ini", benchinstall::sessionIni()) ||
        !os::writeFileAtomically(root + "tmp/VeskTerm.ini", benchinstall::terminalIni("CAT")))
        return false;
    return os::writeFileAtomically(root + "complete", "1\n");
}

// ------------------------------------------------------- in this process --

struct Trips {
    uint64_t toFirst = 0, total = 0;
};
uint64_t tripsAtStart = 0, tripsAtFirst = 0;
bool firstSeen = false;

void noteListed(bool) {
    if (firstSeen) return;
    firstSeen = true;
    tripsAtFirst = recman::storeRoundTrips();
}

// The report as zelutil report runs it (open the files, walk),
// on a connection of its own: the store is made again, so its connection
// is counted.
bool reportInProcess(const std::string& root, const std::string& connection, int last, Trips& trips) {
    int16_t status = 0;
    closeAllDataFiles(status);
    recman::recordManager.store.reset();
    if (connection.empty()) unsetenv("ZELDB");
    else setenv("ZELDB", connection.c_str(), 1);
    setenv("ZELROOT", root.c_str(), 1);
    setenv("ZELTMP", (root + "tmp/").c_str(), 1);
    setenv("ZELEXE", root.c_str(), 1);
    sessionSettings.rootDir = root;
    recman::setRootFolder(root);
    loadSessionSettings();
    if (!os::changeDirectory(root)) return false;
    moduleIdentity.moduleName = "RPTREBUT";
    if (!packReportParameters("1/1/2000", "31/12/2099", "1", std::to_string(last))) return false;
    term::openMemory(80, 25);
    tripsAtStart = recman::storeRoundTrips();
    firstSeen = false;
    reportHooks.receiptListed = noteListed;
    openReportDataFiles(status);
    const bool ok = runReceiptsReportToPrintFile();
    reportHooks.receiptListed = nullptr;
    closeAllDataFiles(status);
    trips.total = recman::storeRoundTrips() - tripsAtStart;
    trips.toFirst = firstSeen ? tripsAtFirst - tripsAtStart : 0;
    term::close();
    return ok;
}

// ------------------------------------------------------------- the form --

// Seconds from the start of RPTREBUT's tmux session to its form on the screen;
// negative when it does not come. The screen is read as fast as tmux answers.
double timeToForm(const std::string& bin, const std::string& root, const std::string& connection) {
    testsupport::TmuxSession tmux;
    testsupport::TmuxSession::Options options;
    options.env = {{"ZELROOT", root}, {"ZELTMP", root + "tmp/"}, {"ZELEXE", root}};
    if (!connection.empty()) options.env.push_back({"ZELDB", connection});
    const std::string command = (connection.empty() ? "unset ZELDB; exec '" : "exec '") + bin + "RPTREBUT'";
    const auto start = std::chrono::steady_clock::now();
    if (!tmux.start(command, options)) return -1;
    while (secondsSince(start) < 20) {
        if (tmux.capture().find("Data d'emissi") != std::string::npos) {
            const double t = secondsSince(start);
            tmux.sendKeys({"Escape"});
            tmux.waitForExit();
            return t;
        }
    }
    return -1;
}

void usage() {
    std::puts(
        "usage: bench_short_report [--properties N] [--runs N] [--keep-server] [--huge-pages]\n"
        "Reports of 1, 10, 100 and all properties, and the module's time to its form,\n"
        "on the record manager's PostgreSQL store against the embedded store.\n"
        "  --properties N  size of the demo installation (default 600)\n"
        "  --runs N        runs of each measure; medians are shown (default 7)\n"
        "  --keep-server   leave the private server in $TMPDIR/zel-bench-pg running\n"
        "  --huge-pages    the server's shared buffers in huge pages (the kernel must\n"
        "                  have about 280 of 2 MB free: vm.nr_hugepages)");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (benchserver::takeServerRunOption(argc, argv, i, o)) {
        } else if (a == "--properties" && hasValue) {
            o.properties = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "bench_short_report: unknown argument or missing value: %s (--help)\n", a.c_str());
            return 2;
        }
    }
    if (o.properties < 1 || o.properties > 999 || o.runs < 1) {
        std::fprintf(stderr, "bench_short_report: 1 to 999 properties, and at least one run\n");
        return 2;
    }
    const std::string bin = testsupport::binDir() + "/";

    benchserver::Server server;
    server.keepRunning = o.keepServer;
    server.hugePages = o.hugePages;
    if (!server.start()) return 1;
    const std::string database = "zel_short_" + std::to_string(o.properties);
    const std::string connection = server.connection(database);
    const std::string suffix = std::to_string(o.properties) + "/";
    const std::string embeddedRoot = tmpBase() + "/zel-bench-short-" + suffix;
    const std::string serverRoot = tmpBase() + "/zel-bench-short-server-" + suffix;
    bool there = false;
    if (os::fileExists(serverRoot + "complete") &&
        benchserver::runSql(connection, "SELECT count(*) FROM zel_files", &there) != "4") {
        std::error_code ignored;
        std::filesystem::remove_all(serverRoot, ignored);
    }
    if (!os::fileExists(serverRoot + "complete")) {
        const std::string admin = server.connection("postgres");
        benchserver::runSql(admin, "DROP DATABASE IF EXISTS " + database);
        benchserver::runSql(admin, "CREATE DATABASE " + database, &there);
        if (!there) return 1;
    }
    if (!layOut(bin, embeddedRoot, "", o.properties) || !layOut(bin, serverRoot, connection, o.properties)) {
        std::fprintf(stderr, "bench_short_report: the demo installations could not be laid out\n");
        return 1;
    }
    std::printf("load average at the start: %s\n", loadAverage().c_str());
    std::printf("server: shared buffers in %s pages\n", o.hugePages ? "huge" : "4 kB");
    const std::vector<int> sizes = {1, 10, 100, o.properties};
    std::printf("zelutil report over the first N of %d properties, medians of %d runs\n", o.properties, o.runs);
    std::printf("       N   embedded ms   server ms   ratio   round trips to the first receipt / in all\n");
    for (const int n : sizes) {
        const std::string report = " '" + bin + "zelutil' report --from 1/1/2000 --to 31/12/2099 --first 1 --last " +
                                   std::to_string(n) + " >/dev/null";
        std::vector<double> embedded, onServer;
        for (int run = 0; run < o.runs; ++run) {
            for (int store = 0; store < 2; ++store) {
                const bool server = (run + store) % 2 == 1;  // by turns, neither always first
                const std::string command = sessionEnv(server ? serverRoot : embeddedRoot, server ? connection : "") +
                                            report;
                const auto t = std::chrono::steady_clock::now();
                if (std::system(command.c_str()) != 0) {
                    std::fprintf(stderr, "bench_short_report: %s failed\n", command.c_str());
                    return 1;
                }
                (server ? onServer : embedded).push_back(secondsSince(t) * 1000);
            }
        }
        Trips trips;
        if (!reportInProcess(serverRoot, connection, n, trips)) {
            std::fprintf(stderr, "bench_short_report: the report failed in this process: %s\n",
                         recman::storeFailure().c_str());
            return 1;
        }
        const double e = median(embedded), s = median(onServer);
        std::printf("  %6d   %11.1f   %9.1f   %5.2f   %llu / %llu\n", n, e, s, s / e,
                    static_cast<unsigned long long>(trips.toFirst), static_cast<unsigned long long>(trips.total));
        std::fflush(stdout);
    }
    int16_t status = 0;
    closeAllDataFiles(status);

    std::vector<double> embeddedForm, serverForm;
    for (int run = 0; run < o.runs; ++run) {
        for (int store = 0; store < 2; ++store) {
            const bool server = (run + store) % 2 == 1;
            const double t = timeToForm(bin, server ? serverRoot : embeddedRoot, server ? connection : "");
            if (t < 0) {
                std::fprintf(stderr, "bench_short_report: RPTREBUT did not show its form (%s store)\n",
                             server ? "server" : "embedded");
                return 1;
            }
            (server ? serverForm : embeddedForm).push_back(t * 1000);
        }
    }
    const double ef = median(embeddedForm), sf = median(serverForm);
    std::printf("RPTREBUT in tmux, start to form: embedded %.1f ms, server %.1f ms, difference %.1f ms\n", ef, sf,
                sf - ef);
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    return 0;
}
