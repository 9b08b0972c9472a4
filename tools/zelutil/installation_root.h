// Which installation a data file named on zelutil's command line belongs to.
//
// On a database server a data file's name is its path under the installation's
// root folder, the same from every workstation's mount. A tool given a path must
// therefore know the root: ZELROOT when the path lies under it; otherwise the
// nearest folder above the path that holds an installation (Vesk.ini or ddf).
// Without one, a name on the server would be the path of this machine alone.
#pragma once

#include <string>

// Settles the root for path and hands it to the record manager; path becomes
// the full path the record manager is given. False, with the message in error,
// when the data would go to a server (ZELDB) and no root can be told; on the
// embedded store a file needs no installation.
bool settleInstallationRoot(std::string& path, std::string& error);

// The root folder (ending in "/") of the installation that holds the full path
// path, or "" when none can be told.
std::string installationRootOf(const std::string& path);

// A data file of the embedded store: a ".dat" file (any letter case) that is
// an SQLite database. How the tools that copy an installation find its files.
bool isEmbeddedDataFile(const std::string& path);
