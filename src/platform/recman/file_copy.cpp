// Whole data files copied between the stores (file_copy.h). Both stores keep a
// record the same way (sqlite_store.cpp and pg_store.cpp describe the tables):
// its position, its bytes, and for every key its normalised value and its
// duplicate sequence, with one counter the positions and sequences are drawn
// from. A copy moves those columns as they are, so nothing is recomputed and
// nothing can be reordered; the counter goes over as the larger of the
// source's and the largest number a row carries.
#include "platform/recman/file_copy.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <functional>
#include <string_view>

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/crash_points.h"
#include "platform/recman/file_specification.h"
#include "platform/recman/pg_session.h"
#include "platform/recman/server_catalogue.h"
#include "platform/recman/server_connection.h"
#include "platform/recman/server_errors.h"
#include "platform/recman/sqlite_file_guard.h"
#include "platform/recman/store.h"

namespace recman {

// Owns one server connection and closes it with PQfinish when the link is destroyed; connectServer
// fills it, and every server step of a copy runs through it.
struct ServerLink {
    PGconn* conn = nullptr;
    // Built in connectServer from PQhost and PQdb, with "localhost" and "?" when either is empty,
    // and put into every server error message.
    std::string server;  // "host H, database D" for messages
    // Set from catalogueRoot(rootDir) in connectServer; serverNameOf passes it to catalogueName to
    // turn a path into a catalogue name.
    std::string root;    // catalogueRoot
    // True between beginSnapshot and endSnapshot. copyFromServer opens and ends a snapshot of its
    // own only when this is false, so a caller holding one snapshot can copy several files from
    // the same moment.
    bool inSnapshot = false;
    ~ServerLink() {
        if (conn != nullptr) PQfinish(conn);
    }
};

namespace {

// The only storage format either side accepts: findServerFile refuses a catalogue row with another
// format, and readEmbeddedImage treats another value as not a data file.
constexpr int storageFormat = 1;
// CopyIn::put flushes once its buffer reaches 1,048,576 bytes, so the memory a copy to the server
// uses stays near one chunk plus one row, however large the file is.
constexpr std::size_t copyChunk = 1 << 20;  // bytes handed to libpq at a time

// Folds one record into a key's running sum: its position as 8 little-endian bytes, its length as
// 4 little-endian bytes, then its bytes. Callers feed records in the key's order, and the mixing
// depends on order, so two files give equal sums only if every key walks the same positions and
// bytes in the same order. The length prefix keeps records "ab" then "c" from mixing like "a" then
// "bc".
void addRecord(KeySum& k, int64_t pos, std::string_view data) {
    auto mix = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        // The 64-bit FNV-1a step: xor in the byte, then multiply by the FNV prime, wrapping modulo
        // 2^64 as unsigned arithmetic does.
        for (std::size_t i = 0; i < n; ++i) k.sum = (k.sum ^ b[i]) * 1099511628211ull;
    };
    uint8_t le[8];
    // Least significant byte first: position 258 gives 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(static_cast<uint64_t>(pos) >> (8 * i));
    mix(le, 8);
    // The length is mixed as 32 bits; a record of 5 bytes gives 05 00 00 00.
    const uint32_t n = static_cast<uint32_t>(data.size());
    uint8_t len[4];
    for (int i = 0; i < 4; ++i) len[i] = static_cast<uint8_t>(n >> (8 * i));
    mix(len, 4);
    mix(data.data(), data.size());
    // Counts the records folded in; isEmpty reads this count from key 0.
    ++k.records;
}

// What a copy carries besides the rows.
struct Image {
    // The specification bytes as the source holds them; parseImage reads the key count from them,
    // and a new file is built from them.
    std::string specification;  // the block as created
    // Set by parseImage; every row carries a normalised value and a duplicate sequence for each of
    // these keys.
    std::size_t keys = 0;
    // The counter's value in the source: the sqlite_sequence row of records, or
    // pg_sequence_last_value on the server; 0 when nothing was drawn.
    int64_t lastDrawn = 0;
};

// Any status parseSpecification gives other than success becomes statusNotADataFile; on success
// only keys is set.
int16_t parseImage(Image& image) {
    FileSpecification parsed;
    const int16_t s = parseSpecification(reinterpret_cast<const uint8_t*>(image.specification.data()),
                                         image.specification.size(), parsed);
    if (s != statusOk) return statusNotADataFile;
    image.keys = parsed.keys.size();
    return statusOk;
}

using RowSink = std::function<int16_t(const FullRow&)>;

// The largest number a row carries among its position and all its duplicate sequences. The copy's
// counter is set to at least this, so a number drawn later never repeats one in the copy. Example:
// position 4 with sequences 2 and 9 gives 9.
int64_t largestDrawn(const FullRow& row) {
    int64_t m = row.pos;
    for (int64_t s : row.seqs) m = std::max(m, s);
    return m;
}

// ------------------------------------------------------------- server --

uint64_t be(const char* p, int n) {
    // Reads n bytes most significant first, the order of PostgreSQL's binary formats: bytes 01 02
    // give 258. n is at most 8 here.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

// Writes the low n bytes of v most significant first: v = 258 with n = 2 gives 01 02. Bytes above
// n are dropped, so a field count of -1 goes out as 0xFFFF.
void putBe(std::string& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Owns one PGresult and clears it on destruction; copying is deleted so a result is never cleared
// twice. int8 and truth decode binary fields, which run asks for.
struct Answer {
    PGresult* r = nullptr;
    explicit Answer(PGresult* p) : r(p) {}
    Answer(const Answer&) = delete;
    ~Answer() { PQclear(r); }
    bool ok() const {
        // A null result, which libpq returns when it cannot build one, counts as a fatal error.
        const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    int rows() const { return r ? PQntuples(r) : 0; }
    // The five-character SQLSTATE, or an empty string when the result has none.
    std::string state() const {
        const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        return s ? s : "";
    }
    // Decodes an 8-byte binary int8; callers cast their columns with ::int8 in the SQL so the
    // field has exactly 8 bytes.
    int64_t int8(int row, int col) const { return static_cast<int64_t>(be(PQgetvalue(r, row, col), 8)); }
    std::string bytes(int row, int col) const {
        return std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
    }
    // A binary boolean is one byte, nonzero for true; an empty field, which is how NULL reads,
    // counts as false.
    bool truth(int row, int col) const { return PQgetlength(r, row, col) > 0 && PQgetvalue(r, row, col)[0] != 0; }
};

// Keeps the text up to the first newline, dropping DETAIL and HINT lines from server messages;
// null text gives "".
std::string firstLine(const char* text) {
    std::string s = text ? text : "";
    const std::size_t nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    return s;
}

// The status for a failed request, with the server's words in error.
int16_t serverFailure(ServerLink& l, const Answer& a, std::string& error) {
    // A lost connection is an I/O error whatever the result says, and its message comes from the
    // connection, not the result.
    if (PQstatus(l.conn) != CONNECTION_OK) {
        error = "lost the connection to the database server (" + l.server + "): " + firstLine(PQerrorMessage(l.conn));
        return statusIoError;
    }
    const std::string state = a.state();
    // When the result carries no severity, "ERROR" is assumed for serverCause.
    const char* severity = a.r ? PQresultErrorField(a.r, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
    const ServerCause cause = serverCause(state, severity ? severity : "ERROR");
    error = "database server (" + l.server + "): " +
            withCause(cause, firstLine(a.r ? PQresultErrorMessage(a.r) : PQerrorMessage(l.conn)));
    // A copy's own meanings first: a name taken, a name the catalogue refuses.
    if (state == "23505") return statusFileExists;
    if (state == "22023") return statusInvalidFileName;
    // Any other state takes the status serverCause chose for it.
    return cause.status;
}

// A statement with text parameters (bytea ones sent as bytes); binary results.
Answer run(ServerLink& l, const std::string& sql, const std::vector<std::string>& params = {},
           const std::vector<bool>& binary = {}) {
    // Builds the parallel arrays libpq takes; the value pointers point into params, which lives
    // until PQexecParams returns. Parameter types are left null so the server infers them, and the
    // final 1 asks for every result column in binary, which int8, bytes and truth rely on.
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (std::size_t i = 0; i < params.size(); ++i) {
        values.push_back(params[i].data());
        lengths.push_back(static_cast<int>(params[i].size()));
        // A parameter with no binary flag is sent as text.
        formats.push_back(i < binary.size() && binary[i] ? 1 : 0);
    }
    return Answer(PQexecParams(l.conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 1));
}

// PQexec may run several statements in one string and returns the last one's result; results come
// in text, so callers read them with PQgetvalue, as copyToServer does for catalogueReadySql's "t".
Answer exec(ServerLink& l, const std::string& sql) { return Answer(PQexec(l.conn, sql.c_str())); }

}  // namespace

// Parses one piece of a binary COPY answer and hands each row's fields to each, as views into
// piece that last only for that call. header is true only for the first piece and is cleared once
// the header is read. libpq hands COPY OUT data one row per piece with the header before the
// first, so rows are parsed whole. The trailer (field count -1) returns success only when nothing
// follows it.
int16_t readCopyPiece(std::string_view piece, bool& header, const CopyRowSink& each, std::string& error) {
    const char* p = piece.data();
    const char* const end = piece.data() + piece.size();
    auto left = [&] { return static_cast<std::size_t>(end - p); };
    auto refuse = [&](const char* why) {
        error = std::string("a binary COPY answer that cannot be read: ") + why;
        return int16_t{statusIoError};
    };
    if (header) {
        // Signature (11 bytes), flags (4), then the length of a header extension and the extension.
        static constexpr char signature[] = "PGCOPY\n\377\r\n";
        // 19 bytes: the 11-byte signature, 4 bytes of flags and the 4-byte length of the header
        // extension.
        if (left() < 19 || std::memcmp(p, signature, 11) != 0) return refuse("no header");
        // The extension length sits after the signature and flags, at offset 15.
        const uint64_t extension = be(p + 15, 4);
        p += 19;
        if (extension > left()) return refuse("a header extension past the end");
        p += extension;
        header = false;
    }
    std::vector<std::string_view> fields;
    while (left() > 0) {
        if (left() < 2) return refuse("a row cut short");
        // A field count of 0xFFFF reads as -1, the trailer that ends the answer.
        const int16_t count = static_cast<int16_t>(be(p, 2));
        p += 2;
        if (count == -1) return left() == 0 ? int16_t{statusOk} : refuse("data after the end");
        if (count < 0) return refuse("a negative field count");
        fields.clear();
        for (int i = 0; i < count; ++i) {
            if (left() < 4) return refuse("a field cut short");
            const int32_t length = static_cast<int32_t>(be(p, 4));
            p += 4;
            if (length < -1) return refuse("a negative field length");
            // NULL is handed on as an empty view, so each sees NULL and an empty value alike.
            if (length == -1) {  // NULL
                fields.emplace_back();
                continue;
            }
            if (static_cast<std::size_t>(length) > left()) return refuse("a field past the end");
            fields.emplace_back(p, static_cast<std::size_t>(length));
            p += length;
        }
        // A status other than success from each stops parsing and is returned as it is.
        const int16_t status = each(fields);
        if (status != statusOk) return status;
    }
    return statusOk;
}

namespace {

// COPY (query) TO STDOUT in binary: each row's fields to each (readCopyPiece).
// A failure of each, or an answer that cannot be read, stops the calls; the
// rest of the answer is read and dropped.
int16_t copyOut(ServerLink& l, const std::string& query, const CopyRowSink& each, std::string& error) {
    {
        // Starts the COPY; the block clears the start result before the rows are pulled.
        Answer start(PQexec(l.conn, ("COPY (" + query + ") TO STDOUT (FORMAT binary)").c_str()));
        if (PQresultStatus(start.r) != PGRES_COPY_OUT) return serverFailure(l, start, error);
    }
    int16_t status = statusOk;
    bool header = true;
    for (;;) {
        char* buffer = nullptr;
        // The 0 asks for a blocking read of one piece; -1 means the COPY ended and -2 an error,
        // and either ends the loop.
        const int n = PQgetCopyData(l.conn, &buffer, 0);
        if (n < 0) break;
        // After a failure the pieces are still drained without parsing, so the connection comes
        // back to idle for the next statement.
        if (status == statusOk) status = readCopyPiece(std::string_view(buffer, static_cast<std::size_t>(n)), header, each, error);
        PQfreemem(buffer);
    }
    // The final result tells whether the COPY succeeded on the server; any later results are
    // cleared so the next statement starts clean.
    Answer done(PQgetResult(l.conn));
    while (PGresult* extra = PQgetResult(l.conn)) PQclear(extra);
    // A parse or sink failure is returned ahead of a server failure, since error already holds its
    // message.
    if (!done.ok() && status == statusOk) return serverFailure(l, done, error);
    return status;
}

// A row of the fields given with the lengths given (0: any, else exactly that).
bool rowShaped(const std::vector<std::string_view>& fields, std::size_t count, std::string& error) {
    // Checks the number of fields; copyFromServer checks the 8-byte fields on its own with
    // eightBytes.
    if (fields.size() != count) {
        error = "the database server answered a copy with rows of another shape";
        return false;
    }
    return true;
}

// A binary int8 is exactly 8 bytes; be would read any other length as another number.
bool eightBytes(std::string_view field, std::string& error) {
    if (field.size() == 8) return true;
    error = "the database server answered a copy with a number that is not 8 bytes";
    return false;
}

// A file's table and counter are named by its catalogue id: id 12 gives zel_r12 and zel_s12.
std::string tableOf(int64_t id) { return "zel_r" + std::to_string(id); }
std::string sequenceOf(int64_t id) { return "zel_s" + std::to_string(id); }

// The columns in the order CopyIn::put writes and EmbeddedBuild binds them: 2 keys give "pos,
// data, k0, s0, k1, s1".
std::string rowColumns(std::size_t keys) {
    std::string s = "pos, data";
    for (std::size_t k = 0; k < keys; ++k) s += ", k" + std::to_string(k) + ", s" + std::to_string(k);
    return s;
}

// One COPY pass per key, ordered by normalised value and then duplicate sequence, the order a walk
// on that key sees; 3 keys take 3 passes. rawSums walks the embedded table the same way, so sums
// from the two stores can be compared.
int16_t serverSums(ServerLink& l, int64_t id, std::size_t keys, FileSums& sums, std::string& error) {
    sums.assign(keys, KeySum{});
    for (std::size_t k = 0; k < keys; ++k) {
        const std::string n = std::to_string(k);
        const int16_t s = copyOut(
            l, "SELECT pos, data FROM " + tableOf(id) + " ORDER BY k" + n + ", s" + n,
            [&](const std::vector<std::string_view>& f) {
                if (!rowShaped(f, 2, error) || !eightBytes(f[0], error)) return int16_t{statusIoError};
                addRecord(sums[k], static_cast<int64_t>(be(f[0].data(), 8)), f[1]);
                return int16_t{statusOk};
            },
            error);
        if (s != statusOk) return s;
    }
    return statusOk;
}

struct ServerFileRow {
    bool found = false;
    int64_t id = 0;
    std::string specification;
};

// A missing catalogue table (SQLSTATE 42P01) means no file, with success. found is true only for
// exactly one row, and a row of another storage format is refused before its id and specification
// are taken.
int16_t findServerFile(ServerLink& l, const std::string& name, ServerFileRow& file, std::string& error) {
    Answer a = run(l, "SELECT id::int8, format::int8, specification FROM zel_files WHERE name = $1", {name});
    if (!a.ok()) {
        if (a.state() == "42P01") return statusOk;  // no catalogue yet: no file
        return serverFailure(l, a, error);
    }
    file.found = a.rows() == 1;
    if (!file.found) return statusOk;
    if (a.int8(0, 1) != storageFormat) {
        error = name + ": stored in a format this program does not know";
        return statusNotADataFile;
    }
    file.id = a.int8(0, 0);
    file.specification = a.bytes(0, 2);
    return statusOk;
}

// Rows into a server table with COPY, in binary.
struct CopyIn {
    // The connection whose COPY FROM STDIN is in progress; flush writes to it.
    ServerLink& l;
    // The key count of the source; each row carries 2 + 2 × keys fields.
    std::size_t keys;
    // The binary header and encoded rows waiting to be sent; copyToServer puts the header in
    // before the first row.
    std::string buffer;
    // The largest number any row put so far carries, for setting the counter afterwards.
    int64_t largest = 0;
    // PQputCopyData returns 1 when the data was queued; anything else is a failure reported with
    // the connection's message. An empty buffer sends nothing.
    bool flush(std::string& error) {
        if (buffer.empty()) return true;
        if (PQputCopyData(l.conn, buffer.data(), static_cast<int>(buffer.size())) != 1) {
            error = "database server (" + l.server + "): " + firstLine(PQerrorMessage(l.conn));
            return false;
        }
        buffer.clear();
        return true;
    }
    // Encodes one row in the binary COPY layout: the field count, pos as an 8-byte field, data
    // with its length, then each key's normalised value and 8-byte sequence. For 1 key and a
    // 16-byte record with a 4-byte value, that is 2 + 12 + 20 + 8 + 12 = 54 bytes.
    int16_t put(const FullRow& row, std::string& error) {
        putBe(buffer, 2 + 2 * keys, 2);
        putBe(buffer, 8, 4);
        putBe(buffer, static_cast<uint64_t>(row.pos), 8);
        putBe(buffer, row.data.size(), 4);
        buffer += row.data;
        for (std::size_t k = 0; k < keys; ++k) {
            putBe(buffer, row.norms[k].size(), 4);
            buffer += row.norms[k];
            putBe(buffer, 8, 4);
            putBe(buffer, static_cast<uint64_t>(row.seqs[k]), 8);
        }
        largest = std::max(largest, largestDrawn(row));
        crashPoint("copy-row");
        // Sends the buffer once it reaches copyChunk; smaller rests go out with the trailer.
        if (buffer.size() >= copyChunk && !flush(error)) return statusIoError;
        return statusOk;
    }
};

// ----------------------------------------------------------- embedded --

// An open of a data file through the record manager: its open lock held for
// the copy, and a journal it does not own set aside first.
struct HeldFile {
    // The 128-byte position block btrcall fills on open and expects back on close.
    uint8_t block[128] = {};
    bool open = false;
    // Opens the file through btrcall, as any program opens it, so its open lock is held for the
    // whole copy. The key buffer holds the path and its length goes in one byte, which is why
    // names over 255 bytes are refused. open records success so the destructor closes only what it
    // opened.
    int16_t take(const std::string& path, bool exclusive) {
        if (path.size() > 255) return statusInvalidFileName;
        uint8_t key[256] = {};
        std::memcpy(key, path.data(), path.size());
        uint8_t owner[1] = {0};
        uint32_t length = 0;
        const int16_t s = btrcall(opOpen, block, owner, &length, key, static_cast<uint8_t>(path.size()),
                                  exclusive ? openExclusive : openNormal);
        open = s == statusOk;
        return s;
    }
    // Closes with an empty key buffer and a zero length, which is all a close passes.
    ~HeldFile() {
        if (!open) return;
        uint8_t none[256] = {};
        uint32_t length = 0;
        btrcall(opClose, block, none, &length, none, 0, 0);
    }
};

// Closes its connection with sqlite3_close_v2, which waits for outstanding statements to be
// finalized before closing.
struct Database {
    sqlite3* db = nullptr;
    ~Database() {
        if (db != nullptr) sqlite3_close_v2(db);
    }
};

// For the generic SQLITE_ERROR the extended code is looked up, then the low byte picks the primary
// code: SQLITE_BUSY_SNAPSHOT has low byte SQLITE_BUSY and gives statusFileLocked. The message
// comes from the connection when there is one, else from the code alone.
int16_t sqliteFailure(sqlite3* db, int rc, const std::string& path, std::string& error) {
    if (db != nullptr && rc == SQLITE_ERROR) rc = sqlite3_extended_errcode(db);
    error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    switch (rc & 0xFF) {
    case SQLITE_BUSY: case SQLITE_LOCKED: return statusFileLocked;
    case SQLITE_FULL: return statusDiskFull;
    case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_AUTH: case SQLITE_CANTOPEN: return statusAccessDenied;
    case SQLITE_NOTADB: case SQLITE_CORRUPT: return statusNotADataFile;
    default: return statusIoError;
    }
}

// Opens through openDatabase like the record manager does, then waits up to 5000 ms on another
// connection's lock before giving up with SQLITE_BUSY.
int16_t openRaw(const std::string& path, Database& d, std::string& error) {
    bool readOnly = false;
    const int rc = openDatabase(path, d.db, readOnly);
    if (rc != SQLITE_OK) return sqliteFailure(d.db, rc, path, error);
    sqlite3_busy_timeout(d.db, 5000);
    return statusOk;
}

// One query reads the format, the specification and the counter; a file without a sqlite_sequence
// row for records gives counter 0. Any failure, including a missing zel_file row or another
// format, is reported as not a data file of this program.
int16_t readEmbeddedImage(Database& d, const std::string& path, Image& image, std::string& error) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(d.db,
                                "SELECT format, specification,"
                                " coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'records'), 0) FROM zel_file",
                                -1, &st, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW && sqlite3_column_int(st, 0) == storageFormat) {
        image.specification.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
        image.lastDrawn = sqlite3_column_int64(st, 2);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        rc = SQLITE_FORMAT;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        error = path + ": not a data file of this program (" + sqlite3_errstr(rc) + ")";
        return statusNotADataFile;
    }
    return parseImage(image);
}

// Runs sql and hands each row to each; a status of each stops the walk.
int16_t eachRow(Database& d, const std::string& sql, const std::string& path,
                const std::function<int16_t(sqlite3_stmt*)>& each, std::string& error) {
    // A failed prepare skips the loop and is reported through sqliteFailure. SQLITE_DONE is the
    // normal end; a status from each takes precedence over the step's code.
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr);
    int16_t status = statusOk;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(st);
        if (rc != SQLITE_ROW) break;
        status = each(st);
        if (status != statusOk) break;
    }
    if (status == statusOk && rc != SQLITE_DONE) status = sqliteFailure(d.db, rc, path, error);
    sqlite3_finalize(st);
    return status;
}

// The view is valid only until the statement steps again or is finalized; callers copy it, or fold
// it into a sum, before that.
std::string_view blob(sqlite3_stmt* st, int col) {
    return {static_cast<const char*>(sqlite3_column_blob(st, col)), static_cast<std::size_t>(sqlite3_column_bytes(st, col))};
}

// The embedded counterpart of serverSums, with the same order per key, so both stores give
// comparable sums.
int16_t rawSums(Database& d, const std::string& path, std::size_t keys, FileSums& sums, std::string& error) {
    sums.assign(keys, KeySum{});
    for (std::size_t k = 0; k < keys; ++k) {
        const std::string n = std::to_string(k);
        const int16_t s = eachRow(d, "SELECT pos, data FROM records ORDER BY k" + n + ", s" + n, path,
                                  [&](sqlite3_stmt* st) {
                                      addRecord(sums[k], sqlite3_column_int64(st, 0), blob(st, 1));
                                      return int16_t{statusOk};
                                  },
                                  error);
        if (s != statusOk) return s;
    }
    return statusOk;
}

// One FullRow is reused for every row in position order, so sink must copy what it keeps. Key k's
// value is column 2 + 2k and its sequence column 3 + 2k.
int16_t rawRows(Database& d, const std::string& path, std::size_t keys, const RowSink& sink, std::string& error) {
    FullRow row;
    row.norms.resize(keys);
    row.seqs.resize(keys);
    return eachRow(d, "SELECT " + rowColumns(keys) + " FROM records ORDER BY pos", path,
                   [&](sqlite3_stmt* st) {
                       row.pos = sqlite3_column_int64(st, 0);
                       row.data.assign(blob(st, 1));
                       for (std::size_t k = 0; k < keys; ++k) {
                           row.norms[k].assign(blob(st, 2 + 2 * static_cast<int>(k)));
                           row.seqs[k] = sqlite3_column_int64(st, 3 + 2 * static_cast<int>(k));
                       }
                       return sink(row);
                   },
                   error);
}

// An embedded source: its open held through the record manager, its rows read
// in one read transaction of a connection of our own.
struct EmbeddedSource {
    // The mapped path the SQLite connection opens; held keeps the name as given.
    std::string path;
    HeldFile held;
    Database d;
    Image image;
    FileSums sums;
    // The file is held through the record manager first, then opened on a connection of its own
    // inside BEGIN, so the image, the sums and the rows read later all come from one read
    // transaction and the sums match the rows that are copied.
    int16_t open(const std::string& given, bool exclusive, std::string& error) {
        path = os::mapPath(given);
        int16_t s = held.take(given, exclusive);
        if (s != statusOk) {
            // statusFileLocked is reported as use by another program; any other failure as one
            // that cannot be opened.
            error = given + (s == statusFileLocked ? ": in use by another program" : ": cannot be opened");
            return s;
        }
        s = openRaw(path, d, error);
        if (s != statusOk) return s;
        if (sqlite3_exec(d.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqliteFailure(d.db, SQLITE_ERROR, path, error);
        s = readEmbeddedImage(d, path, image, error);
        if (s == statusOk) s = rawSums(d, path, image.keys, sums, error);
        return s;
    }
    // Runs in the read transaction open began, so the rows match sums.
    int16_t rows(const RowSink& sink, std::string& error) { return rawRows(d, path, image.keys, sink, error); }
};

// Removes a database with its write-ahead log, shared memory and rollback journal; a name that is
// not there is passed over.
void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// Parts a copy left when it was killed: no process of theirs is alive.
void removeStaleParts(const std::string& place) {
    const std::size_t slash = place.rfind('/');
    // The folder keeps its trailing slash so names can be appended to it; a bare name means the
    // current folder.
    const std::string folder = slash == std::string::npos ? "." : place.substr(0, slash + 1);
    const std::string stem = place.substr(slash == std::string::npos ? 0 : slash + 1) + ".part";
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Any letter case: the name may have been matched to the file's own.
        if (::strncasecmp(name.c_str(), stem.c_str(), stem.size()) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + stem.size(), &end, 10);
        const std::string rest = end;
        // A zero or negative id, or any other suffix, means the name is not a part of this kind.
        if (pid <= 0 || (rest != "" && rest != "-wal" && rest != "-shm" && rest != "-journal")) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink((folder + name).c_str());
    }
    ::closedir(d);
}

// A new embedded file built beside its place under a name of this process.
struct EmbeddedBuild {
    // place plus ".part" plus this process's id. The destructor removes it, so a build that is not
    // finished leaves nothing; after placeEmbedded has linked it under the target name, removing
    // it leaves the target in place.
    std::string part;
    Database d;
    // The prepared INSERT that put binds each row into; finalized by finish or the destructor.
    sqlite3_stmt* insert = nullptr;
    std::size_t keys = 0;
    // largest follows largestDrawn over the rows put; count becomes the file's record count.
    int64_t largest = 0, count = 0;
    ~EmbeddedBuild() {
        sqlite3_finalize(insert);
        if (d.db != nullptr) {
            sqlite3_close_v2(d.db);
            d.db = nullptr;
        }
        if (!part.empty()) removeDatabase(part);
    }
    // Clears parts of dead processes and any of this process, builds an empty file from the
    // specification and opens it in one write transaction. BEGIN IMMEDIATE takes the write lock at
    // once rather than at the first insert.
    int16_t start(const std::string& place, const Image& image, std::string& error) {
        removeStaleParts(place);
        part = place + ".part" + std::to_string(::getpid());
        removeDatabase(part);
        FileSpecification parsed;
        parseSpecification(reinterpret_cast<const uint8_t*>(image.specification.data()), image.specification.size(),
                           parsed);
        keys = image.keys;
        int16_t s = buildEmbeddedFile(part, parsed);
        if (s != statusOk) {
            error = part + ": cannot be made (" + std::strerror(errno) + ")";
            return s;
        }
        s = openRaw(part, d, error);
        if (s != statusOk) return s;
        // Parameters in column order: 2 keys give "?1, ?2, ?3, ?4, ?5, ?6".
        std::string marks = "?1, ?2";
        for (std::size_t k = 0; k < keys; ++k)
            marks += ", ?" + std::to_string(3 + 2 * k) + ", ?" + std::to_string(4 + 2 * k);
        const int rc = sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK ||
            sqlite3_prepare_v2(d.db, ("INSERT INTO records(" + rowColumns(keys) + ") VALUES (" + marks + ")").c_str(),
                               -1, &insert, nullptr) != SQLITE_OK)
            return sqliteFailure(d.db, SQLITE_ERROR, part, error);
        return statusOk;
    }
    // SQLITE_STATIC binds point into row without copying, which holds because the step runs before
    // put returns. Every parameter is bound again for each row, so the reset leaves nothing stale.
    int16_t put(const FullRow& row, std::string& error) {
        sqlite3_bind_int64(insert, 1, row.pos);
        sqlite3_bind_blob(insert, 2, row.data.data(), static_cast<int>(row.data.size()), SQLITE_STATIC);
        for (std::size_t k = 0; k < keys; ++k) {
            sqlite3_bind_blob(insert, 3 + 2 * static_cast<int>(k), row.norms[k].data(),
                              static_cast<int>(row.norms[k].size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4 + 2 * static_cast<int>(k), row.seqs[k]);
        }
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE) return sqliteFailure(d.db, rc, part, error);
        largest = std::max(largest, largestDrawn(row));
        ++count;
        crashPoint("copy-row");
        return statusOk;
    }
    // Commits the rows, the counter and the record count, and checks them.
    int16_t finish(const Image& image, const FileSums& expected, FileSums& sums, std::string& error) {
        // The counter never goes below what the source had drawn: lastDrawn 40 with largest 37
        // gives 40; lastDrawn 0 with largest 12 gives 12.
        const int64_t drawn = std::max(image.lastDrawn, largest);
        const std::string sql =
            "DELETE FROM sqlite_sequence WHERE name = 'records';"
            " INSERT INTO sqlite_sequence(name, seq) VALUES ('records', " + std::to_string(drawn) + ");"
            " UPDATE zel_file SET records = " + std::to_string(count) + "; COMMIT";
        if (sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqliteFailure(d.db, SQLITE_ERROR, part, error);
        crashPoint("copy-check");
        int16_t s = rawSums(d, part, keys, sums, error);
        if (s != statusOk) return s;
        if (sums != expected) {
            error = part + ": the copy does not match its source";
            return statusIoError;
        }
        // A chain number of its own (sqlite_file_guard.h), and everything in the one file.
        const std::string stamp = "PRAGMA user_version = " + std::to_string(static_cast<int32_t>(newChainNumber())) +
                                  "; PRAGMA wal_checkpoint(TRUNCATE)";
        if (sqlite3_exec(d.db, stamp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqliteFailure(d.db, SQLITE_ERROR, part, error);
        // The statement is finalized first because sqlite3_close refuses to close while one
        // remains.
        sqlite3_finalize(insert);
        insert = nullptr;
        // The close must succeed for the copy to count; sqlite3_close folds the write-ahead log
        // into the file when it is the last connection.
        const int rc = sqlite3_close(d.db);
        d.db = nullptr;
        if (rc != SQLITE_OK) return sqliteFailure(nullptr, rc, part, error);
        return statusOk;
    }
};

// Compares two specifications byte for byte except the 4 bytes from recordCountOffset; different
// lengths never match.
bool sameSpecification(const std::string& a, const std::string& b) {
    // The record count field means nothing in a stored block.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((i < recordCountOffset || i >= recordCountOffset + 4) && a[i] != b[i]) return false;
    return true;
}

// Every key's sum walks all rows of the table, so key 0's count is the record count; a file with
// no keys counts as empty.
bool isEmpty(const FileSums& sums) { return sums.empty() || sums[0].records == 0; }

// The records of the file at source put into target (held exclusively by the
// caller) in one write transaction, then checked.
int16_t replaceEmbedded(const std::string& source, const std::string& target, const FileSums& expected,
                        FileSums& sums, std::string& error) {
    // SQLite's backup overwrites every page of target with source's in one step (-1 copies all
    // pages), while the caller holds target exclusively through the record manager. The target
    // then gets a new chain number, its log is folded in, and its sums are checked against
    // expected.
    Database in, out;
    int16_t s = openRaw(source, in, error);
    if (s == statusOk) s = openRaw(target, out, error);
    if (s != statusOk) return s;
    sqlite3_backup* copy = sqlite3_backup_init(out.db, "main", in.db, "main");
    if (copy == nullptr) return sqliteFailure(out.db, sqlite3_errcode(out.db), target, error);
    int rc = sqlite3_backup_step(copy, -1);
    const int finished = sqlite3_backup_finish(copy);
    // SQLITE_DONE means every page was copied; the result of finishing then decides.
    rc = rc == SQLITE_DONE ? finished : rc;
    if (rc != SQLITE_OK) return sqliteFailure(out.db, rc, target, error);
    const std::string stamp = "PRAGMA user_version = " + std::to_string(static_cast<int32_t>(newChainNumber())) +
                              "; PRAGMA wal_checkpoint(TRUNCATE)";
    if (sqlite3_exec(out.db, stamp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteFailure(out.db, SQLITE_ERROR, target, error);
    // expected holds one sum per key, so its size is the key count.
    s = rawSums(out, target, expected.size(), sums, error);
    if (s == statusOk && sums != expected) {
        error = target + ": the restored records do not match the copy";
        s = statusIoError;
    }
    return s;
}

// Puts a new embedded file built under build.part at path; for a file that is
// there, does what existing says.
int16_t placeEmbedded(EmbeddedBuild& build, const std::string& given, const std::string& sourceSpecification,
                      const FileSums& sourceSums, ExistingTarget existing, CopyReport& report) {
    // link publishes the finished part under the name at once and fails with EEXIST when the name
    // is taken, so a file made meanwhile is never overwritten. With existing == refuse a taken
    // name fails; migrate onto the same records reports alreadyThere; a match of specification
    // with replace, or with an empty file, fills it; anything else is left.
    const std::string path = os::mapPath(given);
    crashPoint("copy-commit");
    if (::link(build.part.c_str(), path.c_str()) == 0) return statusOk;
    if (errno != EEXIST) {
        report.message = path + ": " + std::strerror(errno);
        return statusCreateIoError;
    }
    if (existing == ExistingTarget::refuse) {
        report.message = path + ": already exists; a copy never replaces a file";
        return statusFileExists;
    }
    EmbeddedSource there;
    int16_t s = there.open(given, true, report.message);
    if (s != statusOk) return s;
    if (existing == ExistingTarget::migrate && there.sums == sourceSums &&
        sameSpecification(there.image.specification, sourceSpecification)) {
        report.alreadyThere = true;
        report.sums = there.sums;
        return statusOk;
    }
    // migrate onto an empty file of the same specification fills it; migrate onto one with other
    // records does not; replace fills whatever records it has.
    const bool fill = sameSpecification(there.image.specification, sourceSpecification) &&
                      (existing == ExistingTarget::replace || isEmpty(there.sums));
    if (!fill) {
        report.message = given + (sameSpecification(there.image.specification, sourceSpecification)
                                      ? ": already there with other records, left as it is"
                                      : ": already there with other keys or record length, left as it is");
        return statusFileExists;
    }
    // Ends the read transaction open began, leaving the file held exclusively while another
    // connection overwrites it.
    sqlite3_exec(there.d.db, "COMMIT", nullptr, nullptr, nullptr);
    return replaceEmbedded(build.part, path, sourceSums, report.sums, report.message);
}

}  // namespace

// ------------------------------------------------------------- public --

void ServerLinkEnd::operator()(ServerLink* link) const { delete link; }

// The connection comes from connectServerSession together with the password it used; a failure
// message is cleared of that password and of PGPASSWORD's value. Server notices are passed on
// through tellStoreNotice.
ServerLinkPtr connectServer(const std::string& connection, const std::string& rootDir, std::string& error,
                            const std::string& source) {
    ServerLinkPtr l(new ServerLink);
    std::string password;
    l->conn = connectServerSession(connection, source, password, error);
    if (l->conn == nullptr) return nullptr;
    const char* host = PQhost(l->conn);
    const char* db = PQdb(l->conn);
    l->server = std::string("host ") + (host && *host ? host : "localhost") + ", database " + (db && *db ? db : "?");
    if (PQstatus(l->conn) != CONNECTION_OK) {
        error = withoutSecret(withoutSecret("cannot connect to the database server (" + l->server + "): " +
                                                firstLine(PQerrorMessage(l->conn)),
                                            password),
                              os::getEnv("PGPASSWORD"));
        return nullptr;
    }
    PQsetNoticeProcessor(
        l->conn, [](void*, const char* message) { tellStoreNotice("database server: " + firstLine(message)); }, nullptr);
    l->root = catalogueRoot(rootDir);
    return l;
}

// PostgreSQL takes a repeatable-read snapshot at the first statement after BEGIN, not at BEGIN
// itself; the SELECT 1 fixes it now, and every later statement sees that same moment.
int16_t beginSnapshot(ServerLink& l, std::string& error) {
    Answer a = exec(l, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT 1");
    if (!a.ok()) return serverFailure(l, a, error);
    l.inSnapshot = true;
    return statusOk;
}

// Does nothing when no snapshot is open; the COMMIT result is dropped.
void endSnapshot(ServerLink& l) {
    if (!l.inSnapshot) return;
    PQclear(PQexec(l.conn, "COMMIT"));
    l.inSnapshot = false;
}

// Appends to names, and to ids when given, keeping both in the same order. With no catalogue table
// there are no files and the call succeeds.
int16_t listServerFiles(ServerLink& l, std::vector<std::string>& names, std::string& error,
                        std::vector<int64_t>* ids) {
    Answer a = run(l, "SELECT name, id::int8 FROM zel_files ORDER BY name");
    if (!a.ok()) return a.state() == "42P01" ? int16_t{statusOk} : serverFailure(l, a, error);
    for (int i = 0; i < a.rows(); ++i) {
        names.push_back(a.bytes(i, 0));
        if (ids) ids->push_back(a.int8(i, 1));
    }
    return statusOk;
}

// For id 5 the statements named are "DROP TABLE zel_r5; DROP SEQUENCE zel_s5; DELETE FROM
// zel_files WHERE id = 5".
std::string strayCatalogueRow(const std::string& name, int64_t id, const std::string& root) {
    const std::string n = std::to_string(id);
    return "the catalogue's row " + n + " names " + name + ", which lies outside the installation's root folder " +
           root + ": no program can open it, and it is not copied; the catalogue's owner may remove it with" +
           " DROP TABLE " + tableOf(id) + "; DROP SEQUENCE " + sequenceOf(id) + "; DELETE FROM zel_files WHERE id = " +
           n;
}

bool serverNameOf(const ServerLink& l, const std::string& path, std::string& name) {
    return catalogueName(l.root, path, name);
}

// Everything happens in one server transaction: the catalogue is made if needed, the file is found
// or created, rows go over by COPY, the counter is set, and the sums are read back and compared
// before COMMIT. Any failure rolls back through fail, so the server is left as it was.
int16_t copyToServer(const std::string& path, bool exclusiveSource, ServerLink& l, const std::string& name,
                     ExistingTarget existing, CopyReport& report) {
    EmbeddedSource source;
    int16_t s = source.open(path, exclusiveSource, report.message);
    if (s != statusOk) return s;
    std::string& error = report.message;
    // Rolls back the server transaction and returns the status given.
    auto fail = [&](int16_t status) {
        PQclear(PQexec(l.conn, "ROLLBACK"));
        return status;
    };
    Answer begun = exec(l, "BEGIN");
    if (!begun.ok()) return serverFailure(l, begun, error);
    {
        Answer ready = exec(l, catalogueReadySql);
        if (!ready.ok()) return fail(serverFailure(l, ready, error));
        // exec returns text, so the catalogue check answers "t" or "f".
        if (std::strcmp(PQgetvalue(ready.r, 0, 0), "t") != 0) {
            Answer made = exec(l, catalogueSchemaSql);
            if (!made.ok()) return fail(serverFailure(l, made, error));
        }
    }
    ServerFileRow there;
    s = findServerFile(l, name, there, error);
    if (s != statusOk) return fail(s);
    int64_t id = there.id;
    if (there.found) {
        if (existing == ExistingTarget::refuse) {
            error = name + ": already exists; a copy never replaces a file";
            return fail(statusFileExists);
        }
        // A transaction-level advisory lock on lockTag and the file id, released at COMMIT or
        // ROLLBACK; the try form answers false at once instead of waiting when another session
        // holds it.
        Answer locked = run(l, "SELECT pg_try_advisory_xact_lock(" + std::to_string(lockTag) + ", $1::int4)", {std::to_string(id)});
        if (!locked.ok()) return fail(serverFailure(l, locked, error));
        if (!locked.truth(0, 0)) {
            error = name + ": in use on the server by another program";
            return fail(statusFileLocked);
        }
        FileSums sums;
        s = serverSums(l, id, source.image.keys, sums, error);
        if (s != statusOk) return fail(s);
        const bool sameKeys = sameSpecification(there.specification, source.image.specification);
        // The records are already there: nothing was changed, the transaction is rolled back, and
        // success is returned with alreadyThere.
        if (existing == ExistingTarget::migrate && sameKeys && sums == source.sums) {
            report.alreadyThere = true;
            report.sums = sums;
            return fail(statusOk);
        }
        // replace onto the same specification goes on whatever records are there; migrate goes on
        // only onto an empty file.
        if (!sameKeys || (existing == ExistingTarget::migrate && !isEmpty(sums))) {
            error = name + (sameKeys ? ": already there with other records, left as it is"
                                     : ": already there with other keys or record length, left as it is");
            return fail(statusFileExists);
        }
        // TRUNCATE runs inside the transaction, so a rollback brings the old rows back.
        Answer emptied = exec(l, "TRUNCATE " + tableOf(id));
        if (!emptied.ok()) return fail(serverFailure(l, emptied, error));
    } else {
        // The name is sent as text and the specification as binary bytea.
        Answer made = run(l, "SELECT zel_create_file($1, $2)::int8", {name, source.image.specification}, {false, true});
        if (!made.ok()) return fail(serverFailure(l, made, error));
        id = made.int8(0, 0);
    }
    {
        Answer start = exec(l, "COPY " + tableOf(id) + "(" + rowColumns(source.image.keys) + ") FROM STDIN (FORMAT binary)");
        if (PQresultStatus(start.r) != PGRES_COPY_IN) return fail(serverFailure(l, start, error));
    }
    CopyIn in{l, source.image.keys, {}};
    // The 11 signature bytes including their NUL, then zero flags and a zero extension length: the
    // 19 bytes readCopyPiece checks.
    in.buffer.assign("PGCOPY\n\377\r\n\0", 11);
    putBe(in.buffer, 0, 4);
    putBe(in.buffer, 0, 4);
    s = source.rows([&](const FullRow& row) { return in.put(row, error); }, error);
    if (s == statusOk) {
        // The trailer: a field count of -1.
        putBe(in.buffer, 0xFFFF, 2);
        if (!in.flush(error)) s = statusIoError;
    }
    // Ending with an error message makes the server fail the COPY, so no rows of an abandoned copy
    // remain.
    PQputCopyEnd(l.conn, s == statusOk ? nullptr : "the copy was abandoned");
    {
        Answer copied(PQgetResult(l.conn));
        while (PGresult* extra = PQgetResult(l.conn)) PQclear(extra);
        if (s != statusOk) return fail(s);
        if (!copied.ok()) return fail(serverFailure(l, copied, error));
    }
    const int64_t drawn = std::max(source.image.lastDrawn, in.largest);
    // drawn 40 gives setval(zel_sN, 40, true) so the next number is 41; drawn 0 gives
    // setval(zel_sN, 1, false) so the next number is 1, the start of every sequence of ours.
    Answer counter = exec(l, "SELECT setval('" + sequenceOf(id) + "', " + std::to_string(std::max<int64_t>(drawn, 1)) +
                                 (drawn > 0 ? ", true)" : ", false)"));
    if (!counter.ok()) return fail(serverFailure(l, counter, error));
    crashPoint("copy-check");
    // Read back within the same transaction, so the check sees exactly the rows about to be
    // committed.
    s = serverSums(l, id, source.image.keys, report.sums, error);
    if (s != statusOk) return fail(s);
    if (report.sums != source.sums) {
        error = name + ": the copy on the server does not match its source";
        return fail(statusIoError);
    }
    crashPoint("copy-commit");
    // A failed COMMIT has already ended the transaction, so no rollback follows.
    Answer committed = exec(l, "COMMIT");
    if (!committed.ok()) return serverFailure(l, committed, error);
    return statusOk;
}

// Finds the file, takes its advisory lock when asked, then reads it within one snapshot: the
// catalogue row again, the counter, the sums and the rows, built into a part beside path. After
// the snapshot ends the part is committed, checked and placed.
int16_t copyFromServer(ServerLink& l, const std::string& name, bool exclusiveSource, const std::string& path,
                       ExistingTarget existing, CopyReport& report) {
    std::string& error = report.message;
    ServerFileRow file;
    int16_t s = findServerFile(l, name, file, error);
    if (s != statusOk) return s;
    if (!file.found) {
        error = name + ": no such data file on the server";
        return statusFileNotFound;
    }
    // Taken before the snapshot, so that no write the snapshot misses can
    // have been made by a program that had the file open.
    const std::string id = std::to_string(file.id);
    bool locked = false;
    if (exclusiveSource) {
        // A session-level lock, held across the snapshot until Unlock runs.
        Answer a = run(l, "SELECT pg_try_advisory_lock(" + std::to_string(lockTag) + ", $1::int4)", {id});
        if (!a.ok()) return serverFailure(l, a, error);
        if (!a.truth(0, 0)) {
            error = name + ": in use on the server by another program";
            return statusFileLocked;
        }
        locked = true;
    }
    // Its destructor releases the lock on every return that follows, whatever the result.
    struct Unlock {
        ServerLink& l;
        const std::string& id;
        bool& locked;
        ~Unlock() {
            if (locked) Answer done = run(l, "SELECT pg_advisory_unlock(" + std::to_string(lockTag) + ", $1::int4)", {id});
        }
    } unlock{l, id, locked};
    const bool ownSnapshot = !l.inSnapshot;
    if (ownSnapshot && (s = beginSnapshot(l, error)) != statusOk) return s;
    Image image;
    FileSums sums;
    EmbeddedBuild build;
    // The file as the snapshot sees it (it may have been replaced since the look-up).
    s = findServerFile(l, name, file, error);
    // A different id inside the snapshot means the name now stands for another file than the one
    // locked.
    if (s == statusOk && (!file.found || std::to_string(file.id) != id)) {
        error = name + ": replaced on the server while it was being copied";
        s = statusFileLocked;
    }
    if (s == statusOk) {
        image.specification = file.specification;
        s = parseImage(image);
    }
    if (s == statusOk) {
        // The number last drawn, read by the function the pg_sequences view
        // reads it with: it asks USAGE (what a workstation has, to draw
        // numbers) or SELECT, where reading the sequence itself asks SELECT.
        // NULL: nothing drawn since the sequence was made or set back to its
        // start, which is 1 for every sequence of ours.
        Answer a = run(l, "SELECT coalesce(pg_sequence_last_value('" + sequenceOf(file.id) + "'::regclass), 0)::int8");
        if (!a.ok() || a.rows() != 1) s = serverFailure(l, a, error);
        else image.lastDrawn = a.int8(0, 0);
    }
    // The sums come from the same snapshot as the rows, so the check in finish compares like with
    // like.
    if (s == statusOk) s = serverSums(l, file.id, image.keys, sums, error);
    if (s == statusOk) s = build.start(os::mapPath(path), image, error);
    if (s == statusOk) {
        FullRow row;
        row.norms.resize(image.keys);
        row.seqs.resize(image.keys);
        // build.put's status goes back to copyOut, which stops handing rows on after a failure.
        int16_t put = statusOk;
        s = copyOut(
            l, "SELECT " + rowColumns(image.keys) + " FROM " + tableOf(file.id) + " ORDER BY pos",
            [&](const std::vector<std::string_view>& f) {
                // Rows must have 2 + 2 × keys fields with every position and sequence 8 bytes
                // long, or be would misread them.
                if (!rowShaped(f, 2 + 2 * image.keys, error) || !eightBytes(f[0], error)) return int16_t{statusIoError};
                for (std::size_t k = 0; k < image.keys; ++k)
                    if (!eightBytes(f[3 + 2 * k], error)) return int16_t{statusIoError};
                row.pos = static_cast<int64_t>(be(f[0].data(), 8));
                row.data.assign(f[1]);
                for (std::size_t k = 0; k < image.keys; ++k) {
                    row.norms[k].assign(f[2 + 2 * k]);
                    row.seqs[k] = static_cast<int64_t>(be(f[3 + 2 * k].data(), 8));
                }
                put = build.put(row, error);
                return put;
            },
            error);
    }
    // The server is no longer needed: the rest works on the local part.
    if (ownSnapshot) endSnapshot(l);
    if (s == statusOk) s = build.finish(image, sums, report.sums, error);
    if (s == statusOk) s = placeEmbedded(build, path, image.specification, sums, existing, report);
    return s;
}

// Restores a copy made by backupDataFile or any data file. With no file at target, a new one is
// built from the copy's rows and placed. Otherwise the target, held exclusively, must have the
// same specification, and its pages are overwritten with the copy's by replaceEmbedded.
int16_t restoreEmbedded(const std::string& source, const std::string& target, CopyReport& report) {
    EmbeddedSource copy;
    int16_t s = copy.open(source, false, report.message);
    if (s != statusOk) return s;
    const std::string path = os::mapPath(target);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Nothing to replace: the copy built anew under the name.
        EmbeddedBuild build;
        s = build.start(path, copy.image, report.message);
        if (s == statusOk) s = copy.rows([&](const FullRow& row) { return build.put(row, report.message); }, report.message);
        if (s == statusOk) s = build.finish(copy.image, copy.sums, report.sums, report.message);
        if (s == statusOk) s = placeEmbedded(build, target, copy.image.specification, copy.sums, ExistingTarget::replace, report);
        return s;
    }
    // Ends the copy's read transaction; the copy stays held open through the record manager.
    sqlite3_exec(copy.d.db, "COMMIT", nullptr, nullptr, nullptr);
    EmbeddedSource there;
    s = there.open(target, true, report.message);
    if (s != statusOk) return s;
    if (!sameSpecification(there.image.specification, copy.image.specification)) {
        report.message = target + ": the copy has other keys or another record length; left as it is";
        return statusFileExists;
    }
    sqlite3_exec(there.d.db, "COMMIT", nullptr, nullptr, nullptr);
    return replaceEmbedded(copy.path, path, copy.sums, report.sums, report.message);
}

// sums is set even when the open fails, to whatever it had gathered, so only the status says
// whether it can be used.
int16_t embeddedSums(const std::string& path, FileSums& sums, std::string& error) {
    EmbeddedSource source;
    const int16_t s = source.open(path, false, error);
    sums = source.sums;
    return s;
}

}  // namespace recman
