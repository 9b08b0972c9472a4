// Shared by the data layer's tests: a fresh root folder, a clean table of open data
// files and hooks, and a small file of five records with four keys.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/data_files.h"
#include "platform/recman/btrcall.h"
#include "session/session_settings.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

namespace datatest {

// 20-byte records: code (1..4, text), name (5..14, folded), a 16-bit little-endian
// number (15..16), filler.
//   key 0  code, unique
//   key 1  name through the collating sequence, duplicates
//   key 2  number, binary, duplicates
//   key 3  number (binary) + name (folded), duplicates
inline DataFileSpec smallSpec() {
    DataFileSpec spec;
    spec.recordLength = 20;
    spec.pageSize = 512;
    spec.keys = {{{1, 4, 0}},
                 {{5, 10, keyflag::collating | keyflag::duplicates}},
                 {{15, 2, keyflag::binary | keyflag::duplicates}},
                 {{15, 2, keyflag::binary | keyflag::duplicates}, {5, 10, keyflag::collating | keyflag::duplicates}}};
    spec.hasCollatingSequence = true;
    spec.collatingName = "TESTFOLD";
    spec.collatingTable = foldingCollatingTable();
    return spec;
}

inline std::string smallRecord(std::string_view code, std::string_view name, uint16_t number) {
    std::string r(20, '.');
    r.replace(0, 4, std::string(code).append(4, ' ').substr(0, 4));
    r.replace(4, 10, std::string(name).append(10, ' ').substr(0, 10));
    r[14] = static_cast<char>(number & 0xFF);
    r[15] = static_cast<char>(number >> 8);
    return r;
}

// Codes A001..A005 in key 0 order.
inline std::vector<std::string> smallRecords() {
    return {smallRecord("A001", "delta", 300), smallRecord("A002", "Alfa", 2), smallRecord("A003", "bravo", 256),
            smallRecord("A004", "\x85GATA", 1),  // àGATA
            smallRecord("A005", "charlie", 2)};
}

// Runs on the store of its parameter: the embedded one, or a fresh database on
// the tests' private PostgreSQL server.
class DataFileTest : public ::testing::TestWithParam<testsupport::StoreKind> {
protected:
    void SetUp() override {
        int16_t closed = 0;
        closeAllDataFiles(closed);
        ASSERT_TRUE(testsupport::useTestStore(GetParam(), env)) << "no test PostgreSQL server";
        dataFileTable = DataFileTable{};
        sessionSettings = SessionSettings{};
        sessionSettings.rootDir = root.path();
        sessionSettings.tempDir = root.path();
        sessionSettings.languageCode = "CAT";
        dataHooks = DataHooks{};
    }
    void TearDown() override {
        int16_t status = 0;
        closeAllDataFiles(status);
        dataFileTable = DataFileTable{};
        dataHooks = DataHooks{};
        testsupport::leaveTestStore();
    }
    // Builds root + name from the small spec and records.
    std::string buildSmallFile(const std::string& name = "SMALL.dat") {
        const std::string path = root / name;
        EXPECT_EQ(buildDataFile(path, encodeSpecification(smallSpec()), smallRecords()), 0);
        return path;
    }
    int16_t slotNumberOf(int16_t fileNumber) {
        int16_t s = findFileSlot(fileNumber);
        return s > 0 ? s : 0;
    }
    FileSlot& slotOf(int16_t fileNumber) { return dataFileTable.slots[slotNumberOf(fileNumber)]; }

    bool onServer() const { return GetParam() == testsupport::StoreKind::server; }
    bool onDisk() const { return GetParam() == testsupport::StoreKind::embedded; }
    // Whether the record manager has this data file: on disk, or in the database.
    bool dataFileExists(const std::string& path) {
        if (onDisk()) return testsupport::fileExists(path);
        // Names on the server are relative to this test's root, as the data layer's are.
        recman::setRootFolder(sessionSettings.rootDir);
        uint8_t block[128] = {};
        uint8_t owner[5] = {};
        uint32_t length = 0;
        std::string key = path;
        key.push_back('\0');
        const int16_t status = btrcall(recman::opOpen, block, owner, &length, key.data(),
                                       static_cast<uint8_t>(path.size()), 0);
        if (status == 0) btrcall(recman::opClose, block, nullptr, &length, nullptr, 0, 0);
        return status != recman::statusFileNotFound;
    }

    testsupport::ScopedEnv env;
    testsupport::TempDir root;
};

// Runs the tests of a fixture derived from DataFileTest on both stores.
#define DATA_TEST_ON_BOTH_STORES(Fixture)                                                                   \
    INSTANTIATE_TEST_SUITE_P(Stores, Fixture,                                                               \
                             ::testing::Values(testsupport::StoreKind::embedded, testsupport::StoreKind::server,   \
                                               testsupport::StoreKind::memory),                          \
                             [](const auto& info) { return testsupport::storeName(info.param); })

}  // namespace datatest
