// The table of open data files and the record manager calls that open, create,
// examine and close them.
//
// Invariants the rest of the data layer relies on:
// - a slot is in use exactly when its file number is not 0;
// - an open slot's record length is the file's fixed record length (0 until the
//   open succeeds) and its key value is as long as its current key;
// - nothing is ever copied into a caller's record buffer beyond the capacity that
//   the caller registered, whatever record length the file declares.
#include "data/data_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/data_internal.h"
#include "data/installation_store.h"
#include "session/session_settings.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/store.h"
#include "platform/term/code_page.h"

DataFileTable dataFileTable;
DataHooks dataHooks;

namespace {

constexpr int16_t statusAlreadyOpen = 1002;
constexpr int16_t statusNoFreeSlot = 1003;
constexpr int lockedFileRetryMs = 3000;
constexpr int16_t statusInvalidFileName = 11;

// The owner name of the suite's data files: four digits and a zero byte. It is
// put together piece by piece so the digits do not stand as one text in the binary.
void buildOwnerName(uint8_t (&owner)[5]) {
    const char pieces[4][2] = {{'7', 0}, {'3', 0}, {'0', 0}, {'9', 0}};
    for (int i = 0; i < 4; ++i) owner[i] = static_cast<uint8_t>(pieces[i][0]);
    owner[4] = 0;
}

struct SplitName {
    std::string folder, base, extension;
};

// Folder part up to the last ":", "\" or "/"; extension from the first "." after
// it; ".dat" when the name part has no ".".
SplitName splitDataFileName(std::string_view name) {
    SplitName s;
    std::size_t nameStart = 0;
    for (std::size_t i = name.size(); i > 0; --i) {
        char c = name[i - 1];
        if (c == ':' || c == '\\' || c == '/') {
            nameStart = i;
            break;
        }
    }
    s.folder = std::string(name.substr(0, nameStart));
    std::string_view rest = name.substr(nameStart);
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) {
        s.base = std::string(rest);
        s.extension = ".dat";
    } else {
        s.base = std::string(rest.substr(0, dot));
        s.extension = std::string(rest.substr(dot));
    }
    return s;
}

// The message shown when a data file can be neither opened nor created.
std::string openFailureMessage(std::string_view name, int16_t status) {
    const std::string& lang = sessionSettings.languageCode;
    std::string text;
    if (lang == "SPA")
        text = "NO SE PUEDE ACCEDER AL FICHERO ";
    else if (lang == "GLG")
        text = "NOM SE PODE ACEDER AO FICHEIRO ";
    else if (lang == "OCI")
        text = "NON SE P\xE3T ACCEDIR ATH FICH\xD4R ";  // NON SE PÒT ACCEDIR ATH FICHÈR
    else
        text = "NO ES POT ACCEDIR AL FITXER ";
    text += name;
    text += " (" + std::to_string(status) + ")";
    // A database server that cannot be reached is named, with libpq's reason.
    if (status == recman::statusIoError) {
        const std::string why = recman::storeFailure();
        if (!why.empty()) text += ": " + term::utf8ToCp850(why);
    }
    return text;
}

// The default end of a batch program: the name and the reason on standard error.
[[noreturn]] void endOnStandardError(const DataFileFailure& failure) {
    std::fprintf(stderr, "%s: a data file cannot be opened: %s: %s\n", program_invocation_short_name,
                 failure.name.c_str(), failure.reason.c_str());
    int16_t closeStatus = 0;
    closeAllDataFiles(closeStatus);
    std::exit(1);
}

[[noreturn]] void failDataFileOpen(std::string_view name, int16_t status, std::string reason) {
    DataFileFailure failure;
    failure.name = std::string(name);
    failure.status = status;
    failure.message = openFailureMessage(name, status);
    // A database server that cannot be reached is named, with libpq's reason.
    if (status == recman::statusIoError) {
        const std::string why = recman::storeFailure();
        if (!why.empty()) reason += ": " + why;
    }
    failure.reason = std::move(reason);
    dataFileTable.failureMessage = failure.message;
    if (dataHooks.openFailed) dataHooks.openFailed(failure);
    endOnStandardError(failure);
}

// Who holds a file, for messages: each program and where it runs, as the
// store tells them ("zelutil load (10.1.1.5), RPTREBUT jordi (pid 4711)").
std::string describeHolders(const std::string& path) {
    std::string text;
    std::size_t shown = 0;
    const std::vector<recman::FileHolder> holders = recman::fileHolders(path);
    for (const recman::FileHolder& h : holders) {
        if (h.program.empty() && h.place.empty()) continue;
        if (++shown > 3) {
            text += " +" + std::to_string(holders.size() - 3);
            break;
        }
        if (!text.empty()) text += ", ";
        text += h.program.empty() ? h.place : h.place.empty() ? h.program : h.program + " (" + h.place + ")";
    }
    return text;
}

// The operator's words while an open waits for a file another program holds.
std::string heldFileMessage(std::string_view name, const std::string& holders) {
    const std::string& lang = sessionSettings.languageCode;
    const std::string who = term::utf8ToCp850(holders);
    std::string text;
    if (lang == "SPA")
        text = "FICHERO BLOQUEADO: " + std::string(name) + " (ABIERTO POR " + (who.empty() ? "OTRO PROGRAMA" : who) +
               "). ESPERE UN MOMENTO O PULSE ESC PARA SALIR.";
    else if (lang == "GLG")
        text = "FICHEIRO BLOQUEADO: " + std::string(name) + " (ABERTO POR " + (who.empty() ? "OUTRO PROGRAMA" : who) +
               "). ESPERE UM MOMENTO OU PRIMA ESC PARA SAIR.";
    else if (lang == "OCI")  // FICHÈR BLOQUEJAT: ... (DUBÈRT PER ...). ESPERATZ UN MOMENT O QUICHATZ ESC TÀ SORTIR.
        text = "FICH\xD4R BLOQUEJAT: " + std::string(name) + " (DUB\xD4RT PER " + (who.empty() ? "UN AUTE PROGRAMA" : who) +
               "). ESPERATZ UN MOMENT O QUICHATZ ESC T\xB7 SORTIR.";
    else
        text = "FITXER BLOQUEJAT: " + std::string(name) + " (OBERT PER " + (who.empty() ? "UN ALTRE PROGRAMA" : who) +
               "). ESPEREU UN MOMENT O PREMEU ESC PER SORTIR.";
    return text;
}

// The batch default: one line when the wait begins, then plain pauses while
// the limit allows.
bool waitOnStandardError(HeldFileWait& wait) {
    const int limit = dataHooks.heldFileWaitMs;
    if (wait.waitedMs == 0) {
        const std::string upTo = limit < 0 ? std::string(" without limit")
                                           : " up to " + std::to_string((limit + 999) / 1000) + " s";
        std::fprintf(stderr, "%s: %s: waiting for it%s\n", program_invocation_short_name, wait.reason.c_str(),
                     upTo.c_str());
    }
    if (limit >= 0 && wait.waitedMs >= limit) return false;
    const int pause = limit < 0 ? wait.pauseMs : std::min(wait.pauseMs, limit - wait.waitedMs);
    os::sleepMs(pause);
    wait.waitedMs += pause;
    return true;
}

void endHeldFileWait(bool& waiting) {
    if (waiting && dataHooks.heldFileWaitEnded) dataHooks.heldFileWaitEnded();
    waiting = false;
}

std::string statusReason(const char* what, int16_t status) {
    return std::string(what) + " (status " + std::to_string(status) + ")";
}

// The file specification block of the dictionary file, or "" when the file is missing, shorter
// than its length field says, or longer than the data buffer can pass on. The
// dictionary is only read: a missing one must not leave an empty file behind.
std::string readDictionarySpecification(std::string_view dictionaryName) {
    std::string spec;
    if (!readDictionary(dictionaryName, spec) || spec.size() > dataBufferSize) return {};
    return spec;
}

void clearSlot(FileSlot& slot) {
    slot.fileNumber = 0;
    std::memset(slot.positionBlock, 0, sizeof slot.positionBlock);
    slot.recordBuffer = nullptr;
    slot.recordCapacity = 0;
    slot.recordLength = 0;
    slot.keyNumber = 0;
    slot.keyValue.clear();
    slot.lockMode = 0;
    datalayer::fileShapeCache.slots[&slot - dataFileTable.slots].openStamp = 0;
}

}  // namespace

namespace datalayer {

int16_t slotOf(int16_t fileNumber) {
    if (fileNumber == 0) return 0;
    int16_t& hint = dataFileTable.slotHints[fileNumber & 15];
    if (hint > 0 && dataFileTable.slots[hint].fileNumber == fileNumber) return hint;
    const int16_t slot = findFileSlot(fileNumber);
    if (slot <= 0) return 0;
    hint = slot;
    return slot;
}

uint32_t readStatistics(FileSlot& slot, uint8_t (&buffer)[dataBufferSize], uint32_t zeroBytes, int16_t* status) {
    if (zeroBytes > dataBufferSize) zeroBytes = dataBufferSize;
    std::memset(buffer, 0, zeroBytes);
    std::memset(buffer + zeroBytes, ' ', dataBufferSize - zeroBytes);
    uint32_t length = dataBufferSize;
    const int16_t result = recman::statWithoutCount(slot.positionBlock, buffer, &length);
    if (status) *status = result;
    return length > 0 && length <= dataBufferSize ? length : dataBufferSize;
}

FileShapeCache fileShapeCache;

const FileShape& fileShapeOf(int16_t slotNumber) {
    FileSlot& slot = dataFileTable.slots[slotNumber];
    FileShape& shape = fileShapeCache.slots[slotNumber];
    const uint32_t stamp = recman::openStamp(slot.positionBlock);
    if (stamp != 0 && shape.openStamp == stamp) return shape;
    shape.openStamp = 0;
    // The segment descriptors are taken from a second call whose buffer starts
    // with as many zero bytes as the file's page size.
    static uint8_t first[dataBufferSize];
    int16_t firstStatus = -1, secondStatus = -1;
    readStatistics(slot, first, 0, &firstStatus);
    shape.recordLength = static_cast<int16_t>(first[0] | (first[1] << 8));
    shape.numberOfKeys = first[4] | (first[5] << 8);
    shape.specificationLength =
        readStatistics(slot, shape.specification, first[2] | (first[3] << 8), &secondStatus);
    recman::SpecificationBlock block;
    recman::decodeSpecification(shape.specification, shape.specificationLength, block);
    shape.keyLengths.clear();
    for (const auto& key : block.keys) {
        int total = 0;
        for (const recman::SegmentDescriptor& s : key) total += s.length;
        shape.keyLengths.push_back(static_cast<int16_t>(total));
    }
    if (stamp != 0 && firstStatus == recman::statusOk && secondStatus == recman::statusOk) shape.openStamp = stamp;
    return shape;
}

}  // namespace datalayer

int16_t findFileSlot(int16_t fileNumber) {
    int16_t highestFree = 0;
    for (int16_t i = 1; i <= dataFileSlotCount; ++i) {
        if (dataFileTable.slots[i].fileNumber == fileNumber) return i;
        if (dataFileTable.slots[i].fileNumber == 0) highestFree = i;
    }
    return static_cast<int16_t>(-highestFree);
}

void openDataFile(int16_t fileNumber, std::string_view name, uint8_t* recordBuffer, std::size_t recordCapacity,
                  int16_t& status) {
    int16_t found = findFileSlot(fileNumber);
    if (found > 0) {
        status = statusAlreadyOpen;
        return;
    }
    if (found == 0) {
        status = statusNoFreeSlot;
        return;
    }
    FileSlot& slot = dataFileTable.slots[-found];
    clearSlot(slot);
    // A data file's name on a database server is its path under the root
    // folder, whose Vesk.ini may name the server.
    chooseInstallationStore(sessionSettings.rootDir);
    slot.fileNumber = fileNumber;
    slot.recordBuffer = recordBuffer;
    slot.recordCapacity = recordBuffer ? recordCapacity : 0;

    const SplitName parts = splitDataFileName(name);
    const std::string path = parts.folder + parts.base + parts.extension;
    // The key buffer carries the path and a zero byte; the key length is one byte.
    // A longer path cannot be handed over whole; cutting it would name another file.
    if (path.size() > keyBufferSize - 1) {
        clearSlot(slot);
        failDataFileOpen(name, statusInvalidFileName,
                         statusReason("the name is too long for the record manager", statusInvalidFileName));
    }
    uint8_t pathBuffer[keyBufferSize] = {};
    const std::size_t pathLength = path.size();
    std::memcpy(pathBuffer, path.data(), pathLength);

    uint8_t owner[5];
    buildOwnerName(owner);
    HeldFileWait wait;
    bool waiting = false;
    for (;;) {
        uint32_t length = sizeof owner;
        int16_t result = btrcall(recman::opOpen, slot.positionBlock, owner, &length, pathBuffer,
                                 static_cast<uint8_t>(pathLength), recman::openNormal);
        if (result == recman::statusOk) break;
        if (result == recman::statusFileLocked) {
            // Another program holds the file: waited out, saying who holds it,
            // until it lets go or the operator gives up.
            if (!waiting) {
                wait.name = std::string(name);
                wait.holders = describeHolders(path);
                wait.message = heldFileMessage(name, wait.holders);
                wait.reason = os::mapPath(path) + ": held by " +
                              (wait.holders.empty() ? std::string("another program") : wait.holders);
                wait.pauseMs = lockedFileRetryMs;
                waiting = true;
            }
            if (dataHooks.heldFileWait ? dataHooks.heldFileWait(wait) : waitOnStandardError(wait)) continue;
            endHeldFileWait(waiting);
            clearSlot(slot);
            failDataFileOpen(name, result,
                             statusReason(("held by " + (wait.holders.empty() ? std::string("another program")
                                                                              : wait.holders) +
                                           ", and the wait for it was given up")
                                              .c_str(),
                                          result));
        }
        endHeldFileWait(waiting);
        std::string reason = statusReason("cannot be opened", result);
        if (result == recman::statusFileNotFound) {
            static uint8_t specification[dataBufferSize];
            std::memset(specification, ' ', sizeof specification);
            const std::string dictionaryName = sessionSettings.rootDir + "ddf\\" + parts.base + ".xdf";
            const std::string dictionary = readDictionarySpecification(dictionaryName);
            std::memcpy(specification, dictionary.data(), dictionary.size());
            uint32_t specLength = dataBufferSize;
            int16_t created = btrcall(recman::opCreate, slot.positionBlock, specification, &specLength, pathBuffer,
                                      static_cast<uint8_t>(pathLength), -1);
            if (created == recman::statusOk) continue;
            result = created;
            reason = dictionary.empty() ? "missing, and its dictionary " + os::mapPath(dictionaryName) +
                                              " is missing or unreadable (status " + std::to_string(created) + ")"
                                        : statusReason("missing, and cannot be created from its dictionary", created);
        }
        clearSlot(slot);
        failDataFileOpen(name, result, std::move(reason));
    }

    endHeldFileWait(waiting);
    int16_t keyLength = 0, recordLength = 0;
    queryKeyLength(fileNumber, 0, keyLength, recordLength);
    slot.recordLength = recordLength;
    slot.keyValue.assign(static_cast<std::size_t>(keyLength), '\0');
    status = 0;
}

void closeAllDataFiles(int16_t& status) {
    std::memset(dataFileTable.scratchPositionBlock, ' ', sizeof dataFileTable.scratchPositionBlock);
    uint8_t data[1] = {0};
    uint8_t key[1] = {0};
    uint32_t length = 0;
    status = btrcall(recman::opReset, dataFileTable.scratchPositionBlock, data, &length, key, 0, 0);
    if (status != 0) return;
    for (int i = 1; i <= dataFileSlotCount; ++i) clearSlot(dataFileTable.slots[i]);
}

void queryKeyLength(int16_t fileNumber, int16_t keyNumber, int16_t& keyLength, int16_t& recordLength) {
    keyLength = 0;
    recordLength = 0;
    int16_t slotNumber = datalayer::slotOf(fileNumber);
    if (slotNumber == 0) return;
    const datalayer::FileShape& shape = datalayer::fileShapeOf(slotNumber);
    recordLength = shape.recordLength;
    if (keyNumber < 0 || keyNumber >= shape.numberOfKeys) return;
    if (static_cast<std::size_t>(keyNumber) >= shape.keyLengths.size()) return;
    keyLength = shape.keyLengths[static_cast<std::size_t>(keyNumber)];
}

// Exposed for the tests of the name rules.
void expectDataFileOpens(const std::vector<std::string>& names) {
    chooseInstallationStore(sessionSettings.rootDir);
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(dataFilePath(name));
    recman::expectOpens(paths);
}

std::string dataFilePath(std::string_view name) {
    SplitName s = splitDataFileName(name);
    return s.folder + s.base + s.extension;
}

std::string dataDictionaryName(std::string_view name) {
    return sessionSettings.rootDir + "ddf\\" + splitDataFileName(name).base + ".xdf";
}

std::string dataFileOpenMessage(std::string_view name, int16_t status) { return openFailureMessage(name, status); }
