// The installation a data file belongs to (installation_root.h).
#include "tools/zelutil/installation_root.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "data/installation_store.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "session/session_settings.h"

namespace {

namespace fs = std::filesystem;

// A full path with "\" as "/" and "." and ".." resolved by their text.
fs::path fullPath(const std::string& name) {
    // Backslashes become slashes first, so a name written with either separator splits into the
    // same parts. With the error_code overload, fs::absolute gives an empty path on failure
    // instead of throwing.
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    std::error_code ec;
    return fs::absolute(n, ec).lexically_normal();
}

// True only when path is strictly below folder. lexically_relative gives "" when the two cannot be
// related, a first part ".." when path is outside, and "." when they are equal. For example,
// /srv/zel/dades/a.dat against /srv/zel gives dades/a.dat and so true; against /srv/other it gives
// ../zel/dades/a.dat and so false.
bool lies(const fs::path& path, const fs::path& folder) {
    const fs::path inside = path.lexically_relative(folder);
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

// Ends the folder with exactly one "/", so a file name can be appended directly; "" becomes "/".
std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

// ZELROOT takes precedence, but only when the path lies under it; otherwise the search starts at
// the file's own folder, not at the file.
std::string installationRootOf(const std::string& path) {
    const fs::path full = fullPath(path);
    const std::string given = os::getEnv("ZELROOT");
    if (!given.empty()) {
        const fs::path root = fullPath(given).lexically_normal();
        if (lies(full, root)) return withSlash(root.string());
    }
    // For /a/b/c.dat this checks /a/b/, /a/ and / in turn. The parent of a root path is the root
    // itself, so the explicit break at root_path is what ends the walk.
    for (fs::path folder = full.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const std::string f = withSlash(folder.string());
        if (os::fileExists(f + "Vesk.ini") || os::isDirectory(f + "ddf")) return f;
        if (folder == folder.root_path()) break;
    }
    return {};
}

// On success path is replaced by its full form and the root goes to the session before the store
// is chosen; on failure path is left as given.
bool settleInstallationRoot(std::string& path, std::string& error) {
    const std::string root = installationRootOf(path);
    if (!root.empty()) {
        path = fullPath(path).string();
        // The data layer hands its session's root to the record manager, and
        // the server its Vesk.ini names.
        sessionSettings.rootDir = root;
        chooseInstallationStore(root);
        return true;
    }
    // Without ZELDB the embedded store is used, which needs no root, so a file with no
    // installation is still accepted and path stays unchanged.
    if (os::getEnv("ZELDB").empty()) return true;
    const std::string given = os::getEnv("ZELROOT");
    error = path + ": cannot tell which installation it belongs to: " +
            (given.empty() ? std::string("ZELROOT is not set")
                           : "it lies outside ZELROOT (" + given + ")") +
            " and no folder above it holds Vesk.ini or ddf; set ZELROOT to the installation's root folder";
    return false;
}

// The extension is lowercased, so ".DAT" matches too. The first 16 bytes must equal the 16 bytes
// of "SQLite format 3" including its terminating NUL, which is SQLite's file header; a missing,
// unreadable or shorter file gives false.
bool isEmbeddedDataFile(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".dat") return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[16] = {};
    const bool sqlite = std::fread(head, 1, 16, f) == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
    std::fclose(f);
    return sqlite;
}
