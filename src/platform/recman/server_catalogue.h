// The server store's catalogue (pg_store.cpp describes its tables): the names
// data files have in it, and the SQL that makes it.
//
// The catalogue belongs to the role that made it (the administrator's). Other
// roles read it and nothing more: whoever could write it could rename a file,
// point a name at another file's records or rewrite its keys. A workstation that
// may create missing files from their dictionaries does so through
// zel_create_file(name, specification), which runs with its owner's rights, a
// fixed search_path, and checks both arguments; EXECUTE on it is granted by the
// administrator, to no one by default.
#pragma once

#include <string>

namespace recman {

// The root folder as names are compared with it: a full path, "/" between
// folders, lower case, ending in "/"; "/" for no root.
std::string catalogueRoot(const std::string& rootDir);

// The name a data file has in the catalogue: its path under root with "." and
// ".." resolved, "/" between folders, in lower case, never starting with "/"
// (zel_create_file refuses any other); a relative name is taken from the
// root. False when it lies outside the root.
bool catalogueName(const std::string& root, const std::string& given, std::string& name);

// Whether the catalogue and its functions are there, up to date as far as
// the caller can bring them up to date (one row, one boolean).
extern const char* const catalogueReadySql;
// Makes (or brings up to date) the catalogue, the change trigger's function and
// zel_create_file, and takes from every role but the owner any right to write
// the catalogue. For its owner, inside a transaction.
extern const char* const catalogueSchemaSql;

}  // namespace recman
