// Keys of every type a dictionary can declare, walked in each store: the order
// of each type checked against values sorted by hand; the types the engine does
// not order refused at create and at open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;
using testsupport::TempDir;

namespace {

// Two's complement, least significant byte first. For example, intLe(-300, 2): -300 is 0xFED4,
// giving "\xD4\xFE".
std::string intLe(int64_t v, int width) {
    std::string s(static_cast<std::size_t>(width), '\0');
    for (int i = 0; i < width; ++i) s[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// The float's bytes as this machine stores them, copied unchanged.
std::string float4(float v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

std::string float8(double v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

// Day byte, month byte, then the year as 2 little-endian bytes. For example, date(29, 2, 2024)
// gives 29, 2, 0xE8, 0x07.
std::string date(int day, int month, int year) { return std::string{char(day), char(month)} + intLe(year, 2); }

// Hundredths first and hour last, so the least significant part comes first.
std::string time(int hour, int minute, int second, int hundredths) {
    return std::string{char(hundredths), char(second), char(minute), char(hour)};
}

// Packed BCD of width bytes: 2 * width - 1 digits, then the sign nibble (C or D).
std::string bcd(long long v, int width) {
    std::string nibbles(2 * static_cast<std::size_t>(width), '\0');
    nibbles.back() = v < 0 ? 0x0D : 0x0C;
    // Negating as unsigned keeps the lowest long long from overflowing.
    unsigned long long m = v < 0 ? -static_cast<unsigned long long>(v) : v;
    // Fills the nibbles from the right. For example, bcd(-12, 2) gives the nibbles 0 1 2 D, which
    // are the bytes 0x01, 0x2D.
    for (int i = 2 * width - 2; i >= 0; --i, m /= 10) nibbles[i] = static_cast<char>(m % 10);
    std::string s(static_cast<std::size_t>(width), '\0');
    for (int i = 0; i < width; ++i) s[i] = static_cast<char>((nibbles[2 * i] << 4) | nibbles[2 * i + 1]);
    return s;
}

// ASCII digits, leading blanks, the sign overpunched in the last one: positives
// as plain digits, negatives as 'p'..'y' or (alternate) 'J'..'R' and '}'.
std::string numeric(long long v, int width, bool alternate = false) {
    // Traces: numeric(-15, 4) gives "  15", and its 5 becomes 'p' + 5 = 'u', so "  1u"; with
    // alternate the 5 becomes 'J' + 4 = 'N'. A positive 7 with alternate ends in 'A' + 6 = 'G'.
    const unsigned long long m = v < 0 ? -static_cast<unsigned long long>(v) : v;
    std::string s = std::to_string(m);
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    if (v < 0) {
        const int d = s.back() - '0';
        s.back() = alternate ? (d == 0 ? '}' : static_cast<char>('J' + d - 1)) : static_cast<char>('p' + d);
    } else if (alternate) {
        const int d = s.back() - '0';
        s.back() = d == 0 ? '{' : static_cast<char>('A' + d - 1);
    }
    return s;
}

// Text, its zero byte, then rubbish that must not count.
std::string zstring(const std::string& text, int width) {
    // For example, zstring("AB", 6) gives "AB\0~~~".
    std::string s = text + '\0';
    while (s.size() < static_cast<std::size_t>(width)) s += '~';
    return s;
}

// Length byte, text, then rubbish that must not count.
std::string lstring(const std::string& text, int width) {
    // For example, lstring("AB", 5) gives "\x02AB~~".
    std::string s = std::string(1, static_cast<char>(text.size())) + text;
    while (s.size() < static_cast<std::size_t>(width)) s += '~';
    return s;
}

// A short name for the flag that makes a segment use its type byte.
constexpr uint16_t extended = segmentExtendedType;

// One key type: the segment's flags and type, and values in the order a walk
// along the key must give them.
struct TypeOrder {
    const char* what;
    uint16_t flags;
    uint8_t type;
    std::vector<std::string> sorted;
};

std::vector<TypeOrder> typeOrders() {
    const float inf = std::numeric_limits<float>::infinity();
    // The loops below fill the entries that are left empty here by index (t[0] to t[14]), so
    // inserting or reordering entries would misplace their values. In the lstring list, "A\0"
    // sorts after "A" and before "AB", so the length counts and not just the text.
    std::vector<TypeOrder> t = {
        {"integer 1", extended, keyInteger, {}},
        {"integer 2", extended, keyInteger, {}},
        {"integer 4", extended, keyInteger, {}},
        {"integer 8", extended, keyInteger, {}},
        {"integer 2 descending", extended | segmentDescending, keyInteger, {}},
        {"unsigned binary 3", extended, keyUnsignedBinary, {}},
        {"binary flag 2", segmentBinary, 0, {}},
        {"logical 1", extended, keyLogical, {}},
        {"float 4",
         extended,
         keyFloat,
         {float4(-inf), float4(-1e10f), float4(-2.5f), float4(-1), float4(-0.25f), float4(0), float4(1e-30f),
          float4(0.5f), float4(1), float4(3e8f), float4(inf)}},
        {"float 8",
         extended,
         keyFloat,
         {float8(-1e300), float8(-1), float8(-1e-300), float8(0), float8(1e-300), float8(1), float8(1e300)}},
        {"date",
         extended,
         keyDate,
         {date(31, 12, 1999), date(1, 1, 2000), date(2, 1, 2000), date(1, 2, 2000), date(29, 2, 2024),
          date(1, 1, 2025)}},
        {"time",
         extended,
         keyTime,
         {time(0, 0, 0, 0), time(0, 0, 0, 99), time(0, 0, 1, 0), time(0, 59, 59, 0), time(1, 0, 0, 0),
          time(23, 59, 59, 99)}},
        {"decimal 3", extended, keyDecimal, {}},
        {"money 4", extended, keyMoney, {}},
        {"numeric 4", extended, keyNumeric, {}},
        {"zstring 6",
         extended,
         keyZstring,
         {zstring("", 6), zstring("A", 6), zstring("AB", 6), zstring("ABC", 6), zstring("B", 6), zstring("BA", 6)}},
        {"zstring 5 case-blind",
         extended | segmentNoCase,
         keyZstring,
         {zstring("abc", 5), zstring("ABD", 5), zstring("abe", 5), zstring("B", 5)}},
        {"lstring 5",
         extended,
         keyLstring,
         {lstring("", 5), lstring("A", 5), lstring(std::string("A\0", 2), 5), lstring("AB", 5), lstring("ABCD", 5),
          lstring("B", 5)}},
        {"string 3", extended, keyString, {"AA ", "AB ", "B  ", "BA "}},
    };
    for (long long v : {-128, -1, 0, 1, 127}) t[0].sorted.push_back(intLe(v, 1));
    for (long long v : {-32768, -300, -256, -1, 0, 1, 255, 256, 32767}) t[1].sorted.push_back(intLe(v, 2));
    for (long long v : {-2147483648LL, -70000LL, -1LL, 0LL, 65536LL, 2147483647LL}) t[2].sorted.push_back(intLe(v, 4));
    for (long long v : {std::numeric_limits<long long>::min(), -(1LL << 40), -1LL, 0LL, 1LL << 33,
                        std::numeric_limits<long long>::max()})
        t[3].sorted.push_back(intLe(v, 8));
    // Descending, so the values run from largest to smallest.
    for (long long v : {32767, 256, 1, 0, -1, -32768}) t[4].sorted.push_back(intLe(v, 2));
    // 0x100 sorts before 0xFF00, so each byte is weighed by its place in the little-endian number
    // and not compared first to last.
    for (long long v : {0, 0x100, 0xFF00, 0x10000, 0xFFFFFF}) t[5].sorted.push_back(intLe(v, 3));
    for (long long v : {0, 1, 255, 256, 65535}) t[6].sorted.push_back(intLe(v, 2));
    for (long long v : {0, 1, 255}) t[7].sorted.push_back(intLe(v, 1));
    // Three BCD bytes hold 5 digits, so plus and minus 99999 are the extremes.
    for (long long v : {-99999, -1000, -999, -1, 0, 1, 99, 100, 99999}) t[12].sorted.push_back(bcd(v, 3));
    for (long long v : {-1234567, -5, 0, 5, 1234567}) t[13].sorted.push_back(bcd(v, 4));
    bool alternate = false;
    // The assignment expression flips alternate before each call, so the values alternate between
    // the two sign conventions, starting with the alternate one for -999, and must still sort as
    // one list.
    for (long long v : {-999, -10, -9, -1, 0, 1, 9, 10, 999}) t[14].sorted.push_back(numeric(v, 4, alternate = !alternate));
    return t;
}

// Runs each test once per store. SetUp fails with a message when the server store has no
// PostgreSQL server to use.
class KeyTypes : public ::testing::TestWithParam<testsupport::StoreKind> {
protected:
    void SetUp() override {
        resetAll();
        ASSERT_TRUE(testsupport::useTestStore(GetParam(), env, &database)) << "no test PostgreSQL server";
    }
    void TearDown() override {
        resetAll();
        testsupport::leaveTestStore();
    }

    bool onServer() const { return GetParam() == testsupport::StoreKind::server; }
    // File names inside the fixture's temporary directory.
    std::string path(const std::string& name) { return dir / name; }

    std::string database;
    testsupport::ScopedEnv env;
    TempDir dir;
};

// The three stores under test: embedded, server and memory.
INSTANTIATE_TEST_SUITE_P(Stores, KeyTypes,
                         ::testing::Values(testsupport::StoreKind::embedded, testsupport::StoreKind::server,
                                           testsupport::StoreKind::memory),
                         [](const auto& info) { return testsupport::storeName(info.param); });

// Each value goes into a record (key, then its rank as 4 bytes); inserted in a
// shuffled order, the walks along the key give the ranks in order, and a
// search for each value finds it.
TEST_P(KeyTypes, EachTypeWalksInItsOwnOrder) {
    std::mt19937 rng(5);
    int n = 0;
    for (const TypeOrder& t : typeOrders()) {
        SCOPED_TRACE(t.what);
        // The key width comes from the first value; the record is the key followed by a 4-byte
        // rank.
        const auto width = static_cast<uint16_t>(t.sorted.front().size());
        const std::string name = path("type" + std::to_string(n++) + ".dat");
        ASSERT_EQ(createFile(name, makeSpecification(width + 4, {{{1, width, t.flags, t.type}}})), 0);
        Handle h;
        ASSERT_EQ(h.open(name), 0);
        std::vector<uint32_t> order(t.sorted.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // Inserting in a shuffled order means the walk's order can come only from the key, not
        // from the insertion order.
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t i : order) ASSERT_EQ(h.insert(t.sorted[i] + le32(i)), 0) << i;
        std::vector<uint32_t> forward, backward;
        // Walks until a read returns a non-zero status, and reads each rank at offset width.
        for (int16_t s = h.read(opGetFirst, 0); s == 0; s = h.read(opGetNext, 0)) forward.push_back(get32(h.data, width));
        for (int16_t s = h.read(opGetLast, 0); s == 0; s = h.read(opGetPrevious, 0))
            backward.push_back(get32(h.data, width));
        std::vector<uint32_t> ranks(t.sorted.size());
        for (uint32_t i = 0; i < ranks.size(); ++i) ranks[i] = i;
        EXPECT_EQ(forward, ranks);
        std::reverse(ranks.begin(), ranks.end());
        EXPECT_EQ(backward, ranks);
        for (uint32_t i = 0; i < t.sorted.size(); ++i) {
            ASSERT_EQ(h.read(opGetEqual, 0, t.sorted[i]), 0) << i;
            EXPECT_EQ(get32(h.data, width), i);
            if (i + 1 < t.sorted.size()) {
                // opGetGreater from value i must land on rank i + 1, which shows that no two
                // sorted values compare equal.
                ASSERT_EQ(h.read(opGetGreater, 0, t.sorted[i]), 0) << i;
                EXPECT_EQ(get32(h.data, width), i + 1);
            }
        }
        ASSERT_EQ(h.close(), 0);
    }
}

// Values that are one value written two ways are one key value.
TEST_P(KeyTypes, EqualValuesWrittenTwoWaysAreDuplicates) {
    // The key is not declared to allow duplicates, so a second value that normalises to the same
    // bytes must be refused with statusDuplicateKey. For example, bcd(12, 3) is 00 01 2C, and its
    // second form is 00 01 2F.
    struct Same {
        const char* what;
        uint8_t type;
        std::string a, b;
    } cases[] = {
        {"float zero and minus zero", keyFloat, float8(0.0), float8(-0.0)},
        {"decimal zero and minus zero", keyDecimal, bcd(0, 3), bcd(0, 3).substr(0, 2) + '\x0D'},
        {"decimal signs C and F", keyDecimal, bcd(12, 3), bcd(12, 3).substr(0, 2) + '\x2F'},
        {"numeric sign conventions", keyNumeric, numeric(-15, 4), numeric(-15, 4, true)},
        {"numeric blanks and zeros", keyNumeric, numeric(7, 4), "0007"},
        {"zstring after the zero", keyZstring, zstring("AB", 6), std::string("AB\0xyz", 6)},
        {"lstring after the length", keyLstring, lstring("AB", 6), std::string("\x02" "ABxyz", 6)},
    };
    int n = 0;
    for (const Same& c : cases) {
        SCOPED_TRACE(c.what);
        const auto width = static_cast<uint16_t>(c.a.size());
        const std::string name = path("same" + std::to_string(n++) + ".dat");
        ASSERT_EQ(createFile(name, makeSpecification(width + 4, {{{1, width, extended, c.type}}})), 0);
        Handle h;
        ASSERT_EQ(h.open(name), 0);
        ASSERT_EQ(h.insert(c.a + le32(1)), 0);
        EXPECT_EQ(h.insert(c.b + le32(2)), statusDuplicateKey);
        ASSERT_EQ(h.close(), 0);
    }
}

// Refused at create, with nothing made, and at open of a file whose
// specification says so (one made before this engine refused it).
TEST_P(KeyTypes, TypesNotOrderedAreRefusedAtCreateAndOpen) {
    // Each refused segment is the second key, at position 5 of a 20-byte record.
    struct Refused {
        const char* what;
        uint16_t length, flags;
        uint8_t type;
    } cases[] = {
        {"bfloat", 8, extended, keyBfloat},
        {"autoincrement", 4, extended, keyAutoincrement},
        {"note", 4, extended, 12},
        {"bit", 1, extended, 16},
        {"unknown type", 4, extended, 200},
        {"integer of 3 bytes", 3, extended, keyInteger},
        {"float of 2 bytes", 2, extended, keyFloat},
        {"date of 3 bytes", 3, extended, keyDate},
        {"logical of 4 bytes", 4, extended, keyLogical},
        {"null key", 4, segmentNull, 0},
        {"any segment null", 4, segmentAnyNull | segmentBinary, 0},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(createFile(path("refused.dat"), makeSpecification(20, {{{1, 2, 0}}, {{5, c.length, c.flags, c.type}}})),
                  statusInvalidKeyType);
        // A refused create must leave no file behind.
        EXPECT_FALSE(testsupport::fileExists(path("refused.dat")));
    }

    // A file made with a null key: its second key's flags set behind the
    // engine's back (the in-memory store keeps nothing to alter that way).
    if (GetParam() == testsupport::StoreKind::memory) return;
    ASSERT_EQ(createFile(path("old.dat"), makeSpecification(20, {{{1, 2, 0}}, {{5, 4, 0}}})), 0);
    // 16 header bytes, 16 for the first descriptor, and 4 into the second: the low byte of the
    // second key's flags.
    constexpr int flagsAt = 16 + 16 + 4;
    if (onServer()) {
        // set_byte counts from 0, so byte 36 is overwritten with 8, and the query is expected to
        // print 1.
        ASSERT_EQ(testsupport::runSql(database, "UPDATE zel_files SET specification = set_byte(specification, " +
                                                    std::to_string(flagsAt) + ", 8) RETURNING 1"),
                  "1");
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path("old.dat").c_str(), &db), SQLITE_OK);
        // substr counts from 1, so the first 36 bytes are kept, byte 36 becomes 0x08, and the rest
        // resumes at 1-based position 38, which is byte 37.
        ASSERT_EQ(sqlite3_exec(db,
                               ("UPDATE zel_file SET specification = CAST(substr(specification, 1, " + std::to_string(flagsAt) +
                                ") || x'08' || substr(specification, " + std::to_string(flagsAt + 2) + ") AS BLOB)")
                                   .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Handle h;
    // Opening the altered file must be refused with the same status as the create was.
    EXPECT_EQ(h.open(path("old.dat")), statusInvalidKeyType);
}

}  // namespace
