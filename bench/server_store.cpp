// The record manager on a PostgreSQL server against the embedded store and
// against what the server does alone, on the report benchmark's installation:
//
//   report      zelutil report (the whole process) on the embedded store, the same
//               report with ZELDB on the server, and psql listing the same receipts
//               from one plain table with one SELECT ... ORDER BY;
//   walk        the data layer walking the receipts along key 0 (readAtKey, then
//               readNext), on the server and on the embedded store, against one
//               SELECT ... ORDER BY on the key streamed by libpq (single-row mode,
//               and a binary cursor fetched in chunks): the floor;
//   round trips requests waited for per 1,000 receipts, by the report and by the
//               walk (recman::storeRoundTrips(), the report run in this process).
//
//   bench_server_store [--properties N] [--units N] [--runs N]
//                      [--load-through-record-manager [--load-chunk N]]
//                      [--keep-server] [--huge-pages] [--lang CODE] [--walk-only]
//
// The embedded installation is the report benchmark's ($TMPDIR/zel-bench-report,
// laid out by bench_report_bench when missing). The server copy is loaded once
// into a database of a private cluster in $TMPDIR/zel-bench-pg that is kept
// between runs: the owners, properties and units through the record manager with
// ZELDB set, the receipts by COPY straight into the store's table (a minute or
// two for 1.7 million), or with --load-through-record-manager through the record
// manager too, each receipt in a transaction of its own or --load-chunk receipts
// to a transaction (a quarter of an hour). Its session folder is
// $TMPDIR/zel-bench-server. Other sizes get folders and a database of their own.
// Figures are medians of --runs runs (default 5). The server's shared buffers are
// in ordinary 4 kB pages unless --huge-pages asks for huge ones (the kernel must
// have them: vm.nr_hugepages); a cluster running with the other kind is restarted.
#include <libpq-fe.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/report_installation.h"
#include "data/data_build.h"
#include "data/data_files.h"
#include "data/record_layouts.h"
#include "data/record_reads.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"
#include "platform/term/console.h"
#include "report/report_run.h"
#include "session/module_identity.h"
#include "session/session_settings.h"

namespace {

using benchinstall::MasterRecords;
using benchinstall::Receipt;
using benchinstall::secondsSince;

struct Options : benchinstall::Size, benchserver::ServerRunOptions {
    long loadChunk = 0;
    bool loadThroughRecordManager = false;
    bool walkOnly = false;
    std::string language = "CAT";
};

std::string folderOfThisProgram(const char* argv0) {
    std::string p = argv0;
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

std::string tmpBase() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

bool check(int16_t status, const char* what) {
    if (status != 0) std::fprintf(stderr, "server_store: %s failed with status %d\n", what, status);
    return status == 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ownCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    std::vector<double> wall, cpu;
    double medianWall() const { return median(wall); }
    double medianCpu() const { return median(cpu); }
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

// Points the record manager and the session at an installation: its root
// folder, and the server (connection) or the embedded store ("").
void useInstallation(const std::string& root, const std::string& connection) {
    int16_t status = 0;
    closeAllDataFiles(status);
    if (connection.empty()) unsetenv("ZELDB");
    else setenv("ZELDB", connection.c_str(), 1);
    setenv("ZELROOT", root.c_str(), 1);
    setenv("ZELTMP", (root + "tmp/").c_str(), 1);
    setenv("ZELEXE", root.c_str(), 1);
    sessionSettings.rootDir = root;
    recman::setRootFolder(root);
}

// ------------------------------------------------------------ loading --

// The receipts into the plain table of the SQL listing, through COPY.
struct PlainCopy {
    PGconn* c = nullptr;
    std::string buffer;
    bool ok = true;

    bool begin(const std::string& connection) {
        c = PQconnectdb(connection.c_str());
        if (PQstatus(c) != CONNECTION_OK) return fail(PQerrorMessage(c));
        PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
        PGresult* r = PQexec(c,
                             "DROP TABLE IF EXISTS receipts;"
                             "CREATE TABLE receipts(property integer, property_name text, mark text, owner_name text,"
                             " unit integer, designation text, holder text, issue integer, number integer,"
                             " collected integer, amount integer, state text, kind text)");
        const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!made) return fail(PQerrorMessage(c));
        r = PQexec(c, "COPY receipts FROM STDIN");
        const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        return copying || fail(PQerrorMessage(c));
    }
    bool fail(const char* why) {
        std::fprintf(stderr, "server_store: plain table: %s", why);
        ok = false;
        return false;
    }
    // Texts of ours are plain ASCII: no COPY escapes needed.
    void add(const Receipt& r, const MasterRecords::Joined& j) {
        buffer += std::to_string(r.property) + '\t' + j.propertyName + '\t' + j.mark + '\t' + j.ownerName + '\t' +
                  std::to_string(r.unit) + '\t' + j.designation + '\t' + j.holder + '\t' + std::to_string(r.issue) +
                  '\t' + std::to_string(r.number) + '\t' + std::to_string(r.collected) + '\t' +
                  std::to_string(r.amount) + '\t' + r.state + '\t' + r.kind + '\n';
        if (buffer.size() > (1 << 20)) flush();
    }
    void flush() {
        if (ok && !buffer.empty() && PQputCopyData(c, buffer.data(), static_cast<int>(buffer.size())) != 1)
            fail(PQerrorMessage(c));
        buffer.clear();
    }
    bool end() {
        flush();
        if (ok && PQputCopyEnd(c, nullptr) != 1) fail(PQerrorMessage(c));
        if (ok) {
            PGresult* r = PQgetResult(c);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(PQresultErrorMessage(r));
            PQclear(r);
            while (PGresult* more = PQgetResult(c)) PQclear(more);
        }
        if (ok) {
            PGresult* r = PQexec(c, "ANALYZE receipts");
            PQclear(r);
        }
        PQfinish(c);
        c = nullptr;
        return ok;
    }
};

bool finishServerInstallation(const std::string& root, const std::string& connection, long long count,
                              std::chrono::steady_clock::time_point start, uint64_t trips);

// The receipts straight into the store's table of the receipts file, through
// COPY: positions 1, 2, ... in the order the record manager's inserts would
// draw them, every key normalised as the store keeps it.
struct StoreCopy {
    PGconn* c = nullptr;
    recman::FileSpecification spec;
    std::string id, buffer;
    long long count = 0;
    bool ok = true;

    bool begin(const std::string& connection, const std::string& specBlock) {
        c = PQconnectdb(connection.c_str());
        if (PQstatus(c) != CONNECTION_OK) return fail(PQerrorMessage(c));
        if (recman::parseSpecification(reinterpret_cast<const uint8_t*>(specBlock.data()), specBlock.size(), spec) !=
            0)
            return fail("the receipts file's specification does not parse\n");
        PGresult* r = PQexec(c, "SELECT id FROM zel_files WHERE name = 'dades/cobramv.dat'");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) id = PQgetvalue(r, 0, 0);
        PQclear(r);
        if (id.empty()) return fail("the receipts file is not in zel_files\n");
        std::string columns = "pos, data";
        for (std::size_t k = 0; k < spec.keys.size(); ++k)
            columns += ", k" + std::to_string(k) + ", s" + std::to_string(k);
        r = PQexec(c, ("COPY zel_r" + id + "(" + columns + ") FROM STDIN").c_str());
        const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        return copying || fail(PQerrorMessage(c));
    }
    bool fail(const char* why) {
        std::fprintf(stderr, "server_store: receipts by COPY: %s", why);
        ok = false;
        return false;
    }
    void hex(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        buffer += "\\\\x";
        for (unsigned char b : bytes) {
            buffer += digits[b >> 4];
            buffer += digits[b & 15];
        }
    }
    void add(const std::string& record) {
        const std::string pos = std::to_string(++count);
        buffer += pos + '\t';
        hex(record);
        const auto* rec = reinterpret_cast<const uint8_t*>(record.data());
        for (const recman::KeyDefinition& k : spec.keys) {
            const std::string raw = recman::extractKey(k, rec);
            buffer += '\t';
            hex(recman::normalizeKey(spec, k, reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
            buffer += '\t' + (k.duplicates ? pos : std::string("0"));
        }
        buffer += '\n';
        if (buffer.size() > (1 << 20)) flush();
    }
    void flush() {
        if (ok && !buffer.empty() && PQputCopyData(c, buffer.data(), static_cast<int>(buffer.size())) != 1)
            fail(PQerrorMessage(c));
        buffer.clear();
    }
    bool end() {
        flush();
        if (ok && PQputCopyEnd(c, nullptr) != 1) fail(PQerrorMessage(c));
        if (ok) {
            PGresult* r = PQgetResult(c);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(PQresultErrorMessage(r));
            PQclear(r);
            while (PGresult* more = PQgetResult(c)) PQclear(more);
        }
        if (ok) {
            // The positions the record manager draws next come after these.
            PGresult* r = PQexec(c, ("SELECT setval('zel_s" + id + "', " + std::to_string(count + 1) +
                                     "); ANALYZE zel_r" + id)
                                        .c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
                fail(PQresultErrorMessage(r));
            PQclear(r);
        }
        PQfinish(c);
        c = nullptr;
        return ok;
    }
};

// The installation laid out in the server's database: the small files through
// the record manager, the receipts by COPY or (throughRecordManager) through
// the record manager as well.
bool loadServerInstallation(const Options& o, const std::string& root, const std::string& connection) {
    std::printf("loading %d properties x %d units into the server (%s), receipts %s ...\n", o.properties, o.units,
                connection.c_str(), o.loadThroughRecordManager ? "through the record manager" : "by COPY");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    os::makeDirectories(root + "DADES");
    os::makeDirectories(root + "tmp");
    os::writeFileAtomically(root + "tmp/Sessio.ini", benchinstall::sessionIni());
    os::writeFileAtomically(root + "tmp/VeskTerm.ini", benchinstall::terminalIni(o.language));
    if (!writeSuiteDictionaries(root) || !benchinstall::copyForm(root)) return false;
    useInstallation(root, connection);
    const uint64_t tripsBefore = recman::storeRoundTrips();

    const MasterRecords master(o);
    if (!check(buildSuiteDataFile(root, ownersFile, master.owners), "owners") ||
        !check(buildSuiteDataFile(root, propertiesFile, master.properties), "properties") ||
        !check(buildSuiteDataFile(root, unitsFile, master.units), "units"))
        return false;
    const std::string receiptsPath = root + "DADES/CobramV.dat";
    if (!check(createDataFile(receiptsPath, encodeSpecification(suiteFileSpec(receiptsFile))), "create CobramV"))
        return false;

    PlainCopy plain;
    if (!plain.begin(connection)) return false;
    if (!o.loadThroughRecordManager) {
        int16_t status = 0;
        closeAllDataFiles(status);
        StoreCopy store;
        long long count = 0;
        auto lastNote = std::chrono::steady_clock::now();
        if (!store.begin(connection, encodeSpecification(suiteFileSpec(receiptsFile)))) return false;
        benchinstall::generateReceipts(o, [&](const Receipt& r) {
            store.add(benchinstall::receiptRecordOf(r));
            plain.add(r, master.joined(o, r));
            ++count;
            if (secondsSince(lastNote) > 10) {
                lastNote = std::chrono::steady_clock::now();
                std::printf("  %lld receipts, %.0f s\n", count, secondsSince(start));
                std::fflush(stdout);
            }
        });
        if (!store.end() || !plain.end()) return false;
        return finishServerInstallation(root, connection, count, start,
                                        recman::storeRoundTrips() - tripsBefore);
    }
    // One open of the receipts file; its transaction ended and begun again every
    // loadChunk receipts, or ended at once when every insert goes alone.
    DataFileLoad load;
    if (!check(beginDataFileLoad(load, receiptsPath), "open CobramV")) return false;
    auto transaction = [&](uint16_t operation) {
        uint8_t none[1] = {0};
        uint32_t length = 0;
        const int16_t status = btrcall(operation, load.positionBlock, none, &length, none, 0, 0);
        load.inTransaction = operation == recman::opBeginTransaction && status == 0;
        return status;
    };
    bool ok = o.loadChunk > 0 || check(transaction(recman::opEndTransaction), "commit receipts");
    long long count = 0;
    auto lastNote = std::chrono::steady_clock::now();
    benchinstall::generateReceipts(o, [&](const Receipt& r) {
        if (!ok) return;
        ok = check(loadDataRecord(load, benchinstall::receiptRecordOf(r)), "insert receipt");
        plain.add(r, master.joined(o, r));
        ++count;
        if (ok && o.loadChunk > 0 && count % o.loadChunk == 0)
            ok = check(transaction(recman::opEndTransaction), "commit receipts") &&
                 check(transaction(recman::opBeginTransaction), "begin receipts");
        if (secondsSince(lastNote) > 10) {
            lastNote = std::chrono::steady_clock::now();
            std::printf("  %lld receipts, %.0f s\n", count, secondsSince(start));
            std::fflush(stdout);
        }
    });
    if (!check(endDataFileLoad(load, ok), "commit receipts")) ok = false;
    if (!plain.end() || !ok) return false;
    const uint64_t trips = recman::storeRoundTrips() - tripsBefore;
    int16_t status = 0;
    closeAllDataFiles(status);
    return finishServerInstallation(root, connection, count, start, trips);
}

// Marks a loaded installation complete (in the database and in its folder).
bool finishServerInstallation(const std::string& root, const std::string& connection, long long count,
                              std::chrono::steady_clock::time_point start, uint64_t trips) {
    bool done = false;
    benchserver::runSql(connection, "CREATE TABLE bench_complete(receipts bigint); INSERT INTO bench_complete VALUES(" +
                                        std::to_string(count) + ")",
                        &done);
    if (!done) return false;
    benchserver::runSql(connection, "VACUUM ANALYZE");
    os::writeFileAtomically(root + "complete", std::to_string(count) + "\n");
    std::printf("loaded %lld receipts in %.1f s, %.0f round trips per 1,000 receipts\n", count, secondsSince(start),
                count ? trips * 1000.0 / count : 0.0);
    return true;
}

// ------------------------------------------------------------- report --

// The report in this process, as zelutil report runs it; its round trips.
bool reportInProcess(const std::string& root, const std::string& connection, uint64_t& trips) {
    useInstallation(root, connection);
    loadSessionSettings();
    if (!os::changeDirectory(root)) return false;
    moduleIdentity.moduleName = "RPTREBUT";
    if (!packReportParameters("1/1/2000", "31/12/2099", "1", "999")) return false;
    term::openMemory(80, 25);
    const uint64_t before = recman::storeRoundTrips();
    int16_t status = 0;
    openReportDataFiles(status);
    const bool ok = runReceiptsReportToPrintFile();
    closeAllDataFiles(status);
    trips = recman::storeRoundTrips() - before;
    term::close();
    return ok;
}

// The listing by SQL: one line per receipt with the report's fields, formatted in
// SQL, in the report's order.
std::string sqlListing() {
    return "SELECT lpad((property % 1000)::text, 3, '0') || lpad((unit % 1000)::text, 3, '0') || 'V' ||"
           " lpad(number::text, 2, '0') || ' ' || rpad(designation, 10) || ' ' || rpad(holder, 30) || ' ' ||"
           " rpad(format('%s/%s/%s', issue % 100, issue / 100 % 100, issue / 10000), 10) || ' ' ||"
           " rpad(CASE WHEN collected = 0 THEN '' ELSE"
           "  format('%s/%s/%s', collected % 100, collected / 100 % 100, collected / 10000) END, 10) || ' ' ||"
           " CASE WHEN state IN ('P', 'D') THEN lpad(to_char(amount / 100.0, 'FM999999990.00'), 30)"
           "  ELSE lpad(to_char(amount / 100.0, 'FM999999990.00'), 11) END FROM receipts"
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

long long countLines(const std::string& path, bool detailOnly) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    long long n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f))
        if (!detailOnly || isDetailLine(line)) ++n;
    std::fclose(f);
    return n;
}

// --------------------------------------------------------------- walk --

// Wall and CPU time (of this process) of one call.
template <typename F>
auto timedHere(Timing& t, F&& f) {
    const double cpu = ownCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto result = f();
    t.wall.push_back(secondsSince(start));
    t.cpu.push_back(ownCpuSeconds() - cpu);
    return result;
}


// The amounts a walk adds up, kept so that the walk is not optimised away.
volatile int64_t amountsSeen = 0;

// The data layer's walk along key 0, runs times, each timed from the first read
// to the last (the file opened before, as a report has it open); the receipts
// seen by the last walk and the round trips of one walk.
long long walkDataLayer(const std::string& root, const std::string& connection, int runs, Timing& t,
                        uint64_t& trips) {
    useInstallation(root, connection);
    int16_t status = 0;
    openDataFile(receiptsFile, root + "DADES/CobramV.dat", recordBuffers.receipt, sizeof recordBuffers.receipt,
                 status);
    if (status != 0) return -1;
    long long walked = 0;
    for (int run = 0; run < runs; ++run) {
        const uint64_t before = recman::storeRoundTrips();
        walked = timedHere(t, [&] {
            long long n = 0;
            int64_t amounts = 0;
            readAtKey(receiptsFile, 0, "", 1, status);
            while (status == 0) {
                ++n;
                amounts += receiptAmount();
                readNext(receiptsFile, 1, status);
            }
            amountsSeen = amounts;
            return n;
        });
        trips = recman::storeRoundTrips() - before;
    }
    closeAllDataFiles(status);
    return walked;
}

int32_t amountOf(const char* record, int length) {
    int32_t amount = 0;
    if (length >= 17) std::memcpy(&amount, record + 13, 4);
    return amount;
}

// The floor: one statement along the key index, every row streamed by libpq in
// single-row mode.
long long walkSingleRow(PGconn* c, const std::string& table) {
    const std::string sql = "SELECT data FROM " + table + " ORDER BY k0, s0";
    if (!PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) || !PQsetSingleRowMode(c))
        return -1;
    long long walked = 0;
    int64_t amounts = 0;
    bool ok = true;
    while (PGresult* r = PQgetResult(c)) {
        const ExecStatusType s = PQresultStatus(r);
        if (s == PGRES_SINGLE_TUPLE) {
            amounts += amountOf(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0));
            ++walked;
        } else if (s != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "server_store: %s", PQresultErrorMessage(r));
            ok = false;
        }
        PQclear(r);
    }
    amountsSeen = amounts;
    return ok ? walked : -1;
}

// The same statement through a binary cursor, fetched chunk rows at a time.
long long walkChunked(PGconn* c, const std::string& table, int chunk) {
    auto exec = [&](const std::string& sql) {
        PGresult* r = PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
        return r;
    };
    PQclear(exec("BEGIN"));
    PQclear(exec("DECLARE walk BINARY NO SCROLL CURSOR FOR SELECT data FROM " + table + " ORDER BY k0, s0"));
    const std::string fetch = "FETCH " + std::to_string(chunk) + " FROM walk";
    long long walked = 0;
    int64_t amounts = 0;
    bool ok = true;
    for (;;) {
        PGresult* r = exec(fetch);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "server_store: %s", PQresultErrorMessage(r));
            ok = false;
            PQclear(r);
            break;
        }
        const int n = PQntuples(r);
        for (int i = 0; i < n; ++i) amounts += amountOf(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
        walked += n;
        PQclear(r);
        if (n < chunk) break;
    }
    PQclear(exec("COMMIT"));
    amountsSeen = amounts;
    return ok ? walked : -1;
}

std::string readText(const std::string& path) {
    std::string s;
    os::readWholeFile(path, s);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

const char* verdict(bool met) { return met ? "aim met" : "AIM MISSED"; }

void usage() {
    std::puts(
        "usage: bench_server_store [--properties N] [--units N] [--runs N]\n"
        "                          [--load-through-record-manager [--load-chunk N]]\n"
        "                          [--keep-server] [--huge-pages] [--lang CODE] [--walk-only]\n"
        "The receipts report, a data-layer walk and round trips on the record manager's\n"
        "PostgreSQL store, against the embedded store and against the server alone.\n"
        "  --properties N, --units N  size of the installation (default 999 x 80,\n"
        "                             about 1.7 million receipts)\n"
        "  --runs N                   runs of each measure; medians are shown (default 5)\n"
        "  --load-through-record-manager\n"
        "                             load the receipts into the server through the\n"
        "                             record manager (default: COPY into its table)\n"
        "  --load-chunk N             receipts per transaction when loading through the\n"
        "                             record manager (default 0: every insert commits alone)\n"
        "  --keep-server              leave the private server in $TMPDIR/zel-bench-pg running\n"
        "  --huge-pages               the server's shared buffers in huge pages (the kernel\n"
        "                             must have about 280 of 2 MB free: vm.nr_hugepages)\n"
        "  --lang CODE                language of the report (default CAT)\n"
        "  --walk-only                the walk and its floor alone, without the report");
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
        } else if (a == "--walk-only") {
            o.walkOnly = true;
        } else if (a == "--properties" && hasValue) {
            o.properties = std::atoi(argv[++i]);
        } else if (a == "--units" && hasValue) {
            o.units = std::atoi(argv[++i]);
        } else if (a == "--load-chunk" && hasValue) {
            o.loadChunk = std::atol(argv[++i]);
        } else if (a == "--load-through-record-manager") {
            o.loadThroughRecordManager = true;
        } else if (a == "--lang" && hasValue) {
            o.language = argv[++i];
        } else {
            std::fprintf(stderr, "bench_server_store: unknown argument or missing value: %s (--help)\n", a.c_str());
            return 2;
        }
    }
    if (o.properties < 1 || o.units < 1 || o.runs < 1) {
        std::fprintf(stderr, "bench_server_store: sizes and runs must be at least 1\n");
        return 2;
    }
    // Absolute: the report run in this process changes to the root folder.
    const std::string bin = std::filesystem::absolute(folderOfThisProgram(argv[0])).string() + "/";

    // The embedded installation, laid out by the report benchmark.
    const std::string embeddedRoot = tmpBase() + "/zel-bench-report" + o.suffix() + "/";
    {
        const std::string layOut = "'" + bin + "bench_report_bench' --properties " + std::to_string(o.properties) +
                                   " --units " + std::to_string(o.units) + " --runs 0";
        if (std::system(layOut.c_str()) != 0 || !os::fileExists(embeddedRoot + "complete")) {
            std::fprintf(stderr, "bench_server_store: the embedded installation %s could not be laid out\n",
                         embeddedRoot.c_str());
            return 1;
        }
    }
    os::writeFileAtomically(embeddedRoot + "tmp/VeskTerm.ini", benchinstall::terminalIni(o.language));

    benchserver::Server server;
    server.keepRunning = o.keepServer;
    server.hugePages = o.hugePages;
    if (!server.start()) return 1;
    std::string database = "zel_bench" + o.suffix();
    std::replace(database.begin(), database.end(), '-', '_');
    const std::string connection = server.connection(database);
    const std::string serverRoot = tmpBase() + "/zel-bench-server" + o.suffix() + "/";
    const std::string expected = readText(embeddedRoot + "complete");
    bool loaded = readText(serverRoot + "complete") == expected;
    if (loaded) {
        bool ok = false;
        loaded = benchserver::runSql(connection, "SELECT receipts FROM bench_complete", &ok) == expected && ok;
    }
    if (!loaded) {
        const std::string admin = server.connection("postgres");
        benchserver::runSql(admin, "DROP DATABASE IF EXISTS " + database);
        bool made = false;
        benchserver::runSql(admin, "CREATE DATABASE " + database, &made);
        if (!made || !loadServerInstallation(o, serverRoot, connection)) {
            std::fprintf(stderr, "bench_server_store: the server installation could not be loaded\n");
            return 1;
        }
    }
    if (!benchinstall::copyForm(serverRoot)) return 1;
    os::writeFileAtomically(serverRoot + "tmp/VeskTerm.ini", benchinstall::terminalIni(o.language));
    const long long receipts = std::atoll(expected.c_str());

    // Round trips of the report, and one run of it in this process on each store
    // so the print files can be compared.
    uint64_t reportTrips = 0, ignoredTrips = 0;
    if (!o.walkOnly &&
        (!reportInProcess(serverRoot, connection, reportTrips) || !reportInProcess(embeddedRoot, "", ignoredTrips))) {
        std::fprintf(stderr, "bench_server_store: the report failed in process: %s\n", recman::storeFailure().c_str());
        return 1;
    }

    // The report as a program on both stores, and the SQL listing by psql.
    const std::string zelutil = "'" + bin + "zelutil' report --from 1/1/2000 --to 31/12/2099 --first 1 --last 999";
    const std::string embeddedCommand = "env -u ZELDB ZELROOT='" + embeddedRoot + "' ZELTMP='" + embeddedRoot +
                                        "tmp/' ZELEXE='" + embeddedRoot + "' " + zelutil + " >/dev/null";
    const std::string serverCommand = "env ZELDB='" + connection + "' ZELROOT='" + serverRoot + "' ZELTMP='" + serverRoot +
                                      "tmp/' ZELEXE='" + serverRoot + "' " + zelutil + " >/dev/null";
    os::writeFileAtomically(serverRoot + "listing.sql", sqlListing());
    const std::string psqlCommand = "psql -X -q -A -t -v ON_ERROR_STOP=1 '" + connection + "' -f '" + serverRoot +
                                    "listing.sql' -o '" + serverRoot + "listing.txt'";
    Timing embeddedReport, serverReport, psqlListing;
    for (int run = 0; !o.walkOnly && run < o.runs; ++run) {
        if (!timed(embeddedCommand, embeddedReport) || !timed(serverCommand, serverReport)) {
            std::fprintf(stderr, "bench_server_store: zelutil report failed\n");
            return 1;
        }
        if (!timed(psqlCommand, psqlListing)) {
            std::fprintf(stderr, "bench_server_store: psql failed\n");
            return 1;
        }
    }
    std::string embeddedPrint, serverPrint;
    long long listed = 0, sqlLines = 0;
    if (!o.walkOnly) {
        os::readWholeFile(embeddedRoot + "tmp/zelprint.tmp", embeddedPrint);
        os::readWholeFile(serverRoot + "tmp/zelprint.tmp", serverPrint);
        listed = countLines(serverRoot + "tmp/zelprint.tmp", true);
        sqlLines = countLines(serverRoot + "listing.txt", false);
    }

    // The walk and its floor.
    Timing serverWalk, embeddedWalk, singleRow, chunked;
    uint64_t walkTrips = 0;
    long long walkedServer = 0, walkedEmbedded = 0, walkedSingle = 0, walkedChunked = 0;
    const std::string table =
        "zel_r" + benchserver::runSql(connection, "SELECT id FROM zel_files WHERE name = 'dades/cobramv.dat'");
    PGconn* floor = PQconnectdb(connection.c_str());
    if (PQstatus(floor) != CONNECTION_OK) {
        std::fprintf(stderr, "bench_server_store: %s", PQerrorMessage(floor));
        return 1;
    }
    walkedServer = walkDataLayer(serverRoot, connection, o.runs, serverWalk, walkTrips);
    walkedEmbedded = walkDataLayer(embeddedRoot, "", o.runs, embeddedWalk, ignoredTrips);
    for (int run = 0; run < o.runs; ++run) {
        walkedSingle = timedHere(singleRow, [&] { return walkSingleRow(floor, table); });
        walkedChunked = timedHere(chunked, [&] { return walkChunked(floor, table, 10000); });
    }
    PQfinish(floor);

    std::printf("installation: %d properties x %d units, %lld receipts, language %s; medians of %d runs\n",
                o.properties, o.units, receipts, o.language.c_str(), o.runs);
    std::printf("server: PostgreSQL, shared buffers 512 MB in %s pages\n", o.hugePages ? "huge" : "4 kB");
    if (!o.walkOnly) {
        std::printf("report                          wall s    cpu s (client)\n");
        std::printf("  zelutil report, embedded     %8.3f  %8.3f   %zu bytes\n", embeddedReport.medianWall(),
                    embeddedReport.medianCpu(), embeddedPrint.size());
        std::printf("  zelutil report, server       %8.3f  %8.3f   %lld receipts listed, print file %s\n",
                    serverReport.medianWall(), serverReport.medianCpu(), listed,
                    serverPrint == embeddedPrint ? "identical" : "DIFFERS FROM THE EMBEDDED ONE");
        std::printf("  psql, plain table            %8.3f  %8.3f   %lld lines\n", psqlListing.medianWall(),
                    psqlListing.medianCpu(), sqlLines);
        const double reportRatio = serverReport.medianWall() / embeddedReport.medianWall();
        std::printf("  server / embedded: %.2f (aim 1.3, %s); server / psql: %.2f\n", reportRatio,
                    verdict(reportRatio <= 1.3), serverReport.medianWall() / psqlListing.medianWall());
    }
    std::printf("walk of the receipts along key 0   wall s    cpu s (this process)\n");
    std::printf("  data layer, server           %8.3f  %8.3f   %lld receipts\n", serverWalk.medianWall(),
                serverWalk.medianCpu(), walkedServer);
    std::printf("  data layer, embedded         %8.3f  %8.3f   %lld receipts\n", embeddedWalk.medianWall(),
                embeddedWalk.medianCpu(), walkedEmbedded);
    std::printf("  libpq single-row mode        %8.3f  %8.3f   %lld rows\n", singleRow.medianWall(),
                singleRow.medianCpu(), walkedSingle);
    std::printf("  libpq cursor, 10,000 a fetch %8.3f  %8.3f   %lld rows\n", chunked.medianWall(), chunked.medianCpu(),
                walkedChunked);
    const double floorWall = std::min(singleRow.medianWall(), chunked.medianWall());
    const double walkRatio = serverWalk.medianWall() / floorWall;
    std::printf("  server walk / floor: %.2f (aim 1.5, %s); server / embedded walk: %.2f\n", walkRatio,
                verdict(walkRatio <= 1.5), serverWalk.medianWall() / embeddedWalk.medianWall());
    const double reportPerThousand = receipts ? reportTrips * 1000.0 / receipts : 0;
    const double walkPerThousand = walkedServer > 0 ? walkTrips * 1000.0 / walkedServer : 0;
    std::printf("round trips per 1,000 receipts\n");
    if (!o.walkOnly)
        std::printf("  report %.2f (%llu in all, aim 5, %s);", reportPerThousand,
                    static_cast<unsigned long long>(reportTrips), verdict(reportPerThousand <= 5));
    std::printf("  walk %.2f (%llu in all)\n", walkPerThousand, static_cast<unsigned long long>(walkTrips));
    const bool consistent = (o.walkOnly || serverPrint == embeddedPrint) && walkedServer == receipts &&
                            walkedEmbedded == receipts && walkedSingle == receipts && walkedChunked == receipts;
    if (!consistent) std::fprintf(stderr, "bench_server_store: the stores did not give the same results\n");
    return consistent ? 0 : 1;
}
