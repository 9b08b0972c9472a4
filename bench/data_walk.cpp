// A full walk of a receipts file of 1,000,000 records along key 0, as the report
// walks it (readAtKey once, then readNext), against the floor of the storage: one
// SQLite statement stepping the same index over the same file.
//
// The file is built once in $TMPDIR/zel-bench-data and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "data/data_build.h"
#include "data/data_files.h"
#include "data/record_layouts.h"
#include "data/record_reads.h"
#include "session/session_settings.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"

namespace {

// Must equal properties × unitsPerProperty × months (500 × 20 × 100 = 1,000,000). receiptsPath
// compares the file's own count against it, and both walks skip unless they saw exactly this many
// records.
constexpr long long receiptCount = 1000000;
// 500 properties x 20 units x 100 monthly receipts.
constexpr int properties = 500, unitsPerProperty = 20, months = 100;

// Ends in a slash, so callers append file names directly. An unset or empty TMPDIR falls back to
// /tmp.
std::string benchFolder() {
    std::string base = os::getEnv("TMPDIR");
    if (base.empty()) base = "/tmp";
    return base + "/zel-bench-data/";
}

// Returns the record count kept in the file's zel_file table, or -1 when the file cannot be opened
// read-only or the query yields no row, as for a missing or half-built file.
long long recordsIn(const std::string& path) {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT records FROM zel_file", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// The receipts file, built when missing or incomplete.
std::string receiptsPath() {
    // Cached for the whole process. Both benchmarks and every repetition call this, and only the
    // first call checks or builds the file.
    static std::string path;
    if (!path.empty()) return path;
    const std::string folder = benchFolder();
    os::makeDirectories(folder);
    path = folder + "CobramV.dat";
    if (recordsIn(path) == receiptCount) return path;
    // A file with the wrong count is deleted together with its -wal, -shm and .lck companions, so
    // none of them is attached to the freshly created file.
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    std::remove((path + ".lck").c_str());
    if (createDataFile(path, encodeSpecification(suiteFileSpec(receiptsFile))) != 0) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "building %s (%lld receipts)...\n", path.c_str(), receiptCount);
    DataFileLoad load;
    int16_t status = beginDataFileLoad(load, path);
    // Records are loaded in ascending property, unit and month order. Every loop stops at the
    // first non-zero status, which the check below then reports.
    for (int p = 1; p <= properties && status == 0; ++p)
        for (int u = 1; u <= unitsPerProperty && status == 0; ++u)
            for (int m = 0; m < months && status == 0; ++m) {
                ReceiptFields r;
                r.propertyCode = p;
                r.unitCode = u;
                // The month index counts from January 2016. For example, m = 13 gives year offset
                // 1, month 13 % 12 + 1 = 2 and day 1, packed as year × 10000 + month × 100 + day.
                r.issueDate = (2016 + m / 12) * 10000L + (m % 12 + 1) * 100 + 1;
                r.number = 1;
                // Every seventh month (m = 0, 7, 14, ...) stays pending with collection date 0.
                // The others are collected 9 days after issue, which stays inside the month
                // because issue is always the 1st.
                r.collectionDate = m % 7 ? r.issueDate + 9 : 0;
                r.amount = 45000 + p * 10 + u;
                r.state = m % 7 ? 'C' : 'P';
                status = loadDataRecord(load, receiptRecord(r));
            }
    if (status != 0 || endDataFileLoad(load, true) != 0) {
        std::fprintf(stderr, "cannot fill %s (status %d)\n", path.c_str(), status);
        std::exit(1);
    }
    return path;
}

void BM_WalkThroughDataLayer(benchmark::State& state) {
    const std::string path = receiptsPath();
    sessionSettings.rootDir = benchFolder();
    int16_t status = 0;
    openDataFile(receiptsFile, path, recordBuffers.receipt, sizeof recordBuffers.receipt, status);
    if (status != 0) {
        state.SkipWithError("open failed");
        return;
    }
    long long walked = 0;
    int64_t amounts = 0;
    for (auto _ : state) {
        walked = 0;
        // Each pass starts at the first key-0 record and calls readNext until a non-zero status
        // ends the file. walked is reset per pass, so the check below judges the last full walk
        // only.
        readAtKey(receiptsFile, 0, "", 1, status);
        while (status == 0) {
            ++walked;
            // amounts accumulates over all passes and is handed to DoNotOptimize, so the reads
            // cannot be optimised away.
            amounts += receiptAmount();
            readNext(receiptsFile, 1, status);
        }
    }
    benchmark::DoNotOptimize(amounts);
    if (walked != receiptCount) state.SkipWithError("walk did not see every record");
    // Items are records, so the output shows records per second: iterations × 1,000,000.
    state.SetItemsProcessed(state.iterations() * walked);
    closeAllDataFiles(status);
}

void BM_WalkSqliteFloor(benchmark::State& state) {
    const std::string path = receiptsPath();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("sqlite open failed");
        return;
    }
    // INDEXED BY makes the prepare fail when key0 is missing instead of falling back to a table
    // scan. In that case st stays null, no step returns a row, walked stays 0 and the benchmark
    // skips.
    sqlite3_stmt* st = nullptr;
    // Key 0's index is key0 on (k0, s0); the record bytes are in data.
    sqlite3_prepare_v2(db, "SELECT data FROM records INDEXED BY key0 ORDER BY k0, s0", -1, &st, nullptr);
    uint8_t record[52];
    long long walked = 0;
    int64_t amounts = 0;
    for (auto _ : state) {
        walked = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const void* blob = sqlite3_column_blob(st, 0);
            int n = sqlite3_column_bytes(st, 0);
            // Copies at most 52 bytes of each row's blob and sums the four bytes at offset 13, so
            // every record's bytes are touched.
            std::memcpy(record, blob, n < 52 ? n : 52);
            int32_t amount;
            std::memcpy(&amount, record + 13, 4);
            amounts += amount;
            ++walked;
        }
        // The reset rewinds the statement, so the next pass walks again from the first row.
        sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(amounts);
    if (walked != receiptCount) state.SkipWithError("walk did not see every record");
    state.SetItemsProcessed(state.iterations() * walked);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

// MinTime(2.0) keeps repeating whole walks for at least two seconds. Each iteration is a complete
// walk of the file, reported in milliseconds.
BENCHMARK(BM_WalkThroughDataLayer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WalkSqliteFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
