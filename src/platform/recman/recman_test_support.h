// Helpers shared by the record manager's tests: specification blocks, calls with
// std::string buffers, little-endian numbers.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"

namespace recmantest {

// A segment: 1-based position, length, flags (0x0010 is added for all but a
// key's last segment), key type.
using Segment = recman::SegmentDescriptor;
using Key = std::vector<Segment>;

// Stores v little-endian at at and at+1, so 0x1234 puts 0x34 first and 0x12 second; the string
// must already hold both bytes.
inline void put16(std::string& s, std::size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Byte i takes bits 8i to 8i+7, so 0x01020304 becomes the bytes 04 03 02 01, the order get32 reads
// back.
inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Walks from the highest byte down, shifting each one in, so get32(le32(v)) == v; the four bytes
// from at must exist.
inline uint32_t get32(const std::string& s, std::size_t at = 0) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// A specification block; acs (256 bytes) is appended with its 9-byte header when given.
inline std::string makeSpecification(uint16_t recordLength, const std::vector<Key>& keys, uint16_t fileFlags = 0,
                                     const std::string& acs = {}) {
    recman::SpecificationBlock block;
    block.recordLength = recordLength;
    block.keys = keys;
    block.fileFlags = fileFlags;
    // The collating table is set only when acs is given; at most 256 of its bytes are copied.
    if (!acs.empty()) {
        block.hasCollatingSequence = true;
        block.collatingName = "UPPER";
        std::memcpy(block.collatingTable.data(), acs.data(), std::min<std::size_t>(acs.size(), 256));
    }
    return recman::encodeSpecification(block);
}

// One open data file, with the last call's outputs.
struct Handle {
    // The position block handed to every btrcall of this handle; open zeroes it before opening.
    uint8_t block[128] = {};
    std::string data;  // returned bytes
    std::string key;   // key buffer after the call (255 bytes)

    int16_t call(uint16_t op, const std::string& dataIn, const std::string& keyIn, int8_t keyNumber,
                 uint32_t offered = 1536, int keyLength = -1) {
        // Sized to the larger of offered and dataIn plus one byte, so the call may write offered
        // bytes even when the input is shorter.
        std::vector<uint8_t> d(std::max<std::size_t>(offered, dataIn.size()) + 1, 0);
        std::memcpy(d.data(), dataIn.data(), dataIn.size());
        uint8_t k[256] = {};
        std::memcpy(k, keyIn.data(), std::min<std::size_t>(keyIn.size(), 255));
        // Goes in as the offered length; data then takes exactly as many bytes as length holds
        // after the call.
        uint32_t length = offered;
        // A negative keyLength means the length of keyIn; read with group("a") passes 4.
        const uint8_t kl = static_cast<uint8_t>(keyLength < 0 ? keyIn.size() : keyLength);
        int16_t status = btrcall(op, block, d.data(), &length, k, kl, keyNumber);
        data.assign(reinterpret_cast<char*>(d.data()), length);
        // Always copies 255 bytes, whatever length the call used.
        key.assign(reinterpret_cast<char*>(k), 255);
        return status;
    }
    int16_t open(const std::string& path, int8_t mode = recman::openNormal) {
        std::memset(block, 0, sizeof block);
        // The path goes in the key buffer with a trailing NUL but a key length without it; the
        // mode travels as the key number.
        return call(recman::opOpen, std::string("1234\0", 5), path + std::string(1, '\0'), mode, 5,
                    static_cast<int>(path.size()));
    }
    int16_t close() { return call(recman::opClose, "", "", 0, 0); }
    int16_t insert(const std::string& record, int8_t key = 0) {
        // Offers exactly the record's length and a 255-byte zeroed key buffer; update does the
        // same.
        return call(recman::opInsert, record, std::string(255, '\0'), key, static_cast<uint32_t>(record.size()), 255);
    }
    int16_t update(const std::string& record, int8_t key = 0) {
        return call(recman::opUpdate, record, std::string(255, '\0'), key, static_cast<uint32_t>(record.size()), 255);
    }
    // A read by key value; op may carry a lock bias.
    int16_t read(uint16_t op, int8_t keyNumber, const std::string& value = {}, uint32_t offered = 1536) {
        return call(op, "", value, keyNumber, offered);
    }
    int16_t stat(uint32_t offered = 1536) {
        return call(recman::opStat, std::string(offered, ' '), std::string(255, ' '), 0, offered, 255);
    }
    int16_t position(uint32_t& pos) {
        // On a failing status pos is set to 0 rather than left as it was.
        int16_t s = call(recman::opGetPosition, std::string(4, '\0'), "", 0, 1536, 0);
        pos = s == 0 ? get32(data) : 0;
        return s;
    }
    int16_t direct(uint32_t pos, int8_t keyNumber, uint16_t bias = 0) {
        // The bias is added to the operation code itself.
        return call(static_cast<uint16_t>(recman::opGetDirect + bias), le32(pos), "", keyNumber, 1536, 0);
    }
};

inline int16_t createFile(const std::string& path, const std::string& specification, int8_t mode = recman::createNoReplace) {
    uint8_t block[128] = {};
    // Pads the specification with spaces up to 1536 bytes; a longer one gets no padding.
    std::string data = specification + std::string(1536 - std::min<std::size_t>(specification.size(), 1536), ' ');
    uint32_t length = 1536;
    std::string key = path + std::string(1, '\0');
    return btrcall(recman::opCreate, block, data.data(), &length, key.data(), static_cast<uint8_t>(path.size()),
                   mode);
}

// SQLite's integrity check of a data file: "ok" when whole.
inline std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    // Opened read-only; result stays "cannot open" when the open fails, and only the first row of
    // the check is kept.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    // Closed even when the open failed, since sqlite3_open_v2 may still hand back a handle then.
    sqlite3_close(db);
    return result;
}

inline int16_t resetAll() {
    uint8_t block[128];
    // The reset call gets a space-filled block, no buffers and zero lengths.
    std::memset(block, ' ', sizeof block);
    uint32_t length = 0;
    return btrcall(recman::opReset, block, nullptr, &length, nullptr, 0, 0);
}

}  // namespace recmantest
