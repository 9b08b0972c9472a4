// The record manager on a PostgreSQL server against the embedded store and
// against the server used directly, on the report benchmark's installation
// (run bench_report_bench first; it lays the installation out):
//
//   report      the receipts report (in this process, as zelutil report runs it)
//               on the embedded store and on the server store, and a psql
//               listing of the same receipts from one plain table
//   walk        a data-layer walk of the receipts along key 0 (readAtKey, then
//               readNext) on the server, against the floor: one
//               SELECT ... ORDER BY on the key, streamed by libpq
//   round trips requests waited for per 1,000 receipts, for both
//
//   bench_server_bench [--dir DIR] [--runs N]
//
// A private PostgreSQL cluster is started in a temporary folder and removed at
// the end; the data files are copied into it with COPY (the record manager's
// own load would take minutes for 1.7 million receipts).
#include <libpq-fe.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/data_files.h"
#include "data/record_layouts.h"
#include "data/record_reads.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"
#include "platform/term/console.h"
#include "report/print_file.h"
#include "report/receipts_report.h"
#include "report/report_run.h"
#include "session/module_identity.h"
#include "session/session_settings.h"
#include "tests/support/pg_cluster.h"

namespace {

// Seconds of wall-clock time since t, read from the steady clock so changes to the system clock do
// not bend the figures.
double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Takes the vector by value, so sorting leaves the caller's times in their run order; the result
// is the element at size / 2, the upper middle for even counts (for {1, 2, 3, 4} it is 3), and 0
// when there were no runs.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs one or more statements and accepts either a command or a row-returning result, since some
// callers end in a SELECT such as setval; libpq reports only the last statement's status.
bool exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "server_bench: %s", PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}

// Writes bytes as a bytea hex literal for COPY's text format: the doubled backslash comes through
// COPY's own unescaping as one, so byte 0x4a becomes \x4a.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\\\\x";
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Copies one embedded data file into the server store: created through the
// record manager, filled with COPY in key 0 order (positions 1, 2, ...).
bool copyToServer(const std::string& path, const std::string& dsn, PGconn* c) {
    // Reads from the embedded store first; the server store is selected only after every record is
    // in memory.
    recman::useStore("");
    uint8_t block[128] = {};
    // The path goes to the open call NUL-terminated, with its length not counting the terminator.
    std::string key = path + std::string(1, '\0');
    uint8_t owner[1] = {0};
    uint32_t length = 0;
    if (btrcall(recman::opOpen, block, owner, &length, key.data(), static_cast<uint8_t>(path.size()), 0) != 0) {
        std::fprintf(stderr, "server_bench: cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> buffer(1536, ' ');
    uint8_t keyBuffer[256] = {};
    length = static_cast<uint32_t>(buffer.size());
    // The stat result is kept twice: raw, to create the same file on the server, and parsed, to
    // learn the keys whose columns COPY must fill.
    btrcall(recman::opStat, block, buffer.data(), &length, keyBuffer, 255, 0);
    const std::string specBlock(reinterpret_cast<const char*>(buffer.data()), length);
    recman::FileSpecification spec;
    recman::parseSpecification(buffer.data(), length, spec);
    std::vector<std::string> records;
    // First, then next until any non-zero status, so every record of the file is held in memory
    // before the server is touched.
    for (uint16_t op = recman::opGetFirst;; op = recman::opGetNext) {
        length = static_cast<uint32_t>(buffer.size());
        if (btrcall(op, block, buffer.data(), &length, keyBuffer, 255, 0) != 0) break;
        records.emplace_back(reinterpret_cast<const char*>(buffer.data()), length);
    }
    btrcall(recman::opClose, block, nullptr, &length, nullptr, 0, 0);

    recman::useStore(dsn);
    if (createDataFile(path, specBlock) != 0) {
        std::fprintf(stderr, "server_bench: cannot create %s on the server\n", path.c_str());
        return false;
    }
    // The name zel_files holds: the path relative to the session root, lowercased, as in
    // 'dades/cobramv.dat'.
    std::string name = path.substr(sessionSettings.rootDir.size());
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    PGresult* r = PQexec(c, ("SELECT id FROM zel_files WHERE name = '" + name + "'").c_str());
    if (PQntuples(r) != 1) {
        PQclear(r);
        return false;
    }
    const std::string id = PQgetvalue(r, 0, 0);
    PQclear(r);
    // One k column (the normalised key) and one s column per key, in key order.
    std::string columns = "pos, data";
    for (std::size_t k = 0; k < spec.keys.size(); ++k)
        columns += ", k" + std::to_string(k) + ", s" + std::to_string(k);
    r = PQexec(c, ("COPY zel_r" + id + "(" + columns + ") FROM STDIN").c_str());
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying) return false;
    std::string chunk;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string pos = std::to_string(i + 1);
        chunk += pos + "\t" + hex(records[i]);
        const auto* rec = reinterpret_cast<const uint8_t*>(records[i].data());
        for (const recman::KeyDefinition& k : spec.keys) {
            const std::string raw = recman::extractKey(k, rec);
            // The s column orders equal key values: the record's position when the key allows
            // duplicates, otherwise 0. Record 5 under a duplicate key gets s = 5.
            chunk += "\t" + hex(recman::normalizeKey(spec, k, reinterpret_cast<const uint8_t*>(raw.data()), raw.size())) +
                     "\t" + (k.duplicates ? pos : "0");
        }
        chunk += "\n";
        // Sends in pieces of just over 1 MiB (1 << 20 bytes) so memory stays bounded whatever the
        // file's size.
        if (chunk.size() > (1 << 20)) {
            PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size()));
            chunk.clear();
        }
    }
    PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size()));
    PQputCopyEnd(c, nullptr);
    r = PQgetResult(c);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "server_bench: COPY: %s", PQresultErrorMessage(r));
    PQclear(r);
    while ((r = PQgetResult(c))) PQclear(r);
    // Moves the file's position sequence beyond the copied positions (to 1,001 after 1,000
    // records) and gathers statistics for the planner.
    return ok && exec(c, "SELECT setval('zel_s" + id + "', " + std::to_string(records.size() + 1) + "); ANALYZE zel_r" + id);
}

struct Run {
    double seconds = 0;
    long long receipts = 0;
    uint64_t roundTrips = 0;
};

// The report as zelutil report runs it, over every property and date.
Run reportRun() {
    // The round trips are the counter's growth over the run, so opening and closing the files
    // count as well as the report's reads.
    Run run;
    const uint64_t trips = recman::recordManager.roundTrips;
    const auto t = std::chrono::steady_clock::now();
    int16_t status = 0;
    openReportDataFiles(status);
    packReportParameters("1/1/2000", "31/12/2099", "1", "9999");
    if (!runReceiptsReportToPrintFile()) std::fprintf(stderr, "server_bench: the report failed\n");
    closeAllDataFiles(status);
    run.seconds = secondsSince(t);
    run.roundTrips = recman::recordManager.roundTrips - trips;
    return run;
}

// readAtKey, then readNext to the end, along key 0 of the receipts.
Run walkRun() {
    Run run;
    // The file is opened before the clock and the counter start, so the open is not part of the
    // walk's figures.
    int16_t status = 0;
    openDataFile(receiptsFile, sessionSettings.rootDir + "DADES\\CobramV", recordBuffers.receipt,
                 sizeof recordBuffers.receipt, status);
    const uint64_t trips = recman::recordManager.roundTrips;
    const auto t = std::chrono::steady_clock::now();
    int64_t amounts = 0;
    readAtKey(receiptsFile, 0, "", 1, status);
    // Stops at the first non-zero status, whether the end of the file or an error.
    while (status == 0) {
        ++run.receipts;
        amounts += receiptAmount();
        readNext(receiptsFile, 1, status);
    }
    run.seconds = secondsSince(t);
    run.roundTrips = recman::recordManager.roundTrips - trips;
    closeAllDataFiles(status);
    // The comparison uses the sum, so the walk's reads are not dropped as dead code.
    if (amounts == 42) std::printf(" ");
    return run;
}

// The floor: one statement along the key, streamed row by row.
Run floorRun(PGconn* c, const std::string& table) {
    Run run;
    const auto t = std::chrono::steady_clock::now();
    // The last argument asks for binary results, so data arrives as the record's raw bytes.
    PQsendQueryParams(c, ("SELECT data FROM " + table + " ORDER BY k0, s0").c_str(), 0, nullptr, nullptr, nullptr,
                      nullptr, 1);
    // Single-row mode has to be chosen after the query is sent and before its first result is
    // fetched.
    PQsetSingleRowMode(c);
    int64_t amounts = 0;
    while (PGresult* r = PQgetResult(c)) {
        // Only single-row results carry a row; the closing zero-row result and any error result
        // are skipped.
        if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
            int32_t amount;
            // The amount is the four bytes at offset 13 of the record, in this machine's byte
            // order.
            std::memcpy(&amount, PQgetvalue(r, 0, 0) + 13, 4);
            amounts += amount;
            ++run.receipts;
        }
        PQclear(r);
    }
    run.seconds = secondsSince(t);
    // One statement, counted as one request.
    run.roundTrips = 1;
    if (amounts == 42) std::printf(" ");
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int runs = 3;
    // Arguments are read in pairs; a trailing flag without a value, or an unknown flag together
    // with its value, is passed over. A --runs that is not a number gives 0 runs.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        dir = std::string(t && *t ? t : "/tmp") + "/zel-bench-report";
    }
    const std::string root = dir + "/";
    // The complete marker is what bench_report_bench leaves behind once the installation is fully
    // laid out.
    if (!os::fileExists(root + "complete")) {
        std::fprintf(stderr, "server_bench: no installation in %s (run bench_report_bench first)\n", root.c_str());
        return 1;
    }
    // Interrupted, it still stops its server (through exit's handlers).
    std::signal(SIGINT, [](int) { std::exit(1); });
    std::signal(SIGTERM, [](int) { std::exit(1); });
    const std::string server = testsupport::testServer();
    // An empty connection string means no test server could be started.
    if (server.empty()) return 1;
    testsupport::runSql(server, "CREATE DATABASE zelbench");
    // Keeps the host part of the server's string and points it at the new database as user zel.
    const std::string dsn = server.substr(0, server.find(" dbname=")) + " dbname=zelbench user=zel";
    PGconn* c = PQconnectdb(dsn.c_str());
    if (PQstatus(c) != CONNECTION_OK) return 1;

    // The session settings read these variables, so they are set before loadSessionSettings; ZELDB
    // is removed so the store is chosen only by useStore.
    setenv("ZELROOT", root.c_str(), 1);
    setenv("ZELTMP", (root + "tmp/").c_str(), 1);
    setenv("ZELEXE", root.c_str(), 1);
    unsetenv("ZELDB");
    loadSessionSettings();
    os::changeDirectory(sessionSettings.rootDir);
    moduleIdentity.moduleName = "RPTREBUT";
    term::openMemory(80, 25);

    const auto copyStart = std::chrono::steady_clock::now();
    // All four files must copy; the first one that fails ends the program.
    for (int16_t n : {ownersFile, propertiesFile, unitsFile, receiptsFile})
        if (!copyToServer(root + "DADES/" + suiteFileBaseName(n) + ".dat", dsn, c)) return 1;
    std::fprintf(stderr, "copied the installation to the server in %.1f s\n", secondsSince(copyStart));
    // The plain table the psql listing reads: the receipts with their unit's texts.
    const std::string zelutil = std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/') + 1) + "zelutil";
    // Uses the zelutil beside this program, or the one found on the PATH when argv[0] has no
    // slash; the table below selects from receipts and units, not from the zel_r tables.
    if (std::system(("'" + zelutil + "' views '" + dsn + "' >/dev/null").c_str()) != 0) return 1;
    if (!exec(c, "CREATE TABLE plain AS SELECT r.property_code AS property, r.unit_code AS unit,"
                 " r.receipt_number AS number, u.designation, u.holder_name AS holder, r.issue_date AS issue,"
                 " r.collection_date AS collected, r.collection_state AS state, r.amount, r.kind"
                 " FROM receipts r JOIN units u USING (property_code, unit_code); ANALYZE plain"))
        return 1;
    const std::string listing = root + "listing_pg.sql";
    // Writes one line per receipt in the report's shape: property 12, unit 5, number 7 give
    // 012005V07. Pending and returned receipts push the amount to a 30-wide column, the others to
    // 11.
    os::writeFileAtomically(
        listing,
        "SELECT format('%s%sV%s %s %s %s %s %s', lpad((property % 1000)::text, 3, '0'), lpad((unit % 1000)::text, 3,"
        " '0'), lpad(number::text, 2, '0'), rpad(designation, 10), rpad(holder, 30), to_char(issue, 'FMDD/FMMM/YYYY'),"
        " coalesce(to_char(collected, 'FMDD/FMMM/YYYY'), ''), CASE WHEN state IN ('P', 'D') THEN lpad(amount::text, 30)"
        " ELSE lpad(amount::text, 11) END) FROM plain WHERE kind = 'P' AND issue BETWEEN '2000-01-01' AND '2099-12-31'"
        " AND property BETWEEN 1 AND 9999 ORDER BY property, unit, issue, number;\n");
    // -X skips psqlrc, -q, -A and -t leave bare rows, so the output's line count is its row count.
    const std::string psql = "psql -X -q -A -t '" + dsn + "' -f '" + listing + "' > '" + root + "listing_pg.txt'";

    PGresult* idResult = PQexec(c, "SELECT 'zel_r' || id FROM zel_files WHERE name = 'dades/cobramv.dat'");
    // Empty when the receipts file is missing from zel_files.
    const std::string receiptsTable = PQntuples(idResult) == 1 ? PQgetvalue(idResult, 0, 0) : "";
    PQclear(idResult);

    std::vector<double> embeddedReport, serverReport, listingTimes, embeddedWalk, serverWalk, floorTimes;
    Run serverReportRun, serverWalkRun, floor;
    // Each run covers the embedded store first, then the server; the Run values kept are those of
    // the last run.
    for (int i = 0; i < runs; ++i) {
        recman::useStore("");
        embeddedReport.push_back(reportRun().seconds);
        embeddedWalk.push_back(walkRun().seconds);
        recman::useStore(dsn);
        serverReportRun = reportRun();
        serverReport.push_back(serverReportRun.seconds);
        serverWalkRun = walkRun();
        serverWalk.push_back(serverWalkRun.seconds);
        floor = floorRun(c, receiptsTable);
        floorTimes.push_back(floor.seconds);
        const auto t = std::chrono::steady_clock::now();
        // The psql time includes starting the process and connecting.
        if (std::system(psql.c_str()) != 0) std::fprintf(stderr, "server_bench: psql failed\n");
        listingTimes.push_back(secondsSince(t));
    }
    PQfinish(c);
    // The last server walk's count is the denominator of every per-1,000 figure.
    const long long receipts = serverWalkRun.receipts;
    const long long listed = [&] {
        std::string text;
        os::readWholeFile(root + "listing_pg.txt", text);
        // Lines in psql's output, one per receipt listed.
        return static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
    }();
    std::printf("installation: %lld receipts; medians of %d runs, wall seconds\n", receipts, runs);
    std::printf("report, embedded store      %8.3f\n", median(embeddedReport));
    // The server report's median over the embedded report's median, and the last server report's
    // round trips per 1,000 receipts.
    std::printf("report, server store        %8.3f   %.2f x embedded, %.2f round trips per 1,000 receipts\n",
                median(serverReport), median(serverReport) / median(embeddedReport),
                1000.0 * static_cast<double>(serverReportRun.roundTrips) / static_cast<double>(receipts));
    std::printf("psql listing, plain table   %8.3f   %lld receipts listed\n", median(listingTimes), listed);
    std::printf("walk, embedded store        %8.3f\n", median(embeddedWalk));
    // The floor here is the single-row SELECT alone.
    std::printf("walk, server store          %8.3f   %.2f x floor, %.2f round trips per 1,000 receipts\n",
                median(serverWalk), median(serverWalk) / median(floorTimes),
                1000.0 * static_cast<double>(serverWalkRun.roundTrips) / static_cast<double>(receipts));
    std::printf("floor, SELECT ... ORDER BY  %8.3f   %lld rows streamed\n", median(floorTimes), floor.receipts);
    return 0;
}
