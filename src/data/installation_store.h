// The store of an installation's data files, as its Vesk.ini names it.
//
// The record manager chooses among the stores it knows of (store_choice.h in
// the record manager); what the installation itself says lives in Vesk.ini,
// which only the layers above the record manager read. Every program calls
// this before it opens a data file.
#pragma once

#include <string>

// Makes rootDir (or ZELROOT when empty) the record manager's root folder and
// the connection string of [Dades] Servidor in its Vesk.ini its installation
// server ("" when there is none). ZELDB still comes first.
void chooseInstallationStore(const std::string& rootDir);

// The same, and the store begins connecting when it is a database server: a
// program calls it as early as it knows its root folder, so the connection is
// made while it reads its settings and forms (or waits at its form).
void connectInstallationStoreAhead(const std::string& rootDir);
