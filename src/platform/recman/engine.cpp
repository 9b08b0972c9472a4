// The record manager engine.
//
// STORES. A store keeps the records (store.h): the embedded one of SQLite
// databases beside the programs, or the server one in a PostgreSQL database.
// Which one serves the process is chosen when no data file is open
// (store_choice.h).
//
// CURRENCY. An OpenFile remembers the current record as (key number, kN, sN)
// plus its position. Next and previous continue from (kN, sN) by a range seek,
// so they are right whatever happened to the current record meanwhile.
// Unlocked steps read ahead: one seek fetches a batch of rows and later steps
// hand them out. An unlocked positioned read that starts a run (greater, first,
// less, last and their "or equal" forms) fetches as many rows as recent runs
// took, and a greater (or equal) read whose answer lies among rows read ahead
// is answered from them. All of this holds as long as nothing was written
// since: no write through this process (SharedFile::localWrites) and no commit
// by anyone (the store's change signal). The embedded store's signal moves at
// the commit; the server store's is a notification this process sees about a
// millisecond after it (pg_store.cpp), so a read in that moment may still be
// answered from rows read ahead. Stores hold no read snapshot between calls. A program that writes
// an embedded data file without this engine does not move its signal, and steps
// may miss its writes for as long as a batch lasts.
//
// LOCKS. Each open holds its store's open lock and record locks (OpenLock);
// conflicts between opens of this same process are settled here. A locked read
// locks the record it found and reads it again; if another record now answers
// the same read, it starts over.
// Writers take the record's lock for the length of the write, so a record locked
// by another open cannot change under its holder. A waiting lock on a record
// that another open of this same process holds answers 84 at once: the holder
// cannot let go while we wait.
//
// POSITION BLOCK. Bytes 0-3 "ZRM\x01", 4-7 the handle (index into
// RecordManager::opens, plus one), 8-11 the generation stamped at open; the
// rest is not used. A block whose stamp does not match a live open is not open (3).
//
// WRITES. Every write runs in a write transaction of its file, its own or
// the process transaction's; a write that fails leaves nothing behind. A
// process transaction spans files only where the store commits them as one
// (StoreAbilities); elsewhere it keeps to the first file it writes. Records
// shorter than the fixed length are refused (22), not padded: a short buffer is
// a caller's fault that padding would hide.
//
// The engine is not thread-safe: the programs are single-threaded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/file_specification.h"
#include "platform/recman/store.h"
#include "platform/recman/store_choice.h"

namespace recman {

namespace {

constexpr uint8_t blockMagic[4] = {'Z', 'R', 'M', 1};
constexpr std::size_t firstBatch = 4;
constexpr std::size_t largestBatch = 256;
// Largest record a variable-length file accepts.
constexpr uint32_t maxRecordBytes = 1u << 20;

}  // namespace

// One data file as this process uses it, shared by every open of that file.
struct SharedFile {
    std::string identity;
    std::unique_ptr<StoreFile> store;
    StoreAbilities abilities;  // the store's, read when the file was loaded
    FileSpecification specification;
    uint64_t localWrites = 0;   // writes through this process, committed or not
    int opens = 0;              // OpenFiles referring to this file
    bool writing = false;       // a write transaction is open for the process transaction
    // The record count stat last found, while neither this process nor anybody
    // else has written since: counting walks every record, and callers ask for
    // a file's statistics twice in a row when they open it.
    bool counted = false;
    int64_t countedRecords = 0;
    uint64_t countedLocal = 0, countedChanges = 0;
};

// One open of a data file.
// Invariant: lockedPos != 0 iff this open holds the lock on that record.
struct OpenFile {
    uint32_t generation = 0;
    SharedFile* file = nullptr;
    std::unique_ptr<OpenLock> lock;
    bool exclusive = false;
    int64_t lockedPos = 0;
    // Currency: currentKey >= 0 means (currentNorm, currentSeq) is a place in that
    // key's index; currentPos != 0 means that record exists (as far as we know).
    int currentKey = -1;
    std::string currentNorm;
    int64_t currentSeq = 0;
    int64_t currentPos = 0;
    // Read-ahead: rows[next..count) follow the current record along aheadKey in
    // the direction aheadForward, valid while the two write counts are unchanged.
    // aheadEnd: the fetch found fewer rows than it asked for, so nothing follows.
    int aheadKey = -1;
    bool aheadForward = true;
    bool aheadEnd = false;
    std::size_t aheadNext = 0, aheadCount = 0, batch = firstBatch;
    uint64_t aheadLocal = 0, aheadChanges = 0;
    std::vector<Row> rows;
    // Forward rows read ahead are every row of the key past a place, up to the
    // last of them: the rows whose value is at least aheadFloor (floorFrom) or
    // greater than it (floorAfter); floorUnknown when only the rows themselves
    // tell (the first of them is a lower bound then).
    enum { floorUnknown, floorFrom, floorAfter } floorKind = floorUnknown;
    std::string aheadFloor;
    // Rows handed out since the last positioned read (itself included), and how
    // many the next one reads at once: callers walk ranges of much the same
    // length one after another (the lines of one order, the receipts of one unit).
    std::size_t runLength = 0;
    std::size_t expectedRun = firstBatch;
};

RecordManager::RecordManager() = default;
RecordManager::~RecordManager() = default;
RecordManager recordManager;

namespace {

RecordManager& rm = recordManager;

int16_t runSeek(SharedFile& f, int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit,
                std::vector<Row>& rows, std::size_t& found) {
    return f.store->seek(key, kind, norm, seq, limit, rows, found);
}

int16_t readByPosition(SharedFile& f, int64_t pos, FullRow& row) { return f.store->fetch(pos, row); }

// ------------------------------------------------------------- handles --

void writeBlock(uint8_t* block, uint32_t handle, uint32_t generation) {
    std::memcpy(block, blockMagic, 4);
    std::memcpy(block + 4, &handle, 4);
    std::memcpy(block + 8, &generation, 4);
}

OpenFile* findOpen(const uint8_t* block) {
    if (block == nullptr || std::memcmp(block, blockMagic, 4) != 0) return nullptr;
    uint32_t handle, generation;
    std::memcpy(&handle, block + 4, 4);
    std::memcpy(&generation, block + 8, 4);
    if (handle == 0 || handle > rm.opens.size()) return nullptr;
    OpenFile* o = rm.opens[handle - 1].get();
    return o != nullptr && o->generation == generation ? o : nullptr;
}

void closeShared(SharedFile* f) {
    auto it = std::find_if(rm.files.begin(), rm.files.end(), [f](auto& p) { return p.get() == f; });
    if (it != rm.files.end()) rm.files.erase(it);
}

void releaseRecordLock(OpenFile& o) {
    if (o.lockedPos != 0) o.lock->unlockRecord(o.lockedPos);
    o.lockedPos = 0;
}

void closeOpen(OpenFile* o) {
    releaseRecordLock(*o);
    o->lock->release();  // lets the open lock go as well
    o->lock.reset();
    SharedFile* f = o->file;
    for (auto& p : rm.opens)
        if (p.get() == o) p.reset();
    if (--f->opens == 0 && !f->writing) closeShared(f);
}

// Does another open of this process hold the lock on this record? Then waiting
// for it would never end.
bool lockedHere(const OpenFile& self, int64_t pos) {
    for (auto& p : rm.opens)
        if (p && p.get() != &self && p->file == self.file && p->lockedPos == pos) return true;
    return false;
}

// Takes the record lock for a locked read; 84 when another open has it.
int16_t lockRecord(OpenFile& o, int64_t pos, bool wait) {
    if (lockedHere(o, pos)) return statusRecordLocked;
    switch (o.lock->lockRecord(pos, wait)) {
    case LockResult::acquired: o.lockedPos = pos; return statusOk;
    case LockResult::conflict: return statusRecordLocked;
    case LockResult::denied: return statusAccessDenied;
    default: return statusIoError;
    }
}

// ------------------------------------------------------------- writing --

// Every write runs inside a write transaction of its file: within a process
// transaction the one opened by the file's first write, which lasts until end
// or abort; otherwise one of its own.
int16_t enterTransaction(SharedFile& f) {
    if (!rm.inTransaction || f.writing) return statusOk;
    // Files that commit one by one could keep half a transaction: one file only.
    if (!f.abilities.transactionsSpanFiles)
        for (const auto& other : rm.files)
            if (other->writing) return statusTransactionFileLimit;
    int16_t status = f.store->begin(false);
    if (status != statusOk) return status;
    f.writing = true;
    return statusOk;
}

// Runs body inside a write transaction (see enterTransaction); one of its own is
// committed on success and rolled back on failure.
template <typename Body>
int16_t writeAtomically(SharedFile& f, Body body) {
    if (rm.inTransaction) {
        int16_t status = enterTransaction(f);
        return status != statusOk ? status : body();
    }
    int16_t status = f.store->begin(true);
    if (status != statusOk) return status;
    status = body();
    if (status == statusOk) status = f.store->commit();
    else f.store->rollback();
    return status;
}

void noteWrite(SharedFile& f) { ++f.localWrites; }

// A write on a record takes that record's lock for its length unless this open
// holds it already. Returns 84 when another open holds it.
int16_t guardRecord(OpenFile& o, int64_t pos, bool& taken) {
    taken = false;
    if (o.lockedPos == pos) return statusOk;
    if (lockedHere(o, pos)) return statusRecordLocked;
    switch (o.lock->lockRecord(pos, false)) {
    case LockResult::acquired: taken = true; return statusOk;
    case LockResult::conflict: return statusRecordLocked;
    case LockResult::denied: return statusAccessDenied;
    default: return statusIoError;
    }
}

std::vector<std::string> normsOf(const SharedFile& f, const uint8_t* record) {
    std::vector<std::string> norms;
    norms.reserve(f.specification.keys.size());
    for (const KeyDefinition& key : f.specification.keys) {
        const std::string raw = extractKey(key, record);
        norms.push_back(normalizeKey(f.specification, key, reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    }
    return norms;
}

// -------------------------------------------------------------- buffers --

struct Call {
    uint8_t* data;
    uint32_t offered;
    uint32_t* dataLength;
    uint8_t* key;
    uint8_t keyLength;
    int keyNumber;
};

void setLength(Call& c, uint32_t n) {
    if (c.dataLength != nullptr) *c.dataLength = n;
}

// Hands a record to the caller: data (22 when it does not all fit) and the key
// bytes of the key number, and makes it current.
int16_t deliver(OpenFile& o, Call& c, int key, const Row& row) {
    o.currentKey = key;
    // In place: every step of a walk hands over a key of the same length.
    o.currentNorm.resize(row.norm.size());
    if (!row.norm.empty()) std::memcpy(o.currentNorm.data(), row.norm.data(), row.norm.size());
    o.currentSeq = row.seq;
    o.currentPos = row.pos;
    const uint32_t size = static_cast<uint32_t>(row.data.size());
    const uint32_t n = std::min(size, c.offered);
    if (n > 0) std::memcpy(c.data, row.data.data(), n);
    setLength(c, n);
    if (c.key != nullptr && key >= 0 && row.data.size() >= o.file->specification.recordLength) {
        const KeyDefinition& def = o.file->specification.keys[key];
        const auto* rec = reinterpret_cast<const uint8_t*>(row.data.data());
        if (def.plainRun) {
            std::memcpy(c.key, rec + def.segments.front().offset, def.length);
        } else {
            for (const KeySegment& s : def.segments) {
                std::memcpy(c.key, rec + s.offset, s.length);
                c.key += s.length;
            }
        }
    }
    return n < size ? statusDataBufferTooShort : statusOk;
}

void dropReadAhead(OpenFile& o) {
    o.aheadKey = -1;
    o.floorKind = OpenFile::floorUnknown;
    o.aheadCount = o.aheadNext = 0;
    o.aheadEnd = false;
    o.batch = firstBatch;
}

uint64_t changeCount(const SharedFile& f) { return f.store->changes(); }

bool readsAhead(const SharedFile& f) { return f.store->hasSignal(); }

// ----------------------------------------------------------- operations --

std::string pathFromKey(const Call& c) {
    if (c.key == nullptr) return {};
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(c.key, 0, c.keyLength));
    std::size_t n = end ? static_cast<std::size_t>(end - c.key) : c.keyLength;
    return std::string(reinterpret_cast<const char*>(c.key), n);
}

// The file open has found: the one this process already uses, or a new one.
int16_t loadSharedFile(Store& store, const std::string& name, const std::string& identity, SharedFile*& out) {
    for (auto& f : rm.files)
        if (f->identity == identity) {
            out = f.get();
            return statusOk;
        }
    auto f = std::make_unique<SharedFile>();
    f->identity = identity;
    int16_t status = store.load(name, identity, f->specification, f->store);
    if (status != statusOk) return status;
    f->abilities = store.abilities();
    out = f.get();
    rm.files.push_back(std::move(f));
    return statusOk;
}

int16_t doOpen(uint8_t* block, Call& c) {
    const std::string name = pathFromKey(c);
    if (name.empty()) return statusInvalidFileName;
    Store& store = currentStore(rm);
    const bool exclusive = c.keyNumber == openExclusive;
    std::string identity;
    std::unique_ptr<OpenLock> lock;
    int16_t status = store.open(name, exclusive, identity, lock);
    if (status != statusOk) return status;
    // Opens of this process do not conflict in the store: an exclusive open
    // shuts out every other open here too.
    for (auto& p : rm.opens)
        if (p && p->file->identity == identity && (exclusive || p->exclusive)) return statusFileLocked;
    SharedFile* f = nullptr;
    status = loadSharedFile(store, name, identity, f);
    if (status != statusOk) return status;
    auto o = std::make_unique<OpenFile>();
    o->generation = rm.nextGeneration++;
    o->file = f;
    o->lock = std::move(lock);
    o->exclusive = exclusive;
    ++f->opens;
    std::size_t slot = 0;
    while (slot < rm.opens.size() && rm.opens[slot]) ++slot;
    if (slot == rm.opens.size()) rm.opens.emplace_back();
    writeBlock(block, static_cast<uint32_t>(slot + 1), o->generation);
    rm.opens[slot] = std::move(o);
    return statusOk;
}

int16_t doCreate(Call& c) {
    const std::string name = pathFromKey(c);
    if (name.empty()) return statusInvalidFileName;
    FileSpecification specification;
    int16_t status = parseSpecification(c.data, c.offered, specification);
    if (status != statusOk) return status;
    return currentStore(rm).create(name, specification, c.keyNumber != createNoReplace);
}

// The file's shape block (lengths, keys) with the record count, into the caller's buffer.
int16_t giveStatistics(const SharedFile& f, Call& c, int64_t records) {
    std::string block = f.specification.block;
    const uint32_t n32 = static_cast<uint32_t>(std::clamp<int64_t>(records, 0, UINT32_MAX));
    for (int i = 0; i < 4; ++i) block[recordCountOffset + i] = static_cast<char>((n32 >> (8 * i)) & 0xFF);
    const uint32_t n = std::min<uint32_t>(c.offered, static_cast<uint32_t>(block.size()));
    if (n > 0) std::memcpy(c.data, block.data(), n);
    setLength(c, n);
    return n < block.size() ? statusDataBufferTooShort : statusOk;
}

int16_t doStat(OpenFile& o, Call& c) {
    SharedFile& f = *o.file;
    int64_t records = 0;
    if (readsAhead(f) && f.counted && f.countedLocal == f.localWrites && f.countedChanges == changeCount(f)) {
        records = f.countedRecords;
    } else {
        f.counted = false;
        const uint64_t changes = readsAhead(f) ? changeCount(f) : 0;  // before the count: a commit after it shows
        const int16_t status = f.store->count(records);
        if (status != statusOk) return status;
        if (readsAhead(f)) {
            f.counted = true;
            f.countedRecords = records;
            f.countedLocal = f.localWrites;
            f.countedChanges = changes;
        }
    }
    return giveStatistics(f, c, records);
}

// Brings the currency onto key: from another key's place, through the record
// at the current position.
int16_t currencyOn(OpenFile& o, int key) {
    if (o.currentKey == key) return statusOk;
    if (o.currentPos == 0) return statusInvalidPositioning;
    FullRow row;
    int16_t status = readByPosition(*o.file, o.currentPos, row);
    if (status == statusInvalidRecordAddress) return statusInvalidPositioning;
    if (status != statusOk) return status;
    o.currentKey = key;
    o.currentNorm = row.norms[key];
    o.currentSeq = row.seqs[key];
    dropReadAhead(o);
    return statusOk;
}

// Finds the record a read asks for, fresh from the database. For next and
// previous the place is the currency; for the others the search value.
int16_t locate(OpenFile& o, int op, int key, const std::string& value, Row& out) {
    SharedFile& f = *o.file;
    Seek kind;
    const std::string* norm = &value;
    int64_t seq = 0;
    switch (op) {
    case opGetEqual: kind = seekEqual; break;
    case opGetGreater: kind = seekGreater; break;
    case opGetGreaterOrEqual: kind = seekGreaterOrEqual; break;
    case opGetLess: kind = seekLess; break;
    case opGetLessOrEqual: kind = seekLessOrEqual; break;
    case opGetFirst: kind = seekFirst; break;
    case opGetLast: kind = seekLast; break;
    default:
        kind = op == opGetNext ? seekAfter : seekBefore;
        norm = &o.currentNorm;
        seq = o.currentSeq;
        break;
    }
    std::vector<Row> one(1);
    std::size_t found = 0;
    int16_t status = runSeek(f, key, kind, *norm, seq, 1, one, found);
    if (status != statusOk) return status;
    if (found == 0) return op == opGetEqual ? statusKeyNotFound : statusEndOfFile;
    out = std::move(one[0]);
    return statusOk;
}

// An unlocked next or previous: from the rows read ahead when they still hold,
// otherwise a new batch, twice as large as the last one up to largestBatch, or
// on a store that states its batch (readAheadRows) four times as large up to it.
int16_t stepAhead(OpenFile& o, int op, int key, Row*& out) {
    SharedFile& f = *o.file;
    const bool forward = op == opGetNext;
    const bool valid = readsAhead(f) && o.aheadKey == key && o.aheadForward == forward &&
                       o.aheadLocal == f.localWrites && o.aheadChanges == changeCount(f);
    if (valid && o.aheadNext < o.aheadCount) {
        out = &o.rows[o.aheadNext++];
        ++o.runLength;
        return statusOk;
    }
    if (valid && o.aheadEnd) return statusEndOfFile;
    const std::size_t fixed = f.abilities.readAheadRows;
    const std::size_t limit = !readsAhead(f) ? 1 : fixed != 0 ? std::min(o.batch, fixed) : o.batch;
    o.aheadChanges = changeCount(f);  // before the fetch: a commit after it shows
    o.aheadLocal = f.localWrites;
    std::size_t found = 0;
    int16_t status = runSeek(f, key, forward ? seekAfter : seekBefore, o.currentNorm, o.currentSeq, limit, o.rows,
                             found);
    if (status != statusOk) {
        dropReadAhead(o);
        return status;
    }
    o.aheadKey = key;
    o.aheadForward = forward;
    o.aheadCount = found;
    o.aheadEnd = found < limit;
    o.floorKind = OpenFile::floorAfter;  // the rows past the current one (for forward steps)
    o.aheadFloor = o.currentNorm;
    o.batch = fixed != 0 ? std::min(o.batch * 4, fixed) : std::min(o.batch * 2, largestBatch);
    if (found == 0) return statusEndOfFile;
    o.aheadNext = 1;
    out = &o.rows[0];
    ++o.runLength;
    return statusOk;
}

// Seeks that find the first of a run along the key: the rows after the one found
// are the ones next (for the forward seeks) or previous (backward) gives.
bool startsRun(int op) {
    return op == opGetGreater || op == opGetGreaterOrEqual || op == opGetFirst || op == opGetLess ||
           op == opGetLessOrEqual || op == opGetLast;
}

// A positioned read starts a new run: the last one tells how long runs are
// (slowly forgetting longer ones, so a run that falls short costs little).
void startRun(OpenFile& o) {
    if (o.runLength > 0)
        o.expectedRun = std::clamp(std::max(o.runLength, o.expectedRun - o.expectedRun / 64), firstBatch, largestBatch);
    o.runLength = 1;
}

// Whether op along key may be answered from the rows read ahead: a greater (or
// equal) read, or an equal read on a key without duplicates, and rows read
// forward along that key with nothing written since.
bool readAheadServes(const OpenFile& o, int op, int key) {
    const SharedFile& f = *o.file;
    const bool unique = !f.specification.keys[key].duplicates;
    if (op != opGetGreaterOrEqual && op != opGetGreater && !(op == opGetEqual && unique)) return false;
    return readsAhead(f) && o.aheadKey == key && o.aheadForward && o.aheadCount > 0 &&
           o.aheadLocal == f.localWrites && o.aheadChanges == changeCount(f);
}

// An unlocked greater (or equal) read whose answer is among the rows read ahead
// along the same key: those are one stretch of the index as it stood when they
// were fetched, and nothing was written since. When the first of them is below
// the search value, the first one at (or past) it is the answer the database
// would give, and the rows after it serve the steps that follow. A walk over
// ranges that lie next to each other (the receipts of one unit after another)
// then goes on from the same batch.
//
// An equal read on a key without duplicates is answered the same way: by the
// row that has the value, wherever it lies in the rows, or, when the value
// falls between two of them or past the last of rows that reach the end of
// the index, by key not found (absent set, nothing moves).
//
// When the place the rows follow is known to lie below the value, the first
// of them may be the answer too: the next range after a walk that ended on
// the last row of its batch.
Row* fromReadAhead(OpenFile& o, int op, int key, const std::string& value, bool& absent) {
    absent = false;
    if (!readAheadServes(o, op, key)) return nullptr;
    const auto begin = o.rows.begin(), stop = o.rows.begin() + static_cast<std::ptrdiff_t>(o.aheadCount);
    // Whether every row the read could be answered by lies past the floor.
    const int floor = o.aheadFloor.compare(value);
    const bool fromBelow = o.floorKind == OpenFile::floorFrom   ? floor <= 0
                           : o.floorKind == OpenFile::floorAfter ? (op == opGetGreater ? floor <= 0 : floor < 0)
                                                                 : false;
    if (op == opGetEqual) {
        const auto at = std::partition_point(begin, stop, [&](const Row& r) { return r.norm.compare(value) < 0; });
        // Past the last row of a stretch that reaches the end of the index
        // there is none either (a missing owner looked up after the last one).
        if (at == stop) {
            absent = o.aheadEnd;
            return nullptr;
        }
        if (at->norm != value) {
            // Between two rows of one stretch of the index: there is none.
            absent = at != begin || fromBelow;
            return nullptr;
        }
        o.aheadNext = static_cast<std::size_t>(at - begin) + 1;
        return &*at;
    }
    // Keys compare as SQLite compares blobs: bytes unsigned, then the shorter first.
    const bool strict = op == opGetGreater;
    auto before = [&](const Row& r) {
        const int c = r.norm.compare(value);
        return strict ? c <= 0 : c < 0;
    };
    const auto first = o.rows.begin(), end = o.rows.begin() + static_cast<std::ptrdiff_t>(o.aheadCount);
    if (!before(*first) && !fromBelow) return nullptr;
    const auto answer = std::partition_point(first, end, before);
    if (answer == end) return nullptr;
    o.aheadNext = static_cast<std::size_t>(answer - first) + 1;
    return &*answer;
}

// On a store whose fetches cost a round trip (StoreAbilities), a read that the rows read ahead
// cannot answer because its value lies past the last of them, after reads that
// went through them (ranges or lookups one after another: the receipts of unit
// after unit, each property's owner), goes on with the batch after them, as
// the steps would; the store may have it on its way already. True when that
// batch is now the rows read ahead, for fromReadAhead to look again.
bool nextBatch(OpenFile& o, int op, int key, const std::string& value) {
    SharedFile& f = *o.file;
    const std::size_t fixed = f.abilities.readAheadRows;
    if (!f.abilities.fetchesCostARoundTrip || fixed == 0 || !readAheadServes(o, op, key) || o.aheadEnd ||
        o.aheadNext * 2 < o.aheadCount)
        return false;
    const Row& last = o.rows[o.aheadCount - 1];
    const int c = last.norm.compare(value);
    if (op == opGetGreater ? c > 0 : c >= 0) return false;
    const std::string norm = last.norm;
    const int64_t seq = last.seq;
    o.aheadChanges = changeCount(f);  // before the fetch: a commit after it shows
    std::size_t found = 0;
    if (runSeek(f, key, seekAfter, norm, seq, fixed, o.rows, found) != statusOk || found == 0) {
        dropReadAhead(o);  // the read asks the store itself
        return false;
    }
    o.aheadCount = found;
    o.aheadNext = 0;
    o.aheadEnd = found < fixed;
    o.floorKind = OpenFile::floorAfter;
    o.aheadFloor = norm;
    return true;
}

// An unlocked positioned read that starts a run: it fetches about as many rows
// as the last run took, and keeps those after the first for the steps to come.
//
// An equal read does this too on a store whose every fetch costs a round trip:
// lookups of values that come one after another (each property's owner) are
// then answered from one batch. The read finds the first row at or past the
// value; when that does not have it, there is none.
int16_t seekAhead(OpenFile& o, Call& c, int op, int key, const std::string& value) {
    SharedFile& f = *o.file;
    startRun(o);
    Seek kind;
    switch (op) {
    case opGetEqual: kind = seekGreaterOrEqual; break;
    case opGetGreater: kind = seekGreater; break;
    case opGetGreaterOrEqual: kind = seekGreaterOrEqual; break;
    case opGetFirst: kind = seekFirst; break;
    case opGetLess: kind = seekLess; break;
    case opGetLessOrEqual: kind = seekLessOrEqual; break;
    default: kind = seekLast; break;
    }
    // One more than the run: a walk of a range reads the first row past it.
    // An equal read on a store whose fetches cost a round trip takes a whole batch:
    // lookups in no particular order (each property's owner) then miss only
    // when they go below every value fetched since, a handful of times in a
    // file of a batch or two.
    const std::size_t fixed = f.abilities.fetchesCostARoundTrip ? f.abilities.readAheadRows : 0;
    const std::size_t limit = op == opGetEqual && fixed != 0 ? fixed : std::min(o.expectedRun + 1, largestBatch);
    o.aheadChanges = changeCount(f);  // before the fetch: a commit after it shows
    o.aheadLocal = f.localWrites;
    std::size_t found = 0;
    int16_t status = runSeek(f, key, kind, value, 0, limit, o.rows, found);
    if (status == statusOk && op == opGetEqual && (found == 0 || o.rows[0].norm != value)) {
        dropReadAhead(o);
        return statusKeyNotFound;
    }
    if (status != statusOk || found == 0) {
        dropReadAhead(o);
        return status != statusOk ? status : int16_t{statusEndOfFile};
    }
    o.aheadKey = key;
    o.aheadForward = seekIsForward(kind);
    o.aheadCount = found;
    o.aheadNext = 1;
    o.aheadEnd = found < limit;
    o.floorKind = kind == seekGreater ? OpenFile::floorAfter : OpenFile::floorFrom;
    o.aheadFloor = kind == seekFirst ? std::string() : value;
    o.batch = std::min(limit * 2, largestBatch);
    return deliver(o, c, key, o.rows[0]);
}

int16_t doRead(OpenFile& o, Call& c, int op, int bias) {
    SharedFile& f = *o.file;
    const int keyCount = static_cast<int>(f.specification.keys.size());
    const int key = c.keyNumber;
    if (key < 0 || key >= keyCount) return statusInvalidKeyNumber;
    const bool step = op == opGetNext || op == opGetPrevious;
    std::string value;
    if (step) {
        int16_t status = currencyOn(o, key);
        if (status != statusOk) return status;
    } else {
        const KeyDefinition& def = f.specification.keys[key];
        value = normalizeKey(f.specification, def, c.key, c.key ? std::min<std::size_t>(c.keyLength, def.length) : 0);
    }
    if (bias == 0) {
        if (step) {
            Row* row = nullptr;
            int16_t status = stepAhead(o, op, key, row);
            if (status != statusOk) return status;
            return deliver(o, c, key, *row);
        }
        bool absent = false;
        Row* ahead = fromReadAhead(o, op, key, value, absent);
        if (ahead == nullptr && !absent && nextBatch(o, op, key, value))
            ahead = fromReadAhead(o, op, key, value, absent);
        if (ahead != nullptr) {
            startRun(o);
            return deliver(o, c, key, *ahead);
        }
        if (absent) return statusKeyNotFound;
        if (readsAhead(f) && (startsRun(op) || (op == opGetEqual && f.abilities.fetchesCostARoundTrip &&
                                                !f.specification.keys[key].duplicates)))
            return seekAhead(o, c, op, key, value);
        Row row;
        int16_t status = locate(o, op, key, value, row);
        if (status != statusOk) return status;
        dropReadAhead(o);
        return deliver(o, c, key, row);
    }
    // Locked read: find, lock, read again; the answer must be the record locked.
    const bool wait = bias == 1 || bias == 3;
    for (int attempt = 0;; ++attempt) {
        Row row;
        int16_t status = locate(o, op, key, value, row);
        if (status != statusOk) return status;
        if (o.lockedPos != row.pos) {
            releaseRecordLock(o);
            status = lockRecord(o, row.pos, wait);
            if (status != statusOk) return status;
        }
        Row again;
        status = locate(o, op, key, value, again);
        if (status == statusOk && again.pos == row.pos) {
            dropReadAhead(o);
            return deliver(o, c, key, again);
        }
        releaseRecordLock(o);
        if (attempt == 100) return status != statusOk ? status : int16_t{statusRecordLocked};
    }
}

int16_t doGetDirect(OpenFile& o, Call& c, int bias) {
    SharedFile& f = *o.file;
    const int key = c.keyNumber;
    if (key < -1 || key >= static_cast<int>(f.specification.keys.size())) return statusInvalidKeyNumber;
    if (c.offered < 4) return statusDataBufferTooShort;
    uint32_t pos32;
    std::memcpy(&pos32, c.data, 4);
    const int64_t pos = pos32;
    if (pos == 0) return statusInvalidRecordAddress;
    if (bias != 0 && o.lockedPos != pos) {
        releaseRecordLock(o);
        int16_t status = lockRecord(o, pos, bias == 1 || bias == 3);
        if (status != statusOk) return status;
    }
    FullRow full;
    int16_t status = readByPosition(f, pos, full);
    if (status != statusOk) {
        if (bias != 0) releaseRecordLock(o);
        return status;
    }
    dropReadAhead(o);
    Row row;
    row.pos = pos;
    row.data = std::move(full.data);
    if (key >= 0) {
        row.norm = full.norms[key];
        row.seq = full.seqs[key];
    }
    return deliver(o, c, key, row);
}

int16_t doGetPosition(OpenFile& o, Call& c) {
    if (o.currentPos == 0) return statusInvalidPositioning;
    if (c.offered < 4) return statusDataBufferTooShort;
    const uint32_t pos = static_cast<uint32_t>(o.currentPos);
    std::memcpy(c.data, &pos, 4);
    setLength(c, 4);
    return statusOk;
}

// The bytes a write stores: the fixed part, or everything offered when the file
// holds variable-length records.
int16_t recordToStore(const SharedFile& f, const Call& c, uint32_t& size) {
    if (c.data == nullptr || c.offered < f.specification.recordLength) return statusDataBufferTooShort;
    size = (f.specification.fileFlags & fileVariableLength) ? c.offered : f.specification.recordLength;
    return size > maxRecordBytes ? statusInvalidRecordLength : statusOk;
}

void returnKey(OpenFile& o, Call& c, int key) {
    if (c.key == nullptr || key < 0) return;
    const KeyDefinition& def = o.file->specification.keys[key];
    if (c.keyLength < def.length) return;
    const std::string raw = extractKey(def, c.data);
    std::memcpy(c.key, raw.data(), raw.size());
}

int16_t doInsert(OpenFile& o, Call& c) {
    SharedFile& f = *o.file;
    uint32_t size = 0;
    int16_t status = recordToStore(f, c, size);
    if (status != statusOk) return status;
    const std::vector<std::string> norms = normsOf(f, c.data);
    int64_t pos = 0;
    std::vector<int64_t> seqs;
    status = writeAtomically(f, [&]() { return f.store->insert(c.data, size, norms, pos, seqs); });
    if (status != statusOk) return status;
    noteWrite(f);
    dropReadAhead(o);
    o.currentPos = pos;
    const int key = c.keyNumber;
    if (key >= 0 && key < static_cast<int>(f.specification.keys.size())) {
        o.currentKey = key;
        o.currentNorm = norms[key];
        o.currentSeq = seqs[key];
        returnKey(o, c, key);
    } else {
        o.currentKey = -1;
    }
    return statusOk;
}

int16_t doUpdate(OpenFile& o, Call& c) {
    SharedFile& f = *o.file;
    if (o.currentPos == 0) return statusInvalidPositioning;
    uint32_t size = 0;
    int16_t status = recordToStore(f, c, size);
    if (status != statusOk) return status;
    bool taken = false;
    status = guardRecord(o, o.currentPos, taken);
    if (status != statusOk) return status;
    const std::vector<std::string> norms = normsOf(f, c.data);
    std::vector<int64_t> seqs;
    const int64_t pos = o.currentPos;
    status = writeAtomically(f, [&]() { return f.store->update(pos, c.data, size, norms, seqs); });
    if (taken) o.lock->unlockRecord(pos);
    if (status != statusOk) return status;
    noteWrite(f);
    dropReadAhead(o);
    releaseRecordLock(o);
    int key = c.keyNumber;
    if (key < 0 || key >= static_cast<int>(norms.size())) key = o.currentKey;
    if (key >= 0) {
        o.currentKey = key;
        o.currentNorm = norms[key];
        o.currentSeq = seqs[key];
        returnKey(o, c, key);
    }
    return statusOk;
}

int16_t doDelete(OpenFile& o) {
    SharedFile& f = *o.file;
    if (o.currentPos == 0) return statusInvalidPositioning;
    const int64_t pos = o.currentPos;
    bool taken = false;
    int16_t status = guardRecord(o, pos, taken);
    if (status != statusOk) return status;
    status = writeAtomically(f, [&]() { return f.store->remove(pos); });
    if (taken) o.lock->unlockRecord(pos);
    if (status != statusOk) return status;
    noteWrite(f);
    dropReadAhead(o);
    releaseRecordLock(o);
    // The place in the index stays, so next and previous go on from there.
    o.currentPos = 0;
    return statusOk;
}

int16_t endTransaction(bool commit) {
    if (!rm.inTransaction) return statusNoTransaction;
    int16_t status = statusOk;
    std::vector<SharedFile*> finished;
    for (auto& f : rm.files) {
        if (!f->writing) continue;
        if (commit) {
            int16_t s = f->store->commit();
            if (s != statusOk && status == statusOk) status = s;
        } else {
            f->store->rollback();
        }
        f->writing = false;
        ++f->localWrites;
        if (f->opens == 0) finished.push_back(f.get());
    }
    rm.inTransaction = false;
    for (SharedFile* f : finished) closeShared(f);
    return status;
}

// The store's connection went with a transaction or record locks on it: the
// transaction is over and every record lock is released, so that a new begin
// works and a locked read takes its lock again.
void forgetLostSession() {
    for (auto& p : rm.opens)
        if (p) p->lockedPos = 0;
    std::vector<SharedFile*> finished;
    for (auto& f : rm.files) {
        if (f->writing) {
            f->writing = false;
            ++f->localWrites;
            if (f->opens == 0) finished.push_back(f.get());
        }
    }
    rm.inTransaction = false;
    for (SharedFile* f : finished) closeShared(f);
}

int16_t doReset() {
    if (rm.inTransaction) endTransaction(false);
    for (auto& p : rm.opens)
        if (p) closeOpen(p.get());
    rm.opens.clear();
    return statusOk;
}

}  // namespace

uint32_t openStamp(const uint8_t* positionBlock) {
    const OpenFile* o = findOpen(positionBlock);
    return o != nullptr ? o->generation : 0;
}

void setRootFolder(const std::string& rootDir) { rm.rootDir = rootDir; }

void setInstallationServer(const std::string& connection) { rm.installationServer = connection; }

std::string configuredConnection() {
    const std::string connection = os::getEnv("ZELDB");
    return connection.empty() ? rm.installationServer : connection;
}

void useStore(const std::string& connection) {
    rm.storeForced = true;
    rm.forcedConnection = connection;
}

void useStore(std::unique_ptr<Store> store) {
    rm.storeHanded = true;
    rm.handedStore = std::move(store);
}

void useConfiguredStore() {
    rm.storeForced = false;
    rm.forcedConnection.clear();
    rm.storeHanded = false;
    rm.handedStore.reset();
}

int16_t removeDataFile(const std::string& name) {
    if (name.empty()) return statusInvalidFileName;
    return currentStore(rm).remove(name);
}

int16_t statWithoutCount(const uint8_t* positionBlock, void* dataBuffer, uint32_t* dataLength) {
    const OpenFile* o = findOpen(positionBlock);
    if (o == nullptr) return statusFileNotOpen;
    const uint32_t offered = dataLength != nullptr && dataBuffer != nullptr ? *dataLength : 0;
    Call c{static_cast<uint8_t*>(dataBuffer), offered, dataLength, nullptr, 0, 0};
    return giveStatistics(*o->file, c, 0);
}

bool awaitCommitNews(int timeoutMs) { return rm.store && rm.store->awaitNews(timeoutMs); }

std::string storeFailure() { return rm.store ? rm.store->lastError() : std::string(); }

std::vector<FileHolder> fileHolders(const std::string& name) { return currentStore(rm).holdersOf(name); }

void connectAhead() { currentStore(rm).connectAhead(); }

void expectOpens(const std::vector<std::string>& names) { currentStore(rm).expectOpens(names); }

uint64_t storeRoundTrips() { return rm.retiredRoundTrips + (rm.store ? rm.store->roundTrips() : 0); }

StoreHooks storeHooks;

void tellStoreNotice(const std::string& line) {
    if (storeHooks.notice) {
        storeHooks.notice(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace recman

namespace recman {
namespace {
int16_t call(uint16_t operation, uint8_t* positionBlock, void* dataBuffer, uint32_t* dataLength, void* keyBuffer,
             uint8_t keyLength, int8_t keyNumber);
}  // namespace
}  // namespace recman

int16_t btrcall(uint16_t operation, uint8_t* positionBlock, void* dataBuffer, uint32_t* dataLength,
                void* keyBuffer, uint8_t keyLength, int8_t keyNumber) {
    using namespace recman;
    int16_t status = call(operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber);
    // A transaction or record locks lost with the server's connection are
    // reported once, by the call that found out, with 2 whatever else it
    // found: a program that took its 8 or 84 for the answer would go on with
    // a transaction that is gone, and its next writes would be kept alone.
    if (rm.store && rm.store->sessionLost()) {
        forgetLostSession();
        status = statusIoError;
    }
    return status;
}

namespace recman {
namespace {
int16_t call(uint16_t operation, uint8_t* positionBlock, void* dataBuffer, uint32_t* dataLength, void* keyBuffer,
             uint8_t keyLength, int8_t keyNumber) {
    const int op = operation % 100;
    const int bias = operation / 100;
    const uint32_t offered = dataLength != nullptr && dataBuffer != nullptr ? *dataLength : 0;
    Call c{static_cast<uint8_t*>(dataBuffer), offered, dataLength, static_cast<uint8_t*>(keyBuffer), keyLength,
           keyNumber};
    // Lock biases go with reads. Get position and begin transaction take them
    // too and ignore them: the data layer adds the bias to those codes as well.
    const bool takesBias = (op >= opGetEqual && op <= opGetLast) || op == opGetDirect || op == opGetPosition ||
                           op == opBeginTransaction;
    if (bias > 4 || (bias != 0 && !takesBias)) return statusInvalidOperation;

    switch (op) {
    case opCreate: return doCreate(c);
    case opReset: return doReset();
    case opBeginTransaction:
        if (rm.inTransaction) return statusTransactionActive;
        rm.inTransaction = true;
        return statusOk;
    case opEndTransaction: return endTransaction(true);
    case opAbortTransaction: return endTransaction(false);
    case opOpen:
        if (positionBlock == nullptr) return statusFileNotOpen;
        return doOpen(positionBlock, c);
    default: break;
    }

    OpenFile* o = findOpen(positionBlock);
    if (o == nullptr) return statusFileNotOpen;
    int16_t status;
    switch (op) {
    case opClose:
        closeOpen(o);
        return statusOk;
    case opStat: return doStat(*o, c);
    case opInsert: return doInsert(*o, c);
    case opUpdate: return doUpdate(*o, c);
    case opDelete: return doDelete(*o);
    case opGetPosition: return doGetPosition(*o, c);
    case opGetDirect: status = doGetDirect(*o, c, bias); break;
    case opUnlock:
        releaseRecordLock(*o);
        return statusOk;
    case opGetEqual: case opGetNext: case opGetPrevious: case opGetGreater: case opGetGreaterOrEqual:
    case opGetLess: case opGetLessOrEqual: case opGetFirst: case opGetLast:
        status = doRead(*o, c, op, bias);
        break;
    default: return statusInvalidOperation;
    }
    // A read that failed returns no record.
    if (status != statusOk && status != statusDataBufferTooShort) {
        if (dataLength != nullptr) *dataLength = 0;
    }
    return status;
}
}  // namespace
}  // namespace recman
