/*
 * Points the record manager at the root folder, then sets its installation server from the
 * Servidor value in section Dades of Vesk.ini there. Without a rootDir the ZELROOT variable is
 * used, and with neither no server is set. The second function also connects ahead.
 */
#include "data/installation_store.h"

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "session/ini_file.h"

void chooseInstallationStore(const std::string& rootDir) {
    recman::setRootFolder(rootDir);
    std::string root = rootDir.empty() ? os::getEnv("ZELROOT") : rootDir;
    if (root.empty()) {
        recman::setInstallationServer({});
        return;
    }
    if (root.back() != '/' && root.back() != '\\') root += '/';
    recman::setInstallationServer(getIniValue(root + "Vesk.ini", "Dades", "Servidor"));
}

void connectInstallationStoreAhead(const std::string& rootDir) {
    chooseInstallationStore(rootDir);
    recman::connectAhead();
}
