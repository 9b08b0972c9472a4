// zelutil backup and restore: copies of data files that hold one moment, and
// putting a copy back, on the store the installation uses.
//
// A copy is always an embedded-store file: stat, save and report read it on
// any machine, with or without a server. On the server a backup is read in
// one repeatable-read snapshot; on disk SQLite's online backup reads a file in
// one read transaction.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/installation_store.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/file_backup.h"
#include "platform/recman/file_copy.h"
#include "session/session_settings.h"
#include "tools/zelutil/command_line.h"
#include "tools/zelutil/commands.h"
#include "tools/zelutil/installation_root.h"

namespace {

namespace fs = std::filesystem;

// Exit codes as commands.h lists them; bad usage (2) comes from usage() instead.
constexpr int exitOk = 0;
constexpr int exitFailure = 1;

// Shown by usage(): on stdout after --help or -h with 0, otherwise on stderr with 2.
const char backupHelp[] =
    "usage: zelutil backup DATAFILE COPY\n"
    "       zelutil backup --all ROOT DIR\n"
    "Writes a consistent copy of a data file, also while programs use it: the\n"
    "copy holds the records of one moment, in one embedded-store file with no\n"
    "journal, which zelutil stat, save and report read anywhere. On a database\n"
    "server (ZELDB, or [Dades] Servidor in Vesk.ini) the copy is read from the\n"
    "server. COPY must not exist.\n"
    "--all copies every data file of the installation in ROOT into DIR, under\n"
    "the same names: on a server all of them from one moment; on disk each file\n"
    "from a moment of its own. Put a copy back with zelutil restore.\n";

const char restoreHelp[] =
    "usage: zelutil restore COPY DATAFILE\n"
    "Puts the records of a copy made by zelutil backup back into a data file of\n"
    "the store in use, in one transaction, positions and the order of equal keys\n"
    "as they were in the copy. Refused (status 85) while any program has the data\n"
    "file open; the copy must have the file's keys and record length. A data file\n"
    "that does not exist is made from the copy.\n";

// Prints one line naming the command, the message and the record manager status, and always
// returns exitFailure; the status goes only into the text, never into the exit code.
int fail(const char* command, const std::string& what, int16_t status) {
    std::fprintf(stderr, "zelutil %s: %s (status %d)\n", command, what.c_str(), status);
    return exitFailure;
}

// The server the installation's data is on, "" for the embedded store. The
// record manager stays on the embedded store: copies are embedded files.
std::string serverOfInstallation() {
    // The configured connection is read first; only then is the record manager put on the embedded
    // store, where zelutil writes and reads the copies.
    const std::string connection = recman::configuredConnection();
    recman::useStore("");
    return connection;
}

recman::ServerLinkPtr linkTo(const std::string& connection, const std::string& root, std::string& error) {
    return recman::connectServer(connection, root, error);
}

// Appends '/' unless the text already ends in one, and turns "" into "/": "/srv/data" becomes
// "/srv/data/".
std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

int backupAll(const std::string& rootArg, const std::string& dirArg) {
    std::error_code ec;
    // ROOT becomes absolute, normalized and ending in a slash; with the working folder /srv,
    // "data" gives "/srv/data/". DIR stays a path without the slash.
    const std::string root = withSlash(fs::absolute(rootArg, ec).lexically_normal().string());
    const fs::path dir = fs::absolute(dirArg, ec).lexically_normal();
    // The session root and the store are set for ROOT first; serverOfInstallation then reads the
    // connection and leaves the record manager on the embedded store.
    sessionSettings.rootDir = root;
    chooseInstallationStore(root);
    const std::string connection = serverOfInstallation();
    int copied = 0, failed = 0;
    // Counts and reports each file: on success the count printed is the records of the first entry
    // in report.sums, or 0 when the sums are empty; on failure the message goes to stderr and the
    // run goes on with the next file.
    auto one = [&](const std::string& shown, int16_t status, const recman::CopyReport& report) {
        if (status == 0) {
            ++copied;
            std::printf("%s: %lld records\n", shown.c_str(),
                        static_cast<long long>(report.sums.empty() ? 0 : report.sums[0].records));
        } else {
            ++failed;
            std::fprintf(stderr, "zelutil backup: %s (status %d)\n", report.message.c_str(), status);
        }
    };
    if (!connection.empty()) {
        std::string error;
        recman::ServerLinkPtr link = linkTo(connection, root, error);
        if (!link) return fail("backup", error, recman::statusIoError);
        std::vector<std::string> names;
        std::vector<int64_t> ids;
        // The snapshot is begun before the file list is read, so the list and every copy below
        // come from one moment; a failure in either step ends the command before anything is
        // copied.
        int16_t status = recman::beginSnapshot(*link, error);
        if (status == 0) status = recman::listServerFiles(*link, names, error, &ids);
        if (status != 0) return fail("backup", error, status);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            recman::CopyReport report;
            // A name is kept only if it stays inside DIR after normalizing: with DIR /b, "x/y.dat"
            // gives inside "x/y.dat", while "../x.dat" normalizes to /x.dat and inside begins with
            // "..", so it is refused like an empty or absolute name.
            const fs::path target = (dir / n).lexically_normal();
            const fs::path inside = target.lexically_relative(dir);
            // Such a row is no file of the installation: said, not followed,
            // and the others are copied all the same.
            if (n.empty() || n[0] == '/' || inside.empty() || *inside.begin() == "..") {
                // ids[i] goes with names[i]; both lists come from the same listServerFiles call.
                report.message = recman::strayCatalogueRow(n, ids[i], root);
                one(n, recman::statusInvalidFileName, report);
                continue;
            }
            // Makes the subfolders a name such as sub/a.dat needs under DIR before the copy is
            // written.
            fs::create_directories(target.parent_path(), ec);
            // ExistingTarget::refuse leaves any file already at the target alone; the usage text
            // requires that no copy exist there.
            one(target.string(),
                recman::copyFromServer(*link, n, false, target.string(), recman::ExistingTarget::refuse, report),
                report);
        }
        // Ended only after the last file, so all copies read the one snapshot.
        recman::endSnapshot(*link);
    } else {
        std::vector<fs::path> files;
        // The walk stops at the first error kept in ec, which is then reported once below, and
        // none of the files found so far is copied.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const fs::path p = it->path().lexically_normal();
            const fs::path underDir = p.lexically_relative(dir);
            // Files under DIR are skipped, so when DIR lies inside ROOT earlier copies are not
            // copied again: with ROOT /srv/data/ and DIR /srv/data/bk, /srv/data/bk/a.dat gives
            // "a.dat" and is skipped, while /srv/data/a.dat gives "../a.dat" and is kept.
            const bool inDir = !underDir.empty() && *underDir.begin() != "..";
            if (!inDir && it->is_regular_file() && isEmbeddedDataFile(p.string())) files.push_back(p);
        }
        if (ec) return fail("backup", root + ": " + ec.message(), recman::statusIoError);
        // Sorted so the files are copied and listed in path order.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            // Keeps the path under ROOT: /srv/data/sub/a.dat goes to DIR/sub/a.dat.
            const fs::path target = dir / f.lexically_relative(root);
            fs::create_directories(target.parent_path(), ec);
            recman::CopyReport report;
            const int16_t status = recman::backupDataFile(f.string(), target.string(), report.message);
            // Only a finished copy is read for its sums, which give the record count that one
            // prints.
            if (status == 0) recman::embeddedSums(target.string(), report.sums, report.message);
            one(target.string(), status, report);
        }
    }
    std::printf("%d copied, %d not copied\n", copied, failed);
    // One file not copied makes the whole command fail, after every other file was tried.
    return failed == 0 ? exitOk : exitFailure;
}

}  // namespace

int zelutilBackup(int argc, char** argv) {
    // argv holds only the arguments after the command name.
    const bool help = wantsHelp(argc, argv);
    if (help) return usage(backupHelp, true);
    // --all is recognized only as the first of exactly three arguments.
    if (argc == 3 && !std::strcmp(argv[0], "--all")) return backupAll(argv[1], argv[2]);
    // Exactly two arguments, neither starting with '-', so an unknown option is bad usage rather
    // than a file name.
    if (argc != 2 || argv[0][0] == '-' || argv[1][0] == '-') return usage(backupHelp, false);
    std::string data = argv[0], error;
    // The installation root is settled from DATAFILE before the store is read; a failure exits
    // with the invalid-file-name status.
    if (!settleInstallationRoot(data, error)) return fail("backup", error, recman::statusInvalidFileName);
    const std::string connection = serverOfInstallation();
    recman::CopyReport report;
    int16_t status = 0;
    if (connection.empty()) {
        status = recman::backupDataFile(data, argv[1], report.message);
    } else {
        recman::ServerLinkPtr link = linkTo(connection, sessionSettings.rootDir, report.message);
        if (!link) return fail("backup", report.message, recman::statusIoError);
        std::string name;
        // The server knows the file by a name it maps from the path; a path it cannot map is
        // reported as lying outside the root folder.
        if (!recman::serverNameOf(*link, data, name))
            return fail("backup", data + ": lies outside the installation's root folder", recman::statusInvalidFileName);
        status = recman::copyFromServer(*link, name, false, argv[1], recman::ExistingTarget::refuse, report);
    }
    // A successful single copy prints nothing.
    if (status != 0) return fail("backup", report.message, status);
    return exitOk;
}

int zelutilRestore(int argc, char** argv) {
    const bool help = wantsHelp(argc, argv);
    if (help) return usage(restoreHelp, true);
    if (argc != 2 || argv[0][0] == '-' || argv[1][0] == '-') return usage(restoreHelp, false);
    const std::string copy = argv[0];
    std::string data = argv[1], error;
    // The copy is checked before the installation root is settled, so a mistyped copy fails with
    // file not found first.
    if (!os::fileExists(copy)) return fail("restore", copy + ": no such copy", recman::statusFileNotFound);
    if (!settleInstallationRoot(data, error)) return fail("restore", error, recman::statusInvalidFileName);
    const std::string connection = serverOfInstallation();
    recman::CopyReport report;
    int16_t status = 0;
    if (connection.empty()) {
        // The restore fills report, whose sums give the record count printed below.
        status = recman::restoreEmbedded(copy, data, report);
    } else {
        recman::ServerLinkPtr link = linkTo(connection, sessionSettings.rootDir, report.message);
        if (!link) return fail("restore", report.message, recman::statusIoError);
        std::string name;
        if (!recman::serverNameOf(*link, data, name))
            return fail("restore", data + ": lies outside the installation's root folder", recman::statusInvalidFileName);
        // ExistingTarget::replace lets the records of the copy take the place of the server file's
        // records.
        status = recman::copyToServer(copy, false, *link, name, recman::ExistingTarget::replace, report);
    }
    if (status != 0) return fail("restore", report.message, status);
    // The data file is named as it was given on the command line.
    std::printf("%s: %lld records restored\n", argv[1],
                static_cast<long long>(report.sums.empty() ? 0 : report.sums[0].records));
    return exitOk;
}
