// The receipts report over a large installation, against the listing a user would
// otherwise write: the same receipts exported into one plain SQLite table and
// listed by the sqlite3 command-line program with one SELECT ... ORDER BY.
//
//   bench_report_bench [--properties N] [--units N] [--runs N] [--dir DIR] [--lang CODE]
//
// --runs 0 only lays the installation out (bench_server_store uses it).
//
// The installation (999 properties, the most the form's 3-digit code field
// reaches, of 80 units, 12 to 30 monthly receipts a unit by default) is generated
// once into $TMPDIR/zel-bench-report-<P>x<U> and reused. A smaller one serves for profiling:
//   valgrind --tool=callgrind zelutil report ... on --properties 50 --units 10.
// zelutil must have been built beside this program.
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/report_installation.h"
#include "data/data_build.h"
#include "data/record_layouts.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "tests/support/test_support.h"

namespace {

using benchinstall::MasterRecords;
using benchinstall::Receipt;
using benchinstall::secondsSince;

struct Options : benchinstall::Size {
    int runs = 3;
    std::string dir;
    std::string language = "CAT";
};

std::string folderOfThisProgram(const char* argv0) {
    std::string p = argv0;
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

bool check(int16_t status, const char* what) {
    if (status != 0) std::fprintf(stderr, "report_bench: %s failed with status %d\n", what, status);
    return status == 0;
}

bool loadFile(const std::string& root, int16_t file, const std::vector<std::string>& records) {
    return check(buildSuiteDataFile(root, file, records), suiteFileBaseName(file).c_str());
}

// A kept installation is reused only while the record manager still opens its
// files: one left by an older storage format is laid out again.
bool installationOpens(const std::string& root) {
    const std::string path = os::mapPath(root + "DADES/CobramV.dat");
    if (path.size() > 255) return false;
    uint8_t block[128] = {};
    char owner[5] = {'0', '0', '0', '0', '\0'};
    std::vector<char> key(path.begin(), path.end());
    key.push_back('\0');
    uint32_t length = sizeof owner;
    const int16_t status =
        btrcall(recman::opOpen, block, owner, &length, key.data(), static_cast<uint8_t>(path.size()), 0);
    if (status == 0) {
        uint32_t none = 0;
        btrcall(recman::opClose, block, nullptr, &none, nullptr, 0, 0);
    }
    return status == 0;
}

bool generateInstallation(const Options& o, const std::string& root) {
    std::printf("generating %d properties x %d units into %s ...\n", o.properties, o.units, root.c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    os::makeDirectories(root + "DADES");
    os::makeDirectories(root + "tmp");
    if (!writeSuiteDictionaries(root)) return false;

    const MasterRecords master(o);
    if (!loadFile(root, ownersFile, master.owners) || !loadFile(root, propertiesFile, master.properties) ||
        !loadFile(root, unitsFile, master.units))
        return false;

    const std::string receiptsPath = root + "DADES/CobramV.dat";
    if (!check(createDataFile(receiptsPath, encodeSpecification(suiteFileSpec(receiptsFile))), "create CobramV"))
        return false;
    DataFileLoad load;
    if (!check(beginDataFileLoad(load, receiptsPath), "open CobramV")) return false;

    // The same rows, one plain table, for the SQL listing.
    sqlite3* db = nullptr;
    std::remove((root + "plain.db").c_str());
    if (sqlite3_open((root + "plain.db").c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE receipts(property INTEGER, property_name TEXT, mark TEXT, owner_name TEXT,"
                 " unit INTEGER, designation TEXT, holder TEXT, issue INTEGER, number INTEGER,"
                 " collected INTEGER, amount INTEGER, state TEXT, kind TEXT); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO receipts VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);

    bool ok = true;
    long long count = 0;
    benchinstall::generateReceipts(o, [&](const Receipt& r) {
        if (!ok) return;
        ok = check(loadDataRecord(load, benchinstall::receiptRecordOf(r)), "insert receipt");
        const MasterRecords::Joined j = master.joined(o, r);
        const char state[2] = {r.state, 0}, kind[2] = {r.kind, 0};
        sqlite3_bind_int(insert, 1, r.property);
        sqlite3_bind_text(insert, 2, j.propertyName.data(), 30, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, j.mark.data(), 1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, j.ownerName.data(), 30, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 5, r.unit);
        sqlite3_bind_text(insert, 6, j.designation.data(), 10, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, j.holder.data(), 30, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 8, r.issue);
        sqlite3_bind_int(insert, 9, r.number);
        sqlite3_bind_int64(insert, 10, r.collected);
        sqlite3_bind_int(insert, 11, r.amount);
        sqlite3_bind_text(insert, 12, state, 1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 13, kind, 1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) ok = false;
        sqlite3_reset(insert);
        ++count;
    });
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    // The same table once more with an index on the order of the listing, for a
    // user who thought of one.
    sqlite3_exec(db,
                 "CREATE TABLE receipts_indexed AS SELECT * FROM receipts;"
                 "CREATE INDEX receipts_order ON receipts_indexed(property, unit, issue, number);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (!check(endDataFileLoad(load, ok), "load CobramV") || !ok) return false;

    os::writeFileAtomically(root + "tmp/Sessio.ini", benchinstall::sessionIni());
    if (!benchinstall::copyForm(root)) return false;
    os::writeFileAtomically(root + "tmp/VeskTerm.ini", benchinstall::terminalIni(o.language));
    os::writeFileAtomically(root + "complete", std::to_string(count) + "\n");
    std::printf("generated %lld receipts in %.1f s\n", count, secondsSince(start));
    return true;
}

// The listing by SQL: one line per receipt with the report's fields, formatted in
// SQL, in the report's order.
std::string sqlListing(const char* table) {
    return std::string(
               "SELECT printf('%03d%03dV%02d %-10s %-30s %-10s %-10s %s', property % 1000, unit % 1000, number,"
               " designation, holder,"
               " printf('%d/%d/%d', issue % 100, issue / 100 % 100, issue / 10000),"
               " CASE WHEN collected = 0 THEN '' ELSE"
               "  printf('%d/%d/%d', collected % 100, collected / 100 % 100, collected / 10000) END,"
               " CASE WHEN state IN ('P', 'D') THEN printf('%30.2f', amount / 100.0)"
               "  ELSE printf('%11.2f', amount / 100.0) END) FROM ") +
           table +
           " WHERE kind = 'P' AND issue BETWEEN 20000101 AND 20991231 AND property BETWEEN 1 AND 999"
           " ORDER BY property, unit, issue, number;\n";
}

// Detail lines of the print file: " 1 ," then a reference such as 012305V07.
bool isDetailLine(const char* line) {
    if (std::strncmp(line, " 1 ,", 4) || std::strlen(line) < 13 || line[10] != 'V') return false;
    for (int i = 4; i < 10; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return true;
}

long long countLines(const std::string& path, const char* containing, bool detailOnly = false) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    long long n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f))
        if (detailOnly ? isDetailLine(line) : (!containing || std::strstr(line, containing))) ++n;
    std::fclose(f);
    return n;
}

// CPU seconds (user + system) of the finished child processes so far.
double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    std::vector<double> wall, cpu;
};

// Runs a shell command and notes its wall-clock and CPU time; false when it fails.
bool timed(const std::string& command, Timing& timing) {
    const double cpu = childCpuSeconds();
    const auto t = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    timing.wall.push_back(secondsSince(t));
    timing.cpu.push_back(childCpuSeconds() - cpu);
    return rc == 0;
}

double best(const std::vector<double>& times) {
    double b = times.empty() ? 0 : times[0];
    for (double t : times) b = t < b ? t : b;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--properties")) o.properties = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--units")) o.units = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) o.runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) o.dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--lang")) o.language = argv[i + 1];
    }
    if (o.dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        o.dir = std::string(t && *t ? t : "/tmp") + "/zel-bench-report" + o.suffix();
    }
    const std::string root = o.dir + "/";
    if (!os::fileExists(root + "complete") || !installationOpens(root)) {
        std::error_code ignored;
        std::filesystem::remove_all(o.dir, ignored);
        if (!generateInstallation(o, root)) return 1;
    }
    if (!benchinstall::copyForm(root)) return 1;
    os::writeFileAtomically(root + "tmp/VeskTerm.ini", benchinstall::terminalIni(o.language));
    if (o.runs <= 0) return 0;  // only the installation, for another benchmark

    const std::string zelutil = folderOfThisProgram(argv[0]) + "zelutil";
    setenv("ZELROOT", root.c_str(), 1);
    setenv("ZELTMP", (root + "tmp/").c_str(), 1);
    setenv("ZELEXE", root.c_str(), 1);
    const std::string reportCommand = "'" + zelutil +
                                      "' report --from 1/1/2000 --to 31/12/2099 --first 1 --last 999 >/dev/null";
    const std::string sqlFile = root + "listing.sql", indexedSqlFile = root + "listing_indexed.sql";
    os::writeFileAtomically(sqlFile, sqlListing("receipts"));
    os::writeFileAtomically(indexedSqlFile, sqlListing("receipts_indexed"));
    const std::string sqlCommand = "/usr/bin/sqlite3 '" + root + "plain.db' < '" + sqlFile + "' > '" + root + "listing.txt'";
    const std::string indexedCommand =
        "/usr/bin/sqlite3 '" + root + "plain.db' < '" + indexedSqlFile + "' > '" + root + "listing_indexed.txt'";

    Timing report, sql, indexed;
    for (int run = 0; run < o.runs; ++run) {
        if (!timed(reportCommand, report)) {
            std::fprintf(stderr, "report_bench: zelutil report failed\n");
            return 1;
        }
        if (!timed(sqlCommand, sql) || !timed(indexedCommand, indexed)) {
            std::fprintf(stderr, "report_bench: sqlite3 failed\n");
            return 1;
        }
    }

    const long long reportLines = countLines(root + "tmp/zelprint.tmp", nullptr);
    const long long reportReceipts = countLines(root + "tmp/zelprint.tmp", nullptr, true);
    const long long sqlLines = countLines(root + "listing.txt", nullptr);
    std::printf("installation: %d properties x %d units, %s receipts, language %s\n", o.properties, o.units,
                [&] {
                    std::string c;
                    os::readWholeFile(root + "complete", c);
                    while (!c.empty() && c.back() == '\n') c.pop_back();
                    return c;
                }().c_str(),
                o.language.c_str());
    std::printf("                          wall s (best of %d)  cpu s (best of %d)\n", o.runs, o.runs);
    std::printf("zelutil report            %8.3f             %8.3f   %lld receipts listed, %lld print-file lines, %lld bytes\n",
                best(report.wall), best(report.cpu), reportReceipts, reportLines, os::fileSize(root + "tmp/zelprint.tmp"));
    std::printf("sqlite3, plain table      %8.3f             %8.3f   %lld receipts listed\n", best(sql.wall),
                best(sql.cpu), sqlLines);
    std::printf("sqlite3, indexed table    %8.3f             %8.3f\n", best(indexed.wall), best(indexed.cpu));
    std::printf("ratio report / SQL plain:   wall %.2f  cpu %.2f\n", best(report.wall) / best(sql.wall),
                best(report.cpu) / best(sql.cpu));
    std::printf("ratio report / SQL indexed: wall %.2f  cpu %.2f\n", best(report.wall) / best(indexed.wall),
                best(report.cpu) / best(indexed.cpu));
    return 0;
}
