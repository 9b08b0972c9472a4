// Which store serves the process, chosen while no data file is open, in this
// order:
//  1. a store handed over by useStore(std::unique_ptr<Store>) (tests);
//  2. the connection forced by useStore(connection) (tools that copy between
//     stores; "" = the embedded store);
//  3. ZELDB, when set and not empty;
//  4. the installation's server (setInstallationServer; the data layer reads it
//     from [Dades] Servidor of Vesk.ini in the root folder);
//  5. the embedded store.
// Names of data files in a server store are relative to the root folder:
// setRootFolder's, else ZELROOT.
#pragma once

#include <string>

#include "platform/recman/store.h"

namespace recman {

struct RecordManager;

// The store for the calls to come: the one in use while a file is open,
// otherwise the one the setting names now (made anew when the setting changed).
Store& currentStore(RecordManager& rm);

}  // namespace recman
