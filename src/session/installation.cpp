#include "session/installation.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// These come from the build: the version of the project and the paths to the
// installed runtime tree from the commands' folder and from the helpers' folder.
#ifndef ZEL_VERSION
#define ZEL_VERSION "0"
#endif
#ifndef ZEL_RUNTIME_FROM_BIN
#define ZEL_RUNTIME_FROM_BIN "../share/rptrebut"
#endif
#ifndef ZEL_RUNTIME_FROM_HELPERS
#define ZEL_RUNTIME_FROM_HELPERS "../../share/rptrebut"
#endif

const char* programVersion() { return ZEL_VERSION; }

std::string versionLine(const char* programName) {
    return std::string(programName) + " (rptrebut) " + ZEL_VERSION + "\n";
}

std::string runtimeTreeFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path bin = exe.parent_path();
    for (const fs::path& candidate : {bin / ZEL_RUNTIME_FROM_BIN, bin / ZEL_RUNTIME_FROM_HELPERS, bin / ".." / ".." / "runtime"}) {
        if (!fs::is_directory(candidate / "FORMS", ec)) continue;
        std::string found = fs::weakly_canonical(candidate, ec).string();
        if (ec) found = candidate.string();
        if (found.empty() || found.back() != '/') found += '/';
        return found;
    }
    return {};
}
