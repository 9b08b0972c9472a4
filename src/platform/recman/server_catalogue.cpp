// The catalogue's names and the SQL that makes it (server_catalogue.h).
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/os.h"
#include "platform/recman/server_catalogue.h"
#include "platform/term/code_page.h"

namespace recman {

namespace {

// "\\" as "/", one "/" between folders, lower case (accented letters of code
// page 850 too, as on disk), then in UTF-8, the catalogue's encoding.
std::string foldName(const std::string& given) {
    std::string n;
    for (char ch : os::lowerCaseCp850(given)) {
        if (ch == '\\') ch = '/';
        if (ch == '/' && !n.empty() && n.back() == '/') continue;
        n += ch;
    }
    return term::cp850ToUtf8(n);
}

// A folded path with "." and ".." resolved by their text; a relative path that
// climbs above its start keeps its leading "..".
std::string resolveDots(const std::string& folded) {
    const bool full = !folded.empty() && folded[0] == '/';
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= folded.size()) {
        std::size_t end = folded.find('/', at);
        if (end == std::string::npos) end = folded.size();
        const std::string part = folded.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && !parts.empty() && parts.back() != "..") parts.pop_back();
        else if (part != ".." || !full) parts.push_back(part);
    }
    std::string out = full ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

}  // namespace

const char* const catalogueReadySql =
    "SELECT to_regclass('zel_files') IS NOT NULL AND to_regprocedure('zel_create_file(text, bytea)') IS NOT NULL";

// zel_create_file checks what a workstation could otherwise put in the
// catalogue: a name that is a folded path (no "." or ".." part, no "\", no
// capital letter; a full path only where tools ran without a root) and a specification whose
// declared keys and segments the block holds. It runs as its owner: the
// tables it makes are the owner's, with the rights the owner's default
// privileges give. search_path is fixed so that no object of the caller's
// stands in for the catalogue or a function it calls.
const char* const catalogueSchemaSql =
    "CREATE TABLE IF NOT EXISTS zel_files(id serial PRIMARY KEY, name text NOT NULL UNIQUE,"
    " format integer NOT NULL, specification bytea NOT NULL);"
    " CREATE OR REPLACE FUNCTION zel_changed() RETURNS trigger LANGUAGE plpgsql AS $f$"
    " BEGIN"
    "  PERFORM pg_notify('zel_' || TG_ARGV[0], '');"
    "  RETURN NULL;"
    " END $f$;"
    " CREATE OR REPLACE FUNCTION zel_create_file(file_name text, spec bytea) RETURNS integer"
    " LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$"
    " DECLARE"
    "  keys integer; segments integer := 0; at integer := 16; new_id integer; columns text := ''; k integer;"
    " BEGIN"
    "  IF file_name IS NULL OR file_name = '' OR right(file_name, 1) = '/'"
    "     OR strpos(file_name, '\\') > 0 OR strpos(file_name, '//') > 0 OR file_name ~ '[A-Z[:cntrl:]]'"
    "     OR file_name ~ '(^|/)\\.\\.?(/|$)' THEN"
    "   RAISE EXCEPTION 'not a data file name under the root: %', file_name USING ERRCODE = '22023';"
    "  END IF;"
    "  IF spec IS NULL OR length(spec) < 16 THEN"
    "   RAISE EXCEPTION 'file specification too short' USING ERRCODE = '22023';"
    "  END IF;"
    "  keys := get_byte(spec, 4) + 256 * get_byte(spec, 5);"
    "  IF keys < 1 OR keys > 119 OR get_byte(spec, 0) + 256 * get_byte(spec, 1) = 0 THEN"
    "   RAISE EXCEPTION 'bad file specification' USING ERRCODE = '22023';"
    "  END IF;"
    "  FOR k IN 0 .. keys - 1 LOOP"
    "   LOOP"
    "    IF length(spec) < at + 16 OR segments >= 255 THEN"
    "     RAISE EXCEPTION 'file specification cut off' USING ERRCODE = '22023';"
    "    END IF;"
    "    segments := segments + 1;"
    "    at := at + 16;"
    "    EXIT WHEN get_byte(spec, at - 12) & 16 = 0;"
    "   END LOOP;"
    "   columns := columns || format(', k%s bytea NOT NULL, s%s bigint NOT NULL', k, k);"
    "  END LOOP;"
    "  INSERT INTO zel_files(name, format, specification) VALUES (file_name, 1, spec) RETURNING zel_files.id INTO new_id;"
    "  EXECUTE format('CREATE SEQUENCE zel_s%s MAXVALUE 2147483647', new_id);"
    "  EXECUTE format('CREATE TABLE zel_r%s(pos bigint PRIMARY KEY, data bytea NOT NULL%s)', new_id, columns);"
    "  FOR k IN 0 .. keys - 1 LOOP"
    "   EXECUTE format('CREATE UNIQUE INDEX zel_r%s_key%s ON zel_r%s(k%s, s%s)', new_id, k, new_id, k, k);"
    "  END LOOP;"
    "  EXECUTE format('CREATE TRIGGER zel_changed AFTER INSERT OR UPDATE OR DELETE ON zel_r%s"
    " FOR EACH STATEMENT EXECUTE FUNCTION zel_changed(%L)', new_id, new_id::text);"
    "  RETURN new_id;"
    " END $f$;"
    " REVOKE ALL ON FUNCTION zel_create_file(text, bytea) FROM PUBLIC;"
    // Rights on the catalogue that default privileges gave (or an older
    // README's grants): all but reading go.
    " DO $d$ DECLARE g oid; BEGIN"
    "  FOR g IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a"
    "   WHERE c.oid = 'zel_files'::regclass AND a.grantee <> c.relowner AND a.privilege_type <> 'SELECT' LOOP"
    "   EXECUTE format('REVOKE INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER ON zel_files FROM %s',"
    "    CASE WHEN g = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(g)) END);"
    "  END LOOP;"
    " END $d$";

std::string catalogueRoot(const std::string& rootDir) {
    if (rootDir.empty()) return {};
    // A root given from the current folder is the same folder for every name.
    std::error_code ec;
    std::string root = resolveDots(foldName(std::filesystem::absolute(rootDir, ec).string()));
    if (root.back() != '/') root += '/';
    return root;
}

bool catalogueName(const std::string& root, const std::string& given, std::string& name) {
    const std::string folded = foldName(given);
    std::string rest = folded;
    if (!folded.empty() && folded[0] == '/') {
        if (root.empty()) {
            name = resolveDots(folded);
            return true;
        }
        // A full path may reach the root through "..".
        const std::string whole = folded.compare(0, root.size(), root) == 0 ? folded : resolveDots(folded);
        if (whole.compare(0, root.size(), root) != 0) return false;
        rest = whole.substr(root.size());
    }
    name = resolveDots(rest);
    return !name.empty() && name != ".." && name.compare(0, 3, "../") != 0;
}

}  // namespace recman
