// The table of open data files: open (creating a missing file from its data
// dictionary), key lengths from the file statistics, and closing everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int dataFileSlotCount = 40;
constexpr std::size_t dataBufferSize = 1536;
constexpr std::size_t keyBufferSize = 256;

struct FileSlot {
    int16_t fileNumber = 0;  // 0 = free
    uint8_t positionBlock[128] = {};
    uint8_t* recordBuffer = nullptr;  // the caller's record area
    std::size_t recordCapacity = 0;   // its size: reads never copy more than this
    int32_t recordLength = 0;
    int16_t keyNumber = 0;
    std::string keyValue;
    int16_t lockMode = 0;
};

struct DataFileTable {
    FileSlot slots[dataFileSlotCount + 1];  // 1..40; slot 0 unused
    uint8_t scratchPositionBlock[128] = {};
    // Saved lock modes: pairs of bytes (slot, mode), newest last.
    std::string lockStack;
    // The message of the last open that failed, as told before the program ended.
    std::string failureMessage;
    // The slot each file number was last found in, by the number's low four
    // bits: every read looks its file up, and a scan passes forty slots. A
    // hint is checked against its slot before use; no two open slots share a
    // file number (openDataFile refuses a second), so it is the scan's answer.
    int16_t slotHints[16] = {};
};
extern DataFileTable dataFileTable;

// A data file that can be neither opened nor created, as the data layer tells it.
struct DataFileFailure {
    std::string name;     // as the caller named it
    int16_t status = 0;   // the record manager's status (11: a name too long to hand over)
    std::string message;  // for the operator, in the session's language (code page 850)
    std::string reason;   // for a batch command's standard error, in English
};

// An open that finds its file held by another program (status 85) waits for it.
struct HeldFileWait {
    std::string name;     // as the caller named it
    std::string holders;  // who holds it, as far as the store can tell (UTF-8); "" unknown
    std::string message;  // for the operator: the file, who holds it, Esc; session language, code page 850
    std::string reason;   // for a batch command's standard error, in English
    int pauseMs = 0;      // the pause before the next attempt
    int waitedMs = 0;     // paused so far: each pause adds what it took
};

// What the data layer has to let the operator know, told through procedures that
// the program fills in: the module shows boxes on its console, a batch command
// takes the defaults. Each hook left empty takes the default given with it.
struct DataHooks {
    // A file can be neither opened nor created: the program ends here. The hook
    // must not return (if it does, the program still ends, with exit code 1).
    // Default: the name and reason on standard error, exit code 1.
    void (*openFailed)(const DataFileFailure& failure) = nullptr;
    // A read waits for another program's lock: `message` (code page 850, the
    // session's language) stands until lockWaitEnded. Default: nothing shown.
    void (*lockWaitStarted)(const std::string& message) = nullptr;
    void (*lockWaitEnded)() = nullptr;
    // An open finds its file held by another program and waits for it: called
    // before each attempt after the first, with waitedMs 0 the first time. It
    // pauses up to pauseMs (adding what it took to waitedMs) and answers
    // whether to try again; false gives up, and the open then ends the
    // program as for a file that cannot be opened, with status 85
    // (openFailed). Default: the reason once on standard error, then pauses
    // (os::sleepMs) while heldFileWaitMs allows; a negative limit is none.
    bool (*heldFileWait)(HeldFileWait& wait) = nullptr;
    // The wait is over (the file opened, or the wait given up): what
    // heldFileWait showed goes.
    void (*heldFileWaitEnded)() = nullptr;
    int heldFileWaitMs = -1;
};
extern DataHooks dataHooks;

// Status 0 = open; 1002 = that file number is already open; 1003 = no free slot.
// A file that can be neither opened nor created ends the program through
// dataHooks.openFailed.
void openDataFile(int16_t fileNumber, std::string_view name, uint8_t* recordBuffer,
                  std::size_t recordCapacity, int16_t& status);
// Word that openDataFile comes next for these names: a database server then
// finds them all in one request rather than one each. Reports nothing; each
// open reports for its own file.
void expectDataFileOpens(const std::vector<std::string>& names);
void closeAllDataFiles(int16_t& status);
int16_t findFileSlot(int16_t fileNumber);
void queryKeyLength(int16_t fileNumber, int16_t keyNumber, int16_t& keyLength, int16_t& recordLength);

// The name rules of openDataFile, for callers that need the same names: the path
// handed to the record manager (folder + base name + extension, ".dat" by default),
// the dictionary file under rootDir, and the fatal message in the session language.
std::string dataFilePath(std::string_view name);
std::string dataDictionaryName(std::string_view name);
std::string dataFileOpenMessage(std::string_view name, int16_t status);
