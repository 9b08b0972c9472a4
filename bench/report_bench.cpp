// The receipts report over a large installation, against the listing a user would
// otherwise write: the same receipts exported into one plain SQLite table and
// listed by the sqlite3 command-line program with one SELECT ... ORDER BY.
//
//   bench_report_bench [--properties N] [--units N] [--runs N] [--dir DIR] [--lang CODE]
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
#include <random>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/record_layouts.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "tests/support/test_support.h"

namespace {

// The defaults give the 999 × 80 installation. properties and units also name the default folder,
// so each size keeps its own installation.
struct Options {
    int properties = 999;
    int units = 80;
    int runs = 3;
    std::string dir;
    std::string language = "CAT";
};

// One generated receipt. It is fed both to the record manager's file through receiptRecord and to
// the plain SQLite table. issue and collected are packed by addMonths as year × 10000 + month ×
// 100 + day, with collected 0 when there is none.
struct Receipt {
    int property, unit;
    long issue;
    int number;
    long collected;
    int32_t amount;
    char state, kind;
};

// Keeps the trailing slash so that zelutil can be appended. A bare program name with no slash
// gives ./.
std::string folderOfThisProgram(const char* argv0) {
    std::string p = argv0;
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// monthIndex counts from January of firstYear. For example, firstYear 2021 with monthIndex 14
// gives year 2022 and month 14 % 12 + 1 = 3.
long addMonths(int firstYear, int monthIndex, int day) {
    const int year = firstYear + monthIndex / 12;
    const int month = monthIndex % 12 + 1;
    return year * 10000L + month * 100L + day;
}

// Monthly receipts from a starting month; the last one or two are still pending,
// a few were returned by the bank, most were collected some days after issue.
template <typename Sink>
void generateReceipts(const Options& o, Sink&& sink) {
    // A fixed seed makes every generation produce the same receipts. The number and order of the
    // random() calls below decide the data, so adding or moving one changes the whole
    // installation.
    std::mt19937 random(20240320);
    for (int p = 1; p <= o.properties; ++p) {
        for (int u = 1; u <= o.units; ++u) {
            // count is 12 to 30 and firstMonth is 0 to 48 − count, so the last receipt falls at
            // month index 47 at most. For example, count = 30 allows firstMonth 0 to 18.
            const int count = 12 + static_cast<int>(random() % 19);
            const int firstMonth = static_cast<int>(random() % (48 - count + 1));
            // rent is 30000 to 149999 and pending is 1 or 2. The SQL listing divides amounts by
            // 100.
            const int32_t rent = 30000 + static_cast<int32_t>(random() % 120000);
            const int pending = 1 + static_cast<int>(random() % 2);
            for (int i = 0; i < count; ++i) {
                // Each receipt starts collected ('C'), of kind 'P' and with no collection date.
                // number is i % 99 + 1, which is 1 to 30 here.
                Receipt r{p, u, addMonths(2021, firstMonth + i, 1), i % 99 + 1, 0, rent, 'C', 'P'};
                // roll is drawn for every receipt, pending ones included, so the random sequence
                // does not depend on which branch is taken.
                const unsigned roll = random() % 100;
                // The last one or two receipts of a unit stay pending. Of the rest, a roll below 3
                // gives 'D' with no collection date, and 3 or 4 gives 'I'. Everything else is 'C',
                // and both 'I' and 'C' receipts are collected on day 2 to 21 of the issue month.
                if (i >= count - pending) {
                    r.state = 'P';
                } else if (roll < 3) {
                    r.state = 'D';
                } else {
                    r.state = roll < 5 ? 'I' : 'C';
                    r.collected = addMonths(2021, firstMonth + i, 2 + static_cast<int>(random() % 20));
                }
                if (random() % 100 < 4) r.kind = 'A';  // an extra charge, not listed
                // For example, a rent of 45000 becomes −4500: a tenth of the rent, with the sign
                // turned.
                if (random() % 100 < 2) r.amount = -r.amount / 10;  // a refund
                sink(r);
            }
        }
    }
}

// Prints the failing step and its status, then returns whether the status was 0, so callers can
// chain it inside conditions.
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
    // The open key is the mapped path plus a terminating zero, and its length travels as a single
    // byte. A path longer than 255 characters therefore counts as not opening.
    const std::string path = os::mapPath(root + "DADES/CobramV.dat");
    if (path.size() > 255) return false;
    uint8_t block[128] = {};
    char owner[5] = {'0', '0', '0', '0', '\0'};
    std::vector<char> key(path.begin(), path.end());
    key.push_back('\0');
    uint32_t length = sizeof owner;
    const int16_t status =
        btrcall(recman::opOpen, block, owner, &length, key.data(), static_cast<uint8_t>(path.size()), 0);
    // The file is closed again at once. Only whether it opened matters here.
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
    // Dictionaries come first, then owners, properties and units, then receipts. The receipt loop
    // reads the three earlier vectors, so they must be complete before it runs.
    if (!writeSuiteDictionaries(root)) return false;

    std::vector<std::string> owners, properties, units;
    // There is one owner per four properties, plus one. For example, 999 properties give 250
    // owners, and property p belongs to owner (p − 1) % 250 + 1, so owners repeat in turn.
    const int ownerCount = o.properties / 4 + 1;
    for (int i = 1; i <= ownerCount; ++i) owners.push_back(ownerRecord(i, "PROPIETARI " + std::to_string(i)));
    for (int p = 1; p <= o.properties; ++p)
        properties.push_back(propertyRecord(p, (p - 1) % ownerCount + 1, "FINCA " + std::to_string(p), p % 3 == 0 ? 'P' : ' '));
    // Units are pushed property by property. The designation is u / 4 + 1 "r " u % 4 + 1 "a", so
    // for example unit 5 gives "2r 2a".
    for (int p = 1; p <= o.properties; ++p)
        for (int u = 1; u <= o.units; ++u)
            units.push_back(unitRecord(p, u, "LLOGATER " + std::to_string(p) + "-" + std::to_string(u),
                                       std::to_string(u / 4 + 1) + "r " + std::to_string(u % 4 + 1) + "a"));
    if (!loadFile(root, ownersFile, owners) || !loadFile(root, propertiesFile, properties) ||
        !loadFile(root, unitsFile, units))
        return false;

    const std::string receiptsPath = root + "DADES/CobramV.dat";
    if (!check(createDataFile(receiptsPath, encodeSpecification(suiteFileSpec(receiptsFile))), "create CobramV"))
        return false;
    DataFileLoad load;
    if (!check(beginDataFileLoad(load, receiptsPath), "open CobramV")) return false;

    // The same rows, one plain table, for the SQL listing.
    sqlite3* db = nullptr;
    // plain.db is deleted first, so a regenerated installation never appends rows to an old table.
    std::remove((root + "plain.db").c_str());
    if (sqlite3_open((root + "plain.db").c_str(), &db) != SQLITE_OK) return false;
    // The journal and syncing are off and all inserts share one transaction, committed after the
    // loop, to keep the load of the plain table fast.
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
    generateReceipts(o, [&](const Receipt& r) {
        // After the first failure the remaining receipts are skipped, and ok is later passed to
        // endDataFileLoad and checked.
        if (!ok) return;
        ok = check(loadDataRecord(load, receiptRecord({r.property, r.unit, r.issue, r.number, r.collected, r.amount,
                                                       r.state, r.kind})),
                   "insert receipt");
        // The indexes follow the order in which the vectors were filled. For example, property 2,
        // unit 3 of 80 units is units[82]. The owner index (p − 1) % ownerCount matches the owner
        // number given to propertyRecord.
        const std::string unitRec = units[static_cast<std::size_t>((r.property - 1) * o.units + r.unit - 1)];
        const std::string& propRec = properties[static_cast<std::size_t>(r.property - 1)];
        const std::string ownerRec = owners[static_cast<std::size_t>((r.property - 1) % ownerCount)];
        // The SQL columns are cut from the encoded records at fixed offsets and widths (byte 141,
        // and offsets 8, 2 and 38). These must change together with the layouts of propertyRecord,
        // ownerRecord and unitRecord.
        const char mark[2] = {propRec[141], 0};
        const char state[2] = {r.state, 0}, kind[2] = {r.kind, 0};
        sqlite3_bind_int(insert, 1, r.property);
        sqlite3_bind_text(insert, 2, propRec.data() + 8, 30, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, mark, 1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, ownerRec.data() + 2, 30, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 5, r.unit);
        sqlite3_bind_text(insert, 6, unitRec.data() + 38, 10, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, unitRec.data() + 8, 30, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 8, r.issue);
        sqlite3_bind_int(insert, 9, r.number);
        sqlite3_bind_int64(insert, 10, r.collected);
        sqlite3_bind_int(insert, 11, r.amount);
        sqlite3_bind_text(insert, 12, state, 1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 13, kind, 1, SQLITE_TRANSIENT);
        // A failed insert also clears ok, so the installation is never marked complete.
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
    // Any failure returns before complete is written, so the next start regenerates the
    // installation from scratch.
    if (!check(endDataFileLoad(load, ok), "load CobramV") || !ok) return false;

    os::writeFileAtomically(root + "tmp/Sessio.ini", "[Empresa]\r\nNom=FINQUES BENCH SL\r\n");
    // zelutil report checks its arguments against the installation's form.
    std::string form;
    os::makeDirectories(root + "FORMS");
    if (!os::readWholeFile(testsupport::sourceDir() + "/runtime/FORMS/RPTREBUT.JPN", form) ||
        !os::writeFileAtomically(root + "FORMS/RPTREBUT.JPN", form)) {
        std::fprintf(stderr, "report_bench: cannot copy the form into %s\n", root.c_str());
        return 1;
    }
    os::writeFileAtomically(root + "tmp/VeskTerm.ini",
                            "[Sistema]\r\nData=20240320\r\nSortida=LPT1\r\nIdioma=" + o.language + "\r\n");
    // complete is written last and holds the receipt count. main treats its absence as an
    // unfinished generation, and the summary prints its contents.
    os::writeFileAtomically(root + "complete", std::to_string(count) + "\n");
    std::printf("generated %lld receipts in %.1f s\n", count, secondsSince(start));
    return true;
}

// The listing by SQL: one line per receipt with the report's fields, formatted in
// SQL, in the report's order.
std::string sqlListing(const char* table) {
    // The reference is property % 1000, unit % 1000, V and a two-digit number, as in the detail
    // lines: property 12, unit 305, number 7 give 012305V07. Dates print unpadded as
    // day/month/year. Pending and returned amounts are right-aligned at width 30, the others at
    // width 11. kind = 'P' drops the extra charges, and the ranges match the report command's
    // --from, --to, --first and --last.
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
    // " 1 ," fills positions 0 to 3, six digits fill 4 to 9 and V sits at 10, so " 1 ,012305V07"
    // passes. The length test comes before line[10] is read.
    if (std::strncmp(line, " 1 ,", 4) || std::strlen(line) < 13 || line[10] != 'V') return false;
    for (int i = 4; i < 10; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return true;
}

// With detailOnly it counts detail lines. Otherwise it counts lines holding the text, or every
// line when containing is null. Returns -1 when the file cannot be opened.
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
    // RUSAGE_CHILDREN only covers children that have already been waited for. std::system has
    // waited by the time it returns, so the difference around one call is that command's CPU time,
    // shell included.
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

// Returns the smallest time, or 0 when there were no runs. Taking the best of several runs lessens
// noise from other load on the machine.
double best(const std::vector<double>& times) {
    double b = times.empty() ? 0 : times[0];
    for (double t : times) b = t < b ? t : b;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Options come as flag-value pairs. An unknown flag skips its value too, and a flag in last
    // place without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--properties")) o.properties = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--units")) o.units = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) o.runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) o.dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--lang")) o.language = argv[i + 1];
    }
    if (o.dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        // For example, 999 properties of 80 units give zel-bench-report-999x80, so different sizes
        // live side by side.
        o.dir = std::string(t && *t ? t : "/tmp") + "/zel-bench-report-" + std::to_string(o.properties) + "x" +
                std::to_string(o.units);
    }
    const std::string root = o.dir + "/";
    // Regenerates from scratch when complete is missing (a generation that did not finish) or when
    // the record manager no longer opens the receipts file.
    if (!os::fileExists(root + "complete") || !installationOpens(root)) {
        std::error_code ignored;
        std::filesystem::remove_all(o.dir, ignored);
        if (!generateInstallation(o, root)) return 1;
    }
    // zelutil report checks its arguments against the installation's form.
    std::string form;
    // The form and settings are written again on every start, so a kept installation gets the
    // current form and the chosen --lang even when it is not regenerated.
    os::makeDirectories(root + "FORMS");
    if (!os::readWholeFile(testsupport::sourceDir() + "/runtime/FORMS/RPTREBUT.JPN", form) ||
        !os::writeFileAtomically(root + "FORMS/RPTREBUT.JPN", form)) {
        std::fprintf(stderr, "report_bench: cannot copy the form into %s\n", root.c_str());
        return 1;
    }
    os::writeFileAtomically(root + "tmp/VeskTerm.ini",
                            "[Sistema]\r\nData=20240320\r\nSortida=LPT1\r\nIdioma=" + o.language + "\r\n");

    const std::string zelutil = folderOfThisProgram(argv[0]) + "zelutil";
    // Set in this process, so every shell started by std::system, and zelutil under it, inherits
    // them. All of them point into the installation.
    setenv("ZELROOT", root.c_str(), 1);
    setenv("ZELTMP", (root + "tmp/").c_str(), 1);
    setenv("ZELEXE", root.c_str(), 1);
    // stdout goes to /dev/null. The receipts listed are counted afterwards from the print file
    // tmp/zelprint.tmp.
    const std::string reportCommand = "'" + zelutil +
                                      "' report --from 1/1/2000 --to 31/12/2099 --first 1 --last 999 >/dev/null";
    const std::string sqlFile = root + "listing.sql", indexedSqlFile = root + "listing_indexed.sql";
    os::writeFileAtomically(sqlFile, sqlListing("receipts"));
    os::writeFileAtomically(indexedSqlFile, sqlListing("receipts_indexed"));
    // sqlite3 reads the SELECT from a file and writes the listing to listing.txt, which is counted
    // afterwards.
    const std::string sqlCommand = "/usr/bin/sqlite3 '" + root + "plain.db' < '" + sqlFile + "' > '" + root + "listing.txt'";
    const std::string indexedCommand =
        "/usr/bin/sqlite3 '" + root + "plain.db' < '" + indexedSqlFile + "' > '" + root + "listing_indexed.txt'";

    Timing report, sql, indexed;
    // Each run times the report and then both SQL listings, one after another. Any failure ends
    // the program with exit code 1.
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

    // These counts come from the output files as they stand after the last run.
    const long long reportLines = countLines(root + "tmp/zelprint.tmp", nullptr);
    const long long reportReceipts = countLines(root + "tmp/zelprint.tmp", nullptr, true);
    const long long sqlLines = countLines(root + "listing.txt", nullptr);
    // The receipt count shown is the one generation wrote into complete, with its trailing
    // newlines stripped.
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
    // A ratio above 1 means the report took longer than the SQL listing. With --runs 0 every best
    // is 0, so the ratios print as nan.
    std::printf("ratio report / SQL plain:   wall %.2f  cpu %.2f\n", best(report.wall) / best(sql.wall),
                best(report.cpu) / best(sql.cpu));
    std::printf("ratio report / SQL indexed: wall %.2f  cpu %.2f\n", best(report.wall) / best(indexed.wall),
                best(report.cpu) / best(indexed.cpu));
    return 0;
}
