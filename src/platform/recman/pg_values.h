// The server store's values on the wire: parameters sent in binary
// (big-endian numbers, bytes as they are) and results read back with every
// value checked for NULL, its format and its length before it is used.
#pragma once

#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace recman {

constexpr Oid byteaOid = 17, int8Oid = 20, int4Oid = 23, textOid = 25;

// Big-endian binary parameters; text for textOid.
struct Params {
    std::vector<std::string> values;
    std::vector<Oid> types;
    void bytes(const void* p, std::size_t n) {
        values.emplace_back(static_cast<const char*>(p), n);
        types.push_back(byteaOid);
    }
    void bytes(const std::string& s) { bytes(s.data(), s.size()); }
    void int8(int64_t v) {
        std::string s(8, '\0');
        for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((static_cast<uint64_t>(v) >> (56 - 8 * i)) & 0xFF);
        values.push_back(s);
        types.push_back(int8Oid);
    }
    void int4(int32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (24 - 8 * i)) & 0xFF);
        values.push_back(s);
        types.push_back(int4Oid);
    }
    void text(const std::string& s) {
        values.push_back(s);
        types.push_back(textOid);
    }
};

// The values of a request's parameters as libpq takes them.
struct Values {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    explicit Values(const Params* p) {
        if (p == nullptr) return;
        for (std::size_t i = 0; i < p->values.size(); ++i) {
            values.push_back(p->values[i].data());
            lengths.push_back(static_cast<int>(p->values[i].size()));
            formats.push_back(p->types[i] == textOid ? 0 : 1);
        }
    }
    int count() const { return static_cast<int>(values.size()); }
};

// A big-endian 64-bit number (8 bytes the caller has checked are there).
inline int64_t bigEndian64(const char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return static_cast<int64_t>(v);
}

// One result, owned. The getters check what they read: a value that is NULL,
// not in binary, of the wrong length or outside the result makes the getter
// answer false (and the caller fails the call) instead of reading past it.
struct Result {
    PGresult* r = nullptr;
    Result() = default;
    explicit Result(PGresult* p) : r(p) {}
    Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
    Result& operator=(Result&& o) noexcept {
        if (this != &o) {
            PQclear(r);
            r = o.r;
            o.r = nullptr;
        }
        return *this;
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { PQclear(r); }
    ExecStatusType status() const { return r ? PQresultStatus(r) : PGRES_FATAL_ERROR; }
    bool ok() const { return status() == PGRES_TUPLES_OK || status() == PGRES_COMMAND_OK; }
    bool rowsOk() const { return status() == PGRES_TUPLES_OK; }
    std::string field(int code) const {
        const char* s = r ? PQresultErrorField(r, code) : nullptr;
        return s ? s : "";
    }
    std::string state() const { return field(PG_DIAG_SQLSTATE); }
    int rows() const { return r ? PQntuples(r) : 0; }
    // The command tag ("COMMIT", "DELETE 1"), "" without a result.
    std::string tag() const { return r ? PQcmdStatus(r) : ""; }

    // A binary value of exactly n bytes (n < 0: any length).
    const char* binary(int row, int col, int n) const {
        if (r == nullptr || row < 0 || row >= PQntuples(r) || col < 0 || col >= PQnfields(r) ||
            PQgetisnull(r, row, col) || PQfformat(r, col) != 1 || (n >= 0 && PQgetlength(r, row, col) != n))
            return nullptr;
        return PQgetvalue(r, row, col);
    }
    bool int8(int row, int col, int64_t& out) const {
        const char* p = binary(row, col, 8);
        if (p == nullptr) return false;
        out = bigEndian64(p);
        return true;
    }
    bool int4(int row, int col, int& out) const {
        const auto* p = reinterpret_cast<const uint8_t*>(binary(row, col, 4));
        if (p == nullptr) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
        out = static_cast<int>(static_cast<int32_t>(v));
        return true;
    }
    bool boolean(int row, int col, bool& out) const {
        const char* p = binary(row, col, 1);
        if (p == nullptr) return false;
        out = *p != 0;
        return true;
    }
    bool bytes(int row, int col, std::string& out) const {
        const char* p = binary(row, col, -1);
        if (p == nullptr) return false;
        out.assign(p, static_cast<std::size_t>(PQgetlength(r, row, col)));
        return true;
    }
    // A boolean in text format (a result asked for in text: "t" or "f").
    bool textBoolean(int row, int col, bool& out) const {
        if (r == nullptr || row < 0 || row >= PQntuples(r) || col < 0 || col >= PQnfields(r) ||
            PQgetisnull(r, row, col) || PQfformat(r, col) != 0)
            return false;
        const std::string v = PQgetvalue(r, row, col);
        if (v != "t" && v != "f") return false;
        out = v == "t";
        return true;
    }
    // The rows a command changed, from its tag ("DELETE 3"); false when the
    // tag holds no number.
    bool changedRows(uint64_t& n) const {
        const char* t = r ? PQcmdTuples(r) : nullptr;
        if (t == nullptr || *t == '\0') return false;
        const char* end = t + std::strlen(t);
        const auto [at, error] = std::from_chars(t, end, n);
        return error == std::errc() && at == end;
    }
};

// A whole decimal number in text (a file id in a channel name): strict, no
// sign, no blanks, within int; false otherwise.
inline bool parseId(const char* first, const char* last, int& id) {
    if (first == last || *first < '0' || *first > '9') return false;
    const auto [at, error] = std::from_chars(first, last, id);
    return error == std::errc() && at == last;
}

}  // namespace recman
