// Writes outside a transaction, each its own commit, as the module's forms write
// a record: an update of one receipt through the record manager (which also
// moves the journal chain number and the change counter around the commit),
// against the floor of the storage: the same update as one SQLite statement in
// autocommit on the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "data/data_build.h"
#include "data/record_layouts.h"
#include "platform/recman/btrcall.h"
#include "tests/support/test_support.h"

namespace {

constexpr int receipts = 1000;

struct CommitFile {
    testsupport::TempDir dir;
    std::string path = dir / "CobramV.dat";
    CommitFile() {
        std::vector<std::string> records;
        for (int i = 0; i < receipts; ++i)
            records.push_back(receiptRecord({.propertyCode = 1 + i / 100, .unitCode = 1 + i % 100,
                                             .issueDate = 20250101, .number = 1, .amount = i}));
        buildDataFile(path, encodeSpecification(suiteFileSpec(receiptsFile)), records);
    }
};

void BM_RecordManagerUpdateCommit(benchmark::State& state) {
    CommitFile file;
    uint8_t block[128] = {};
    uint8_t key[256] = {};
    std::memcpy(key, file.path.data(), file.path.size());
    uint8_t owner[1] = {0};
    uint32_t length = 0;
    if (btrcall(recman::opOpen, block, owner, &length, key, static_cast<uint8_t>(file.path.size()), 0) != 0) {
        state.SkipWithError("cannot open");
        return;
    }
    std::vector<uint8_t> record(4096);
    length = static_cast<uint32_t>(record.size());
    btrcall(recman::opGetFirst, block, record.data(), &length, key, 255, 0);
    const uint32_t recordLength = length;
    int32_t amount = 0;
    for (auto _ : state) {
        ++amount;
        std::memcpy(record.data() + 13, &amount, 4);
        length = recordLength;
        if (btrcall(recman::opUpdate, block, record.data(), &length, key, 255, 0) != 0) {
            state.SkipWithError("update failed");
            break;
        }
    }
    btrcall(recman::opClose, block, owner, &length, key, 0, 0);
}

void BM_SqliteUpdateCommit(benchmark::State& state) {
    CommitFile file;
    sqlite3* db = nullptr;
    sqlite3_open(file.path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE records SET data = ?1 WHERE pos = (SELECT min(pos) FROM records)", -1, &st,
                       nullptr);
    std::string data(64, 'x');
    int32_t amount = 0;
    for (auto _ : state) {
        ++amount;
        std::memcpy(data.data(), &amount, 4);
        sqlite3_bind_blob(st, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_RecordManagerUpdateCommit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteUpdateCommit)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
