// One run of the receipts report, shared by the module's main loop and the batch
// command of zelutil, so that both open the same files, read the parameters the
// same way and write the same print file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Opens the owners, properties, units and receipts files under rootDir with their
// record buffers, in that order. The status is that of the last open; a file that
// can be neither opened nor created ends the program through dataHooks.openFailed
// (the module's box, or standard error and exit code 1 in a batch command).
void openReportDataFiles(int16_t& status);

// Packs the four values of the parameter panel into reportParameters, as typed:
// the dates as typed dates, the codes with "0" in front. The parameters are
// stored whatever the outcome. True when the ranges are in order (first date not
// after the last, first code not greater than the last).
bool packReportParameters(std::string_view firstDate, std::string_view lastDate, std::string_view firstCode,
                          std::string_view lastCode);

// The properties of the code range of reportParameters, counted along the
// properties file as the report will walk it; for progress shown during the run.
// The property buffer is left on the last property read.
long countPropertiesInRange();

// Writes the report for reportParameters into the print file for outputDevice,
// with amounts in the print currency. False when the print file could not be
// created or written completely (a full disk), or a read of the data files
// failed on the way (reportState.readFailed; a lost connection to the database
// server), so the caller does not hand a half file to the print program.
bool runReceiptsReportToPrintFile();
