// zelutil migrate: copies the data files of an installation between the
// embedded store and a database server; zelutil views: the read-only SQL views
// of the suite's files in a database.
#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/record_layouts.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/server_connection.h"
#include "platform/term/code_page.h"
#include "session/session_settings.h"
#include "tools/zelutil/commands.h"

namespace {

namespace fs = std::filesystem;

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

const char* migrateHelp =
    "usage: zelutil migrate ROOT --to-server [DSN]\n"
    "       zelutil migrate ROOT --from-server [DSN]\n"
    "Copies every data file of the installation in ROOT between the embedded store\n"
    "(the files under ROOT) and the database of the libpq connection string DSN\n"
    "(\"host=... dbname=...\" or \"postgresql://...\"; passwords from ~/.pgpass or\n"
    "PGPASSWORD). Without DSN the string is read from the file of --dsn-file FILE,\n"
    "else from ZELDB: an argument is seen by every user in the list of processes,\n"
    "so one that holds a password is warned about. One file at a time, all or\n"
    "nothing per file: a file that already\n"
    "exists where it goes is left alone and reported; the copy's record count and a\n"
    "checksum of its records in key order must match the source's, or the copy is\n"
    "taken back. The source is never changed. --to-server also makes the read-only\n"
    "views of the suite's files (zelutil views).\n";

const char* viewsHelp =
    "usage: zelutil views [DSN | --dsn-file FILE]\n"
    "(without either, the connection string of ZELDB)\n"
    "Makes (or remakes) read-only views of the suite's data files of the installation\n"
    "in the database of DSN: owners, properties, units, receipts, with codes and amounts as\n"
    "numbers, dates as dates and texts in UTF-8, for any SQL tool.\n";

// One data file through the record manager.
struct Data {
    uint8_t block[128] = {};
    bool open = false;
    ~Data() { close(); }
    int16_t openFile(const std::string& path, int8_t mode) {
        std::string key = path;
        key.push_back('\0');
        uint8_t owner[1] = {0};
        uint32_t length = 0;
        const int16_t s = btrcall(recman::opOpen, block, owner, &length, key.data(),
                                  static_cast<uint8_t>(path.size()), mode);
        open = s == 0;
        return s;
    }
    void close() {
        if (!open) return;
        uint32_t length = 0;
        btrcall(recman::opClose, block, nullptr, &length, nullptr, 0, 0);
        open = false;
    }
    int16_t stat(std::string& spec) {
        std::vector<uint8_t> buffer(1536, ' ');
        uint8_t key[256] = {};
        uint32_t length = static_cast<uint32_t>(buffer.size());
        const int16_t s = btrcall(recman::opStat, block, buffer.data(), &length, key, 255, 0);
        if (s == 0) spec.assign(reinterpret_cast<const char*>(buffer.data()), length);
        return s;
    }
};

// FNV-1a over each record's length and bytes.
struct Checksum {
    uint64_t value = 1469598103934665603ull;
    void add(const uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
    void record(const std::string& r) {
        const uint32_t n = static_cast<uint32_t>(r.size());
        add(reinterpret_cast<const uint8_t*>(&n), 4);
        add(reinterpret_cast<const uint8_t*>(r.data()), r.size());
    }
};

// Every record along key 0, in key order.
int16_t readAll(const std::string& path, std::string& spec, std::vector<std::string>* records, long long& count,
                Checksum& sum) {
    Data d;
    int16_t s = d.openFile(path, 0);
    if (s != 0) return s;
    s = d.stat(spec);
    if (s != 0) return s;
    std::vector<uint8_t> buffer(1u << 20);
    uint8_t key[256] = {};
    count = 0;
    uint16_t op = recman::opGetFirst;
    for (;;) {
        uint32_t length = static_cast<uint32_t>(buffer.size());
        s = btrcall(op, d.block, buffer.data(), &length, key, 255, 0);
        if (s == recman::statusEndOfFile) return 0;
        if (s != 0) return s;
        std::string r(reinterpret_cast<const char*>(buffer.data()), length);
        sum.record(r);
        if (records) records->push_back(std::move(r));
        ++count;
        op = recman::opGetNext;
    }
}

std::string describe(int16_t status) {
    std::string s = "status " + std::to_string(status);
    const std::string why = recman::storeFailure();
    if (!why.empty() && status != recman::statusFileNotFound && status != recman::statusFileExists) s += " (" + why + ")";
    return s;
}

// Copies one file from the store in use (source) to the other (target).
bool copyFile(const std::string& path, const std::string& sourceConnection, const std::string& targetConnection) {
    recman::useStore(sourceConnection);
    std::string spec;
    std::vector<std::string> records;
    long long count = 0;
    Checksum sum;
    int16_t s = readAll(path, spec, &records, count, sum);
    if (s != 0) {
        std::fprintf(stderr, "%s: cannot be read (%s)\n", path.c_str(), describe(s).c_str());
        return false;
    }
    recman::useStore(targetConnection);
    s = createDataFile(path, spec);
    if (s == recman::statusFileExists) {
        std::fprintf(stderr, "%s: already there, left as it is\n", path.c_str());
        return false;
    }
    if (s != 0) {
        std::fprintf(stderr, "%s: cannot be created (%s)\n", path.c_str(), describe(s).c_str());
        return false;
    }
    std::size_t failed = 0;
    s = insertRecords(path, records, &failed);
    records.clear();
    records.shrink_to_fit();
    std::string copySpec;
    long long copyCount = 0;
    Checksum copySum;
    if (s == 0) s = readAll(path, copySpec, nullptr, copyCount, copySum);
    const bool same = s == 0 && copyCount == count && copySum.value == sum.value;
    if (!same) {
        recman::removeDataFile(path);
        if (s != 0)
            std::fprintf(stderr, "%s: copy failed at record %zu (%s); nothing copied\n", path.c_str(), failed + 1,
                         describe(s).c_str());
        else
            std::fprintf(stderr, "%s: the copy does not match (%lld records, checksum %016llx; source %lld, %016llx);"
                                 " nothing copied\n",
                         path.c_str(), copyCount, static_cast<unsigned long long>(copySum.value), count,
                         static_cast<unsigned long long>(sum.value));
        return false;
    }
    std::printf("%s: %lld records, checksum %016llx\n", path.c_str(), count, static_cast<unsigned long long>(sum.value));
    return true;
}

bool isEmbeddedDataFile(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".dat") return false;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    char head[16] = {};
    const bool sqlite = std::fread(head, 1, 16, f) == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
    std::fclose(f);
    return sqlite;
}

std::string quoteLiteral(PGconn* c, const std::string& s) {
    char* q = PQescapeLiteral(c, s.data(), s.size());
    std::string out = q ? q : "''";
    PQfreemem(q);
    return out;
}

// A connection string and where it came from (for messages).
struct Dsn {
    std::string text, source;
};

// The server's notices, as the store's own.
void printNotice(void*, const char* message) {
    std::string m = message;
    while (!m.empty() && m.back() == '\n') m.pop_back();
    recman::tellStoreNotice("database server: " + m);
}

// The connection string of DSN, or of --dsn-file FILE, or of ZELDB; the
// options taken out of args. False (after a message) when there is none.
bool takeDsn(std::vector<std::string>& args, std::size_t positionals, Dsn& dsn) {
    const std::string& program = recman::recordManager.applicationName;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--dsn-file") continue;
        if (i + 1 >= args.size()) return false;
        dsn.source = args[i + 1];
        if (!os::readWholeFile(dsn.source, dsn.text)) {
            std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), dsn.source.c_str(), std::strerror(errno));
            return false;
        }
        while (!dsn.text.empty() && (dsn.text.back() == '\n' || dsn.text.back() == '\r')) dsn.text.pop_back();
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        return args.size() == positionals;
    }
    if (args.size() == positionals + 1) {
        dsn.text = args.back();
        dsn.source = "the argument";
        args.pop_back();
        if (recman::holdsPassword(dsn.text))
            std::fprintf(stderr,
                         "%s: warning: the connection string of the argument holds a password, which every user"
                         " of this machine can see in the list of processes; keep it in ~/.pgpass, PGPASSWORD,"
                         " ZELDB or a file named by --dsn-file\n",
                         program.c_str());
        return !dsn.text.empty();
    }
    if (args.size() != positionals) return false;
    dsn.text = os::getEnv("ZELDB");
    dsn.source = "ZELDB";
    return !dsn.text.empty();
}

PGconn* connect(const Dsn& dsn) {
    const std::string& program = recman::recordManager.applicationName;
    const recman::ServerConnection settings = recman::readServerConnection(dsn.text, program);
    if (!settings.readable) {
        std::fprintf(stderr, "%s: the connection string in %s cannot be read%s\n", program.c_str(),
                     dsn.source.c_str(), settings.fault.empty() ? "" : (": " + settings.fault).c_str());
        return nullptr;
    }
    if (!settings.password.empty() || !os::getEnv("PGPASSWORD").empty()) recman::keepOutOfCoreDumps();
    std::vector<const char*> keywords, values;
    for (std::size_t i = 0; i < settings.keywords.size(); ++i) {
        keywords.push_back(settings.keywords[i].c_str());
        values.push_back(settings.values[i].c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* c = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (PQstatus(c) != CONNECTION_OK) {
        std::string e = PQerrorMessage(c);
        if (!e.empty() && e.back() == '\n') e.pop_back();
        e = recman::withoutSecret(recman::withoutSecret(e, settings.password), os::getEnv("PGPASSWORD"));
        std::fprintf(stderr, "cannot connect to the database server (host %s, database %s): %s\n",
                     PQhost(c) ? PQhost(c) : "?", PQdb(c) ? PQdb(c) : "?", e.c_str());
        PQfinish(c);
        return nullptr;
    }
    PQsetNoticeProcessor(c, printNotice, nullptr);
    return c;
}

bool exec(PGconn* c, const std::string& sql, std::vector<std::string>* column = nullptr) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "database server: %s", PQresultErrorMessage(r));
    if (ok && column)
        for (int i = 0; i < PQntuples(r); ++i) column->push_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return ok;
}

// The decoding functions the views use, then one view per suite file present.
bool makeViews(PGconn* c) {
    // Bytes 128..255 of code page 850 as UTF-8 characters, in order.
    std::string upper;
    // and the same bytes read as Latin-1.
    std::string latinUpper;
    for (int b = 128; b < 256; ++b) {
        upper += term::cp850ToUtf8(std::string(1, static_cast<char>(b)));
        latinUpper += static_cast<char>(0xC0 | (b >> 6));
        latinUpper += static_cast<char>(0x80 | (b & 0x3F));
    }
    const std::string functions =
        // Plain expressions, so that the planner puts them inline: a call per
        // field and row would cost more than the reading. Compact numbers: two
        // digits a byte (128 + the pair); the fields are 1, 2 or 4 bytes.
        "CREATE OR REPLACE FUNCTION zel_compact(b bytea) RETURNS bigint IMMUTABLE PARALLEL SAFE LANGUAGE sql AS $$"
        " SELECT CASE length(b)"
        " WHEN 1 THEN get_byte(b, 0) - 128"
        " WHEN 2 THEN (get_byte(b, 0) - 128) * 100 + get_byte(b, 1) - 128"
        " WHEN 4 THEN (((get_byte(b, 0) - 128) * 100 + get_byte(b, 1) - 128) * 100 + get_byte(b, 2) - 128)::bigint"
        " * 100 + get_byte(b, 3) - 128 END $$;"
        // Packed dates; four bytes of 128 (or anything that is not a date) give no date.
        "CREATE OR REPLACE FUNCTION zel_date(b bytea) RETURNS date IMMUTABLE PARALLEL SAFE LANGUAGE sql AS $$"
        " SELECT CASE WHEN zel_compact(b) / 10000 BETWEEN 1 AND 9999 AND zel_compact(b) / 100 % 100 BETWEEN 1 AND 12"
        " AND zel_compact(b) % 100 BETWEEN 1 AND 31"
        " AND zel_compact(b) % 100 <= extract(day FROM make_date((zel_compact(b) / 10000)::int,"
        " (zel_compact(b) / 100 % 100)::int, 1) + interval '1 month - 1 day')"
        " THEN make_date((zel_compact(b) / 10000)::int, (zel_compact(b) / 100 % 100)::int,"
        " (zel_compact(b) % 100)::int) END $$;"
        // 32-bit little-endian signed hundredths.
        "CREATE OR REPLACE FUNCTION zel_amount(b bytea) RETURNS numeric IMMUTABLE PARALLEL SAFE LANGUAGE sql AS $$"
        " SELECT ((get_byte(b, 0) | (get_byte(b, 1) << 8) | (get_byte(b, 2) << 16) | (get_byte(b, 3) << 24))"
        "::numeric(14, 2) / 100)::numeric(14, 2) $$;"
        // Code page 850 to UTF-8: the bytes read as Latin-1, then the upper half
        // translated; a text with zero bytes (which text cannot hold) byte by byte.
        "CREATE OR REPLACE FUNCTION zel_text(b bytea) RETURNS text IMMUTABLE PARALLEL SAFE LANGUAGE plpgsql AS $$"
        " DECLARE t text := ''; BEGIN"
        " IF position('\\x00'::bytea IN b) = 0 THEN"
        "  RETURN rtrim(translate(convert_from(b, 'LATIN1'), " + quoteLiteral(c, latinUpper) + ", " +
        quoteLiteral(c, upper) + "));"
        " END IF;"
        " FOR i IN 0 .. length(b) - 1 LOOP"
        "  t := t || CASE WHEN get_byte(b, i) = 0 THEN ' ' WHEN get_byte(b, i) < 128 THEN chr(get_byte(b, i))"
        "   ELSE substr(" + quoteLiteral(c, upper) + ", get_byte(b, i) - 127, 1) END;"
        " END LOOP;"
        " RETURN rtrim(t); END $$;";
    if (!exec(c, functions)) return false;
    struct View {
        int16_t file;
        const char* name;
        const char* columns;
    };
    // Offsets from runtime/ddf/README.md; substring counts from 1.
    const View views[] = {
        {ownersFile, "owners",
         "zel_compact(substring(data, 1, 2)) AS owner_code, zel_text(substring(data, 3, 30)) AS owner_name"},
        {propertiesFile, "properties",
         "zel_compact(substring(data, 1, 2)) AS property_code, zel_compact(substring(data, 7, 2)) AS owner_code,"
         " zel_text(substring(data, 9, 30)) AS property_name, zel_text(substring(data, 142, 1)) AS ownership_mark"},
        {unitsFile, "units",
         "zel_compact(substring(data, 1, 2)) AS property_code, zel_compact(substring(data, 3, 2)) AS unit_code,"
         " zel_text(substring(data, 9, 30)) AS holder_name, zel_text(substring(data, 39, 10)) AS designation"},
        {receiptsFile, "receipts",
         "zel_compact(substring(data, 1, 2)) AS property_code, zel_compact(substring(data, 3, 2)) AS unit_code,"
         " zel_date(substring(data, 5, 4)) AS issue_date, zel_compact(substring(data, 9, 1)) AS receipt_number,"
         " zel_date(substring(data, 10, 4)) AS collection_date, zel_amount(substring(data, 14, 4)) AS amount,"
         " zel_text(substring(data, 18, 1)) AS collection_state, zel_text(substring(data, 39, 1)) AS kind"},
    };
    for (const View& v : views) {
        std::string base = suiteFileBaseName(v.file);
        for (char& ch : base) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::vector<std::string> ids;
        if (!exec(c, "SELECT id FROM zel_files WHERE name = " + quoteLiteral(c, "dades/" + base + ".dat"), &ids))
            return false;
        if (ids.empty()) continue;
        // A subquery in FROM keeps the view from being written through.
        if (!exec(c, std::string("DROP VIEW IF EXISTS ") + v.name + "; CREATE VIEW " + v.name + " AS SELECT " +
                         v.columns + " FROM (SELECT data FROM zel_r" + ids[0] + ") AS r"))
            return false;
        std::printf("view %s\n", v.name);
    }
    return true;
}

int usage(const char* text, bool asked) {
    std::fputs(text, asked ? stdout : stderr);
    return asked ? exitOk : exitUsage;
}

bool wantsHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
    return false;
}

}  // namespace

int zelutilViews(int argc, char** argv) {
    if (wantsHelp(argc, argv)) return usage(viewsHelp, true);
    std::vector<std::string> args(argv, argv + argc);
    Dsn dsn;
    if (!takeDsn(args, 0, dsn)) return usage(viewsHelp, false);
    PGconn* c = connect(dsn);
    if (!c) return exitFailure;
    const bool ok = makeViews(c);
    PQfinish(c);
    return ok ? exitOk : exitFailure;
}

int zelutilMigrate(int argc, char** argv) {
    if (wantsHelp(argc, argv)) return usage(migrateHelp, true);
    std::vector<std::string> args(argv, argv + argc);
    Dsn server;
    if (!takeDsn(args, 2, server) || (args[1] != "--to-server" && args[1] != "--from-server"))
        return usage(migrateHelp, false);
    std::string root = args[0];
    if (root.empty()) return usage(migrateHelp, false);
    if (root.back() != '/') root += '/';
    const bool toServer = args[1] == "--to-server";
    const std::string& dsn = server.text;
    // The data layer hands this root to the record manager: names on the
    // server are relative to it.
    sessionSettings.rootDir = root;
    recman::setRootFolder(root);

    std::vector<std::string> files;
    if (toServer) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && isEmbeddedDataFile(it->path())) files.push_back(it->path().string());
        if (ec) {
            std::fprintf(stderr, "zelutil migrate: %s: %s\n", root.c_str(), ec.message().c_str());
            return exitFailure;
        }
    } else {
        PGconn* c = connect(server);
        if (!c) return exitFailure;
        std::vector<std::string> names;
        // Names relative to the root belong to the installation; a full path does not.
        const bool ok = exec(c, "SELECT name FROM zel_files WHERE name NOT LIKE '/%' ORDER BY name", &names);
        PQfinish(c);
        if (!ok) return exitFailure;
        for (const std::string& n : names) {
            const fs::path local = fs::path(root) / n;
            // A folder that exists in another letter case is the same folder.
            if (!os::isDirectory(local.parent_path().string())) os::makeDirectories(local.parent_path().string());
            files.push_back(local.string());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) std::printf("no data files to copy\n");
    int copied = 0, failed = 0;
    for (const std::string& f : files) {
        if (copyFile(f, toServer ? "" : dsn, toServer ? dsn : "")) ++copied;
        else ++failed;
    }
    recman::useConfiguredStore();
    if (toServer && copied > 0) {
        if (PGconn* c = connect(server)) {
            if (!makeViews(c)) ++failed;
            PQfinish(c);
        }
    }
    std::printf("%d copied, %d not copied\n", copied, failed);
    return failed == 0 ? exitOk : exitFailure;
}
