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
#include "platform/recman/file_copy.h"
#include "platform/recman/server_connection.h"
#include "platform/term/code_page.h"
#include "session/session_settings.h"
#include "tools/zelutil/command_line.h"
#include "tools/zelutil/commands.h"
#include "tools/zelutil/installation_root.h"

namespace {

namespace fs = std::filesystem;

// Exit statuses: 0 when every file went through, 1 otherwise.
constexpr int exitOk = 0;
constexpr int exitFailure = 1;

const char* migrateHelp =
    "usage: zelutil migrate ROOT --to-server [DSN]\n"
    "       zelutil migrate ROOT --from-server [DSN]\n"
    "Copies every data file of the installation in ROOT between the embedded store\n"
    "(the files under ROOT) and the database of the libpq connection string DSN\n"
    "(\"host=... dbname=...\" or \"postgresql://...\"; passwords from ~/.pgpass or\n"
    "PGPASSWORD). Without DSN the string is read from the file of --dsn-file FILE,\n"
    "else from ZELDB: an argument is seen by every user in the list of processes,\n"
    "so one that holds a password is warned about. One file at a time, each as\n"
    "one act: the source is held so that\n"
    "no program can open it meanwhile (a file in use is refused, status 85), and\n"
    "the target is made and filled in one transaction, so a copy that fails or is\n"
    "killed leaves nothing behind. Record positions and the order of equal keys\n"
    "are kept; for every key, the record count and a checksum of the records in\n"
    "that key's order must match the source's before the copy is committed. A\n"
    "file already there with the same records counts as done; one without records\n"
    "is filled; one with other records is left alone and reported. Run it again\n"
    "after any failure to finish the job. The source is never changed.\n"
    "--to-server also makes the read-only views of the suite's files (zelutil views).\n";

const char* viewsHelp =
    "usage: zelutil views [DSN | --dsn-file FILE]\n"
    "(without either, the connection string of ZELDB)\n"
    "Makes (or remakes) read-only views of the suite's data files of the installation\n"
    "in the database of DSN: owners, properties, units, receipts, with codes and amounts as\n"
    "numbers, dates as dates and texts in UTF-8, for any SQL tool.\n";

// "N records; key 0 checksum X, key 1 ..." for the report of a copy.
std::string describeSums(const recman::FileSums& sums) {
    // The record count comes from key 0, or is 0 when there are no keys; each key adds its
    // checksum as 16 hex digits, e.g. " key 1 00000000000000ff".
    char text[64];
    std::string out = std::to_string(sums.empty() ? 0 : sums[0].records) + " records; checksums";
    for (std::size_t k = 0; k < sums.size(); ++k) {
        std::snprintf(text, sizeof text, " key %zu %016llx", k, static_cast<unsigned long long>(sums[k].sum));
        out += text;
    }
    return out;
}

// The outcome of one file, tallied into the three totals printed at the end.
enum class FileResult { copied, alreadyThere, failed };

// One file, reported on stdout when done, on stderr when not.
FileResult reportCopy(const std::string& file, int16_t status, const recman::CopyReport& report) {
    // A nonzero status is a failure, reported on stderr with the store's message; otherwise the
    // sums go to stdout.
    if (status != 0) {
        std::fprintf(stderr, "%s: not copied (status %d): %s\n", file.c_str(), status, report.message.c_str());
        return FileResult::failed;
    }
    std::printf("%s: %s, %s\n", file.c_str(), report.alreadyThere ? "already there with the same records" : "copied",
                describeSums(report.sums).c_str());
    return report.alreadyThere ? FileResult::alreadyThere : FileResult::copied;
}

// Quotes s as an SQL string literal for this connection; if escaping fails, '' is used instead.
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
    // positionals is the count of plain arguments the command expects (2 for migrate, 0 for
    // views). --dsn-file takes precedence over a DSN argument, and ZELDB is used only when neither
    // is given. For migrate, "ROOT --to-server host=db" leaves 3 arguments, so the last is the
    // DSN; "ROOT --to-server" falls back to ZELDB. On false, the callers print usage.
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
        // After the option and its file name are removed, exactly the expected positionals must
        // remain.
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

// Returns an open connection with the notice processor set, or nullptr after printing why. The
// password and PGPASSWORD are cut from the server's message before it is shown, and a connection
// that failed is finished here.
PGconn* connect(const Dsn& dsn) {
    std::string password, error;
    PGconn* c = recman::connectServerSession(dsn.text, dsn.source, password, error);
    if (c == nullptr) {
        std::fprintf(stderr, "%s: %s\n", recman::recordManager.applicationName.c_str(), error.c_str());
        return nullptr;
    }
    if (PQstatus(c) != CONNECTION_OK) {
        std::string e = PQerrorMessage(c);
        if (!e.empty() && e.back() == '\n') e.pop_back();
        e = recman::withoutSecret(recman::withoutSecret(e, password), os::getEnv("PGPASSWORD"));
        std::fprintf(stderr, "%s: cannot connect to the database server (host %s, database %s): %s\n",
                     recman::recordManager.applicationName.c_str(), PQhost(c) ? PQhost(c) : "?",
                     PQdb(c) ? PQdb(c) : "?", e.c_str());
        PQfinish(c);
        return nullptr;
    }
    PQsetNoticeProcessor(c, printNotice, nullptr);
    return c;
}

// Both statement and query results count as success. With column, the first field of every row is
// appended to it. A string of several statements is sent in one PQexec, and its final result
// decides success.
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
    // upper holds the UTF-8 text of code page 850 bytes 128 to 255. latinUpper holds the same byte
    // values as Latin-1 code points in UTF-8: byte 0x82 becomes C2 82. Both are in byte order, so
    // translate() maps the i-th character of one to the i-th of the other.
    for (int b = 128; b < 256; ++b) {
        upper += term::cp850ToUtf8(std::string(1, static_cast<char>(b)));
        latinUpper += static_cast<char>(0xC0 | (b >> 6));
        latinUpper += static_cast<char>(0x80 | (b & 0x3F));
    }
    // zel_compact reads two decimal digits per byte, each stored as 128 plus the pair: bytes 0x81
    // 0x8C give 1 * 100 + 12 = 112. zel_date reads a 4-byte compact as year, month and day and
    // yields a date only when the day fits within that month. zel_amount turns little-endian bytes
    // 10 27 00 00 into 10000, which is 100.00. In zel_text, a byte 128 or above is found at
    // position byte - 127 of upper, and a zero byte shows as a space.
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
    // The functions are created before any view, because the views call them.
    if (!exec(c, functions)) return false;
    // A suite file, the name of its view, and the column expressions over its raw record bytes.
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
    // Each suite file is looked up in zel_files by its lowercased base name as "dades/<base>.dat".
    // A file absent from the database gets no view, and the first id found names the table, e.g.
    // id 7 reads zel_r7.
    for (const View& v : views) {
        std::string base = suiteFileBaseName(v.file);
        for (char& ch : base) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::vector<std::string> ids;
        if (!exec(c, "SELECT id FROM zel_files WHERE name = " + quoteLiteral(c, "dades/" + base + ".dat"), &ids))
            return false;
        if (ids.empty()) continue;
        // A subquery in FROM keeps the view from being written through.
        // Replaced in place, so the rights given on it stay.
        if (!exec(c, std::string("CREATE OR REPLACE VIEW ") + v.name + " AS SELECT " +
                         v.columns + " FROM (SELECT data FROM zel_r" + ids[0] + ") AS r"))
            return false;
        // Each view made is listed on stdout.
        std::printf("view %s\n", v.name);
    }
    return true;
}

}  // namespace

// Takes only the connection string (argument, --dsn-file or ZELDB); exits with 1 when the server
// cannot be reached or any view fails.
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

// Expects ROOT and a direction; the DSN is optional and comes from takeDsn.
int zelutilMigrate(int argc, char** argv) {
    if (wantsHelp(argc, argv)) return usage(migrateHelp, true);
    std::vector<std::string> args(argv, argv + argc);
    Dsn server;
    if (!takeDsn(args, 2, server) || (args[1] != "--to-server" && args[1] != "--from-server"))
        return usage(migrateHelp, false);
    std::error_code ec;
    // An empty ROOT is refused before resolving, so that root is never empty when its last
    // character is checked.
    if (args[0].empty()) return usage(migrateHelp, false);
    std::string root = fs::absolute(args[0], ec).lexically_normal().string();
    if (root.back() != '/') root += '/';
    const bool toServer = args[1] == "--to-server";
    const std::string& dsn = server.text;
    // The data layer hands this root to the record manager: names on the
    // server are relative to it. The record manager itself stays on the
    // embedded store: it holds the files under ROOT.
    sessionSettings.rootDir = root;
    // The record manager is rooted at ROOT and kept on the embedded store, while the server is
    // reached through a separate link.
    recman::setRootFolder(root);
    recman::useStore("");
    std::string error;
    recman::ServerLinkPtr link = recman::connectServer(dsn, root, error, server.source);
    if (!link) {
        std::fprintf(stderr, "zelutil migrate: %s\n", error.c_str());
        return exitFailure;
    }

    // Every file ends in exactly one of the three totals.
    int copied = 0, already = 0, failed = 0;
    auto count = [&](FileResult r) {
        if (r == FileResult::copied) ++copied;
        else if (r == FileResult::alreadyThere) ++already;
        else ++failed;
    };
    // Every embedded data file below ROOT is gathered first. A walk error stops the command before
    // anything is copied, and sorting gives a stable order for the report.
    if (toServer) {
        std::vector<std::string> files;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && isEmbeddedDataFile(it->path().string())) files.push_back(it->path().string());
        if (ec) {
            std::fprintf(stderr, "zelutil migrate: %s: %s\n", root.c_str(), ec.message().c_str());
            return exitFailure;
        }
        std::sort(files.begin(), files.end());
        if (files.empty()) std::printf("no data files to copy\n");
        for (const std::string& f : files) {
            std::string name;
            recman::CopyReport report;
            int16_t status = recman::statusInvalidFileName;
            // A file whose server name cannot be formed fails with statusInvalidFileName and is
            // not copied.
            if (recman::serverNameOf(*link, f, name))
                status = recman::copyToServer(f, true, *link, name, recman::ExistingTarget::migrate, report);
            else
                report.message = "lies outside the installation's root folder " + root;
            count(reportCopy(f, status, report));
        }
    } else {
        // ids runs parallel to names and is used only to identify a stray catalogue row.
        std::vector<std::string> names;
        std::vector<int64_t> ids;
        if (recman::listServerFiles(*link, names, error, &ids) != 0) {
            std::fprintf(stderr, "zelutil migrate: %s\n", error.c_str());
            return exitFailure;
        }
        if (names.empty()) std::printf("no data files to copy\n");
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            // A name the catalogue holds from before names were checked may
            // lead out of the installation: it is not followed.
            const fs::path local = (fs::path(root) / n).lexically_normal();
            const fs::path inside = local.lexically_relative(root);
            recman::CopyReport report;
            int16_t status = recman::statusInvalidFileName;
            // Refused: an empty name, an absolute name, and one such as "../x.dat" that resolves
            // outside ROOT, where the relative path starts with "..".
            if (n.empty() || n[0] == '/' || inside.empty() || *inside.begin() == "..") {
                report.message = recman::strayCatalogueRow(n, ids[i], root);
            } else {
                // A folder that exists in another letter case is the same folder.
                if (!os::isDirectory(local.parent_path().string())) os::makeDirectories(local.parent_path().string());
                status = recman::copyFromServer(*link, n, true, local.string(), recman::ExistingTarget::migrate, report);
            }
            // A copied file is reported by its local path, a failed one by its name on the server.
            count(reportCopy(status == 0 ? local.string() : n, status, report));
        }
    }
    // The link is closed and the configured store restored before the views open their own
    // connection.
    link.reset();
    recman::useConfiguredStore();
    // Views are made only when some file is now on the server. Failing to make them counts as one
    // more failure.
    if (toServer && copied + already > 0) {
        if (PGconn* c = connect(server)) {
            if (!makeViews(c)) ++failed;
            PQfinish(c);
        }
    }
    std::printf("%d copied, %d already there, %d not copied\n", copied, already, failed);
    // Status 0 only when no file failed.
    return failed == 0 ? exitOk : exitFailure;
}
