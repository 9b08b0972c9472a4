// Choosing the store (store_choice.h).
#include "platform/recman/store_choice.h"

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"

namespace recman {

namespace {

// Stands for a handed store in storeSetting: no connection and root look like it.
const std::string handedSetting = std::string(1, '\0') + "handed";

}  // namespace

Store& currentStore(RecordManager& rm) {
    if (rm.store && !rm.files.empty()) return *rm.store;
    if (rm.storeHanded) {
        if (rm.handedStore) {
            if (rm.store) rm.retiredRoundTrips += rm.store->roundTrips();
            rm.store = std::move(rm.handedStore);
            rm.storeSetting = handedSetting;
        }
        if (rm.store && rm.storeSetting == handedSetting) return *rm.store;
    }
    const std::string root = !rm.rootDir.empty() ? rm.rootDir : os::getEnv("ZELROOT");
    std::string connection = rm.storeForced ? rm.forcedConnection : os::getEnv("ZELDB");
    if (connection.empty() && !rm.storeForced) connection = rm.installationServer;
    // Named in messages about the string, which never show its text.
    const std::string source = rm.storeForced                 ? "the connection string given"
                               : !os::getEnv("ZELDB").empty() ? "ZELDB"
                                                              : "Vesk.ini [Dades] Servidor";
    const std::string setting = connection + '\n' + root + '\n' + source;
    if (!rm.store || setting != rm.storeSetting) {
        if (rm.store) rm.retiredRoundTrips += rm.store->roundTrips();
        rm.store.reset();
        rm.store = connection.empty() ? makeEmbeddedStore() : makeServerStore(connection, root, source);
        rm.storeSetting = setting;
    }
    return *rm.store;
}

}  // namespace recman
