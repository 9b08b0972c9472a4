// The record manager: indexed data files behind one call, in the manner of the
// Btrieve interface that the suite's programs were written against.
//
// Data files live in a store: by default one SQLite database per data file,
// or every data file in one PostgreSQL database (store_choice.h says how the
// store is chosen, store.h what a store does).
// Callers keep a 128-byte position block per open file and pass it to every call;
// the engine keeps its handle for the open file in it.
//
// What a caller may rely on:
//  - open (0): key buffer = path, then a zero byte (key length = path length);
//    the name may use "\" and any letter case. Data buffer = owner name, not
//    checked. Key number -4 opens exclusively; any other value opens normally.
//    12 = no such file, 30 = not a data file, 85 = locked by an exclusive open
//    (or, for an exclusive open, open elsewhere) or held busy by another
//    program, 46 = the user may not read it, or its folder is on a network file
//    system (a line through tellStoreNotice says why), 49 = its keys have a type this engine
//    does not order (file_specification.h). Where the user may not write, the
//    open is for reading: writes, record locks and exclusive opens give 46.
//  - create (14): data buffer = file specification (file_specification.h gives the layout),
//    data length = bytes offered (padding after the collating sequence is
//    ignored); key buffer = path as for open. Key number -1 refuses to replace an
//    existing file (59); otherwise an existing file is replaced unless it is open
//    (85). A key type the engine does not order, or a null flag, gives 49
//    (file_specification.h lists the types and their orders). Create does not
//    open the file.
//  - stat (15): the data buffer receives the file specification as created, with the
//    record count at offset 6; data length out = its length. The key buffer is
//    left alone.
//  - reads (5 to 13, 23): the data buffer receives the record, the key buffer the
//    record's key bytes for the key number (the whole key, whatever the key
//    length says: it must have room for 255 bytes). A record longer than the data
//    buffer gives 22 with the bytes that fit; the read still counts.
//    Search values are the first min(key length, length of the key) bytes of
//    the key buffer, extended with zero bytes.
//  - get position (22) puts the record's 32-bit position, little-endian, in the
//    first 4 bytes; get direct (23) takes it from there and makes that record
//    current on the key number given (-1: position only).
//  - insert (2) and update (3) take at least the fixed record length (shorter:
//    22); a file without the variable-length flag keeps only the fixed part.
//    Insert makes the new record current on the key number given.
//  - lock biases 100/300 (wait) and 200/400 (no wait) on reads; a record locked
//    by another open gives 84 and changes nothing, currency included.
//  - transactions (19, 20, 21): begin, end (commit) and abort. Reads inside
//    one see its writes. On the server store a transaction covers every file
//    of this process and commits all or nothing. The embedded store commits
//    each file on its own, so a crash between two commits would keep half a
//    transaction: there a transaction writes one file, and the first write to
//    a second file gets 40 and changes nothing (the transaction goes on). Ask
//    each file's writes their own transaction to write several.
//  - reset (28) ends any transaction (rolled back), closes every file of this
//    process and releases its locks.
//  - on the server store, 2 when the server cannot be reached, does not answer
//    in time or the connection was lost (storeFailure says which server and
//    why); the next call connects again. A transaction or record locks held
//    on the lost connection are gone: one call reports 2 for them, and then
//    the transaction is over and the locks are released. An exclusive open of
//    another program made while the connection was down gives 85.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace recman {

// Operation codes.
enum Operation : uint16_t {
    opOpen = 0,
    opClose = 1,
    opInsert = 2,
    opUpdate = 3,
    opDelete = 4,
    opGetEqual = 5,
    opGetNext = 6,
    opGetPrevious = 7,
    opGetGreater = 8,
    opGetGreaterOrEqual = 9,
    opGetLess = 10,
    opGetLessOrEqual = 11,
    opGetFirst = 12,
    opGetLast = 13,
    opCreate = 14,
    opStat = 15,
    opBeginTransaction = 19,
    opEndTransaction = 20,
    opAbortTransaction = 21,
    opGetPosition = 22,
    opGetDirect = 23,
    opUnlock = 27,
    opReset = 28,
};

// Lock biases added to a read operation code.
constexpr uint16_t lockSingleWait = 100;
constexpr uint16_t lockSingleNoWait = 200;
constexpr uint16_t lockMultipleWait = 300;
constexpr uint16_t lockMultipleNoWait = 400;

// Open modes, passed as the key number of the open operation.
constexpr int8_t openNormal = 0;
constexpr int8_t openExclusive = -4;
// Key number of create that refuses to replace an existing file.
constexpr int8_t createNoReplace = -1;

// Statuses.
enum Status : int16_t {
    statusOk = 0,
    statusInvalidOperation = 1,
    statusIoError = 2,
    statusFileNotOpen = 3,
    statusKeyNotFound = 4,
    statusDuplicateKey = 5,
    statusInvalidKeyNumber = 6,
    statusInvalidPositioning = 8,
    statusEndOfFile = 9,
    statusInvalidFileName = 11,
    statusFileNotFound = 12,
    statusDiskFull = 18,
    statusKeyBufferTooShort = 21,
    statusDataBufferTooShort = 22,
    statusCreateIoError = 25,
    statusInvalidKeyCount = 26,
    statusInvalidKeyPosition = 27,
    statusInvalidRecordLength = 28,
    statusInvalidKeyLength = 29,
    statusNotADataFile = 30,
    statusTransactionActive = 37,
    statusTransactionFileLimit = 40,
    statusNoTransaction = 39,
    statusInvalidRecordAddress = 43,
    statusAccessDenied = 46,
    statusInvalidAcs = 48,
    statusInvalidKeyType = 49,
    statusFileExists = 59,
    statusRecordLocked = 84,
    statusFileLocked = 85,
};

struct OpenFile;    // one open of a data file: one position block
struct SharedFile;  // one data file as this process uses it
struct Store;       // where the data files live (store.h)
struct FileHolder;  // a program that holds a data file (store.h)

// The record manager's process-wide state.
// Invariant: every non-null opens[i] refers to a live entry of files; a file
// stays in files while an open refers to it or its transaction is not ended.
struct RecordManager {
    RecordManager();
    ~RecordManager();
    // First, so it goes last: opens and files use it.
    std::unique_ptr<Store> store;
    std::string storeSetting;  // the connection and root folder it was chosen for
    std::string rootDir;       // setRootFolder; "" = ZELROOT
    std::string installationServer;  // setInstallationServer
    bool storeForced = false;  // useStore: forcedConnection instead of ZELDB and the installation's
    std::string forcedConnection;
    bool storeHanded = false;  // useStore with a store: that one, whatever the setting
    std::unique_ptr<Store> handedStore;  // until it becomes store
    std::vector<std::unique_ptr<OpenFile>> opens;    // handle h is opens[h - 1]
    std::vector<std::unique_ptr<SharedFile>> files;
    uint32_t nextGeneration = 1;  // stamps position blocks, so stale ones are refused
    bool inTransaction = false;
    uint64_t retiredRoundTrips = 0;  // those of the stores this process used before store
    // What the server store shows the server as this program and its operator
    // ("RPTREBUT jordi", "zelutil migrate"); "" gives the program's name.
    std::string applicationName;
};
extern RecordManager recordManager;

// Which store serves the process is chosen when no data file is open
// (store_choice.h): a store handed over by useStore, else useStore's
// connection, else ZELDB when set and not empty, else the installation's
// server, else the embedded store. The data layer names the installation's
// server from its Vesk.ini (data/installation_store.h).

// The installation's root folder: names of data files in a server store are
// relative to it. Until it is set, the environment variable ZELROOT. Takes
// effect when no data file is open.
void setRootFolder(const std::string& rootDir);

// The connection string of the installation's server, "" for none.
void setInstallationServer(const std::string& connection);

// Makes this process use one store whatever ZELDB and the installation say:
// the server of the connection string, or the embedded store for "" (tools
// that copy between stores); or the store given (tests). useConfiguredStore
// returns to the usual choice. All take effect when no data file is open.
void useStore(const std::string& connection);
void useStore(std::unique_ptr<Store> store);
void useConfiguredStore();

// The connection string of the server the configuration names (ZELDB, else
// the installation's server: setInstallationServer), "" for the embedded
// store; useStore aside.
std::string configuredConnection();

// Removes a data file from the current store; 85 while it is open anywhere,
// 12 when there is no such file. Not a call of the classic interface: tools
// use it to take back a file they made and could not fill.
int16_t removeDataFile(const std::string& name);

// The server store learns of another process's commits by notifications that
// reach it a moment after the commit. Waits up to timeoutMs for such news to
// arrive; true when some did. False at once on the embedded store, where a
// commit is known the moment it is made.
bool awaitCommitNews(int timeoutMs);

// Why the last call that failed on the server failed, naming the server (host
// and database, never a password); "" for the embedded store or no failure.
std::string storeFailure();

// The programs that hold a data file an open found held by another program
// (85), as far as the current store can tell (Store::holdersOf); empty when it
// cannot. For messages only: no record manager call.
std::vector<FileHolder> fileHolders(const std::string& name);

// Requests this process's stores sent to a database server and waited for
// (each store counts its own; the engine adds those of stores it let go): the
// cost of calls on a network. The embedded store sends none.
uint64_t storeRoundTrips();

// Word that data files will be opened soon: the store that would serve them
// now, when it is a database server, begins connecting while the program goes
// on with its start (reading its settings, its forms), and the first open
// finds the connection made. No record manager call; the first open reports
// what went wrong.
void connectAhead();

// Word that normal opens of these data files (the names open is given) come
// next, in any order: on a database server they are found and their open
// locks taken in one request instead of one each. A file that is not opened
// after all is let go with the next word of this kind, or when no data file
// is open any more. No record manager call; the opens report what goes wrong.
void expectOpens(const std::vector<std::string>& names);

// What stat gives of an open file, with the record count left 0: its shape
// (lengths, keys, collating), which cannot change while it is open. Costs no
// request on a server, where counting walks every record. 3 when the block is
// not open, 22 when the buffer is short (filled as far as it goes).
int16_t statWithoutCount(const uint8_t* positionBlock, void* dataBuffer, uint32_t* dataLength);

// Who tells the operator what a store has to say that no status carries: a
// journal set aside, a data folder refused for lying on a network file system,
// a database server's notice or warning.
// A program with a screen fills notice and shows the line its own way (the
// screen is no place for stray lines); left empty, the line goes to standard
// error with its end.
struct StoreHooks {
    void (*notice)(const std::string& line) = nullptr;  // one line of UTF-8, without its end
};
extern StoreHooks storeHooks;

// Hands the line to storeHooks.notice, else writes it to standard error.
void tellStoreNotice(const std::string& line);

// The stamp of the open a position block refers to: a number no other open of
// this process ever gets, or 0 when the block is not open. Lets a caller keep
// what it learnt of an open file (its specification does not change while it
// is open) and know when that knowledge has gone stale. No record manager call.
uint32_t openStamp(const uint8_t* positionBlock);

}  // namespace recman

// The single entry point. dataLength is in/out (bytes offered / bytes returned).
int16_t btrcall(uint16_t operation, uint8_t* positionBlock, void* dataBuffer, uint32_t* dataLength,
                void* keyBuffer, uint8_t keyLength, int8_t keyNumber);
