// The in-memory store: data files as ordered maps in this process, for tests.
//
// Each file keeps its records by position and, per key, an ordered map from
// (normalised key, sequence) to position: the same order the other stores keep
// in their indexes. A counter moved by every commit is the change signal. The
// write transaction under way (one file's, or on the server model every
// file's) keeps an undo list; rollback plays it backwards. Names are compared
// with "\" as "/" and letters in lower case. Record locks belong to a session:
// the opens of one store share its session, and the engine settles conflicts
// between them; stores made on the same MemoryFiles conflict as programs do.
//
// MemoryFaults injects what a real store does on a bad day: the Nth write
// fails (alone, or taking the server's transaction with it), the commit is
// refused, the connection or the session is lost, calls answer slowly or past
// the answer limit, the store reports busy.
#include "platform/recman/memory_store.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "platform/os/os.h"
#include "platform/recman/btrcall.h"

namespace recman {

namespace {

using IndexKey = std::pair<std::string, int64_t>;  // (normalised key, sequence)

struct MemoryRecord {
    std::string data;
    std::vector<std::string> norms;
    std::vector<int64_t> seqs;
};

// One data file.
struct MemoryData {
    FileSpecification specification;
    uint64_t generation = 0;  // tells a file apart from an earlier one of the same name
    std::map<int64_t, MemoryRecord> records;
    std::vector<std::map<IndexKey, int64_t>> index;
    int64_t drawn = 0;     // the last position or sequence drawn; never given again
    uint64_t changes = 0;  // the change signal
    int opens = 0;

    void place(int64_t pos, MemoryRecord record) {
        for (std::size_t k = 0; k < index.size(); ++k) index[k][{record.norms[k], record.seqs[k]}] = pos;
        records[pos] = std::move(record);
    }
    void unplace(int64_t pos) {
        auto it = records.find(pos);
        if (it == records.end()) return;
        for (std::size_t k = 0; k < index.size(); ++k) index[k].erase({it->second.norms[k], it->second.seqs[k]});
        records.erase(it);
    }
    // Whether a unique key value is taken by a record other than pos.
    bool taken(const std::vector<std::string>& norms, int64_t pos) const {
        for (std::size_t k = 0; k < index.size(); ++k) {
            if (specification.keys[k].duplicates) continue;
            auto it = index[k].find({norms[k], 0});
            if (it != index[k].end() && it->second != pos) return true;
        }
        return false;
    }
};

// Letter case ignored as on disk, accented letters of code page 850 too.
std::string canonicalName(const std::string& name) {
    std::string out = os::lowerCaseCp850(name);
    for (char& ch : out)
        if (ch == '\\') ch = '/';
    return out;
}

}  // namespace

struct MemoryFiles {
    std::map<std::string, std::shared_ptr<MemoryData>> files;
    uint64_t nextGeneration = 1;
    uint64_t nextSession = 1;
    // Record locks: the session holding each (file, position).
    std::map<std::pair<const MemoryData*, int64_t>, uint64_t> recordLocks;
};

namespace {

// One store: a program's session on the files.
struct MemoryState {
    std::shared_ptr<MemoryFiles> shared;
    std::shared_ptr<MemoryFaults> faults;
    MemoryModel model = MemoryModel::embedded;
    uint64_t session = 0;
    std::string lastError;
    bool heldLost = false;  // a transaction or record locks went with a session
    // The write transaction: the process transaction (server: across files)
    // or one write's; what undoes each write, latest last.
    bool inTransaction = false;
    bool aborted = false;  // taken with a failed write: only its end is left
    struct Undo {
        std::shared_ptr<MemoryData> file;
        int64_t pos;
        bool existed;  // false: the write made the record
        MemoryRecord before;
    };
    std::vector<Undo> undo;

    bool server() const { return model == MemoryModel::server; }

    void undoAll() {
        for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
            u->file->unplace(u->pos);
            if (u->existed) u->file->place(u->pos, u->before);
        }
        undo.clear();
    }
    // Commits what the undo list holds: the change signal of every file written moves.
    void keep() {
        std::set<MemoryData*> written;
        for (const Undo& u : undo) written.insert(u.file.get());
        for (MemoryData* f : written) ++f->changes;
        undo.clear();
    }
    void countLocks() {
        faults->recordLocksHeld = static_cast<std::size_t>(std::count_if(
            shared->recordLocks.begin(), shared->recordLocks.end(), [&](const auto& l) { return l.second == session; }));
    }
    // The session is gone with its transaction and record locks; the next
    // call works on a new one.
    void loseSession(const std::string& why) {
        const bool held = inTransaction || faults->recordLocksHeld > 0;
        heldLost = heldLost || held;
        undoAll();
        inTransaction = aborted = false;
        std::erase_if(shared->recordLocks, [&](const auto& l) { return l.second == session; });
        session = shared->nextSession++;
        countLocks();
        lastError = why + (held ? "; the transaction and record locks held on it are gone" : "");
    }

    // Every call passes here first: slow answers, a lost connection or session.
    bool reachable() {
        ++faults->calls;
        if (server() && faults->answerLimitMs > 0 && faults->answerDelayMs > faults->answerLimitMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(faults->answerLimitMs));
            loseSession("the in-memory server did not answer within " + std::to_string(faults->answerLimitMs) + " ms");
            return false;
        }
        if (faults->answerDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults->answerDelayMs));
        if (server() && faults->loseSessionIn > 0 && --faults->loseSessionIn == 0) {
            loseSession("the in-memory server ended the session");
            return false;
        }
        if (faults->connectionLost) {
            lastError = "the in-memory store's connection is lost";
            return false;
        }
        if (aborted) {
            lastError = "the transaction was aborted by a write that failed in it; only its end is left";
            return false;
        }
        return true;
    }
    // After every write: the session lost once it has answered.
    void afterWrite() {
        if (server() && faults->loseSessionAfterWriteIn > 0 && --faults->loseSessionAfterWriteIn == 0)
            loseSession("the in-memory server's connection dropped after an answer");
    }
    // A write that the switches let through, or the status it fails with.
    int16_t writeAllowed() {
        if (!reachable()) return statusIoError;
        if (faults->failWriteIn > 0 && --faults->failWriteIn == 0) {
            if (server() && inTransaction && faults->failedWriteAbortsTransaction) aborted = true;
            return faults->failStatus;
        }
        return statusOk;
    }
};

// Passes afterWrite once the write it guards has its answer.
struct AfterWrite {
    MemoryState& state;
    ~AfterWrite() { state.afterWrite(); }
};

struct MemoryLock final : OpenLock {
    std::shared_ptr<MemoryData> file;
    std::shared_ptr<MemoryState> state;
    std::set<int64_t> held;  // positions this open locked (its session may have lost them since)
    ~MemoryLock() override {
        for (const int64_t pos : held) release(pos);
        --file->opens;
    }
    void release(int64_t pos) {
        auto& locks = state->shared->recordLocks;
        auto it = locks.find({file.get(), pos});
        if (it != locks.end() && it->second == state->session) locks.erase(it);
        state->countLocks();
    }
    // A lock another session holds is not given, waiting or not: it is held
    // past the time a wait would last.
    LockResult lockRecord(int64_t pos, bool) override {
        if (!state->reachable()) return LockResult::failed;
        auto [it, made] = state->shared->recordLocks.try_emplace({file.get(), pos}, state->session);
        if (!made && it->second != state->session) return LockResult::conflict;
        held.insert(pos);
        state->countLocks();
        return LockResult::acquired;
    }
    void unlockRecord(int64_t pos) override {
        if (held.erase(pos) != 0) release(pos);
    }
};

struct MemoryFile final : StoreFile {
    std::shared_ptr<MemoryData> f;
    std::shared_ptr<MemoryState> state;
    bool oneWrite = false;

    int16_t seek(int key, Seek kind, const std::string& norm, int64_t seq, std::size_t limit, std::vector<Row>& rows,
                 std::size_t& found) override {
        found = 0;
        if (!state->reachable()) return statusIoError;
        const auto& index = f->index[key];
        constexpr int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
        // The first row in the seek's direction.
        std::map<IndexKey, int64_t>::const_iterator it;
        switch (kind) {
        case seekFirst: case seekLast: it = kind == seekFirst ? index.begin() : index.end(); break;
        case seekEqual: case seekGreaterOrEqual: case seekLess: it = index.lower_bound({norm, low}); break;
        case seekGreater: case seekLessOrEqual: it = index.upper_bound({norm, high}); break;
        case seekAfter: it = index.upper_bound({norm, seq}); break;
        default: it = index.lower_bound({norm, seq}); break;  // before
        }
        if (rows.size() < limit) rows.resize(limit);
        const bool forward = seekIsForward(kind);
        while (found < limit) {
            if (forward) {
                if (it == index.end() || (kind == seekEqual && it->first.first != norm)) break;
            } else {
                if (it == index.begin()) break;
                --it;
            }
            Row& r = rows[found++];
            r.pos = it->second;
            r.data = f->records.at(r.pos).data;
            r.norm = it->first.first;
            r.seq = it->first.second;
            if (forward) ++it;
        }
        return statusOk;
    }

    int16_t fetch(int64_t pos, FullRow& row) override {
        if (!state->reachable()) return statusIoError;
        auto it = f->records.find(pos);
        if (it == f->records.end()) return statusInvalidRecordAddress;
        row.pos = pos;
        row.data = it->second.data;
        row.norms = it->second.norms;
        row.seqs = it->second.seqs;
        return statusOk;
    }

    // forOneWrite: a transaction of this file's own; otherwise the process
    // transaction, which on the server model this file joins.
    int16_t begin(bool forOneWrite) override {
        if (!state->reachable()) return statusIoError;
        if (state->faults->busy) return statusFileLocked;
        oneWrite = forOneWrite;
        if (!forOneWrite) state->inTransaction = true;
        return statusOk;
    }

    int16_t commit() override {
        if (oneWrite) {
            oneWrite = false;
            if (!state->reachable()) {
                state->undoAll();
                return statusIoError;
            }
            state->keep();
            return statusOk;
        }
        if (!state->inTransaction) return statusOk;  // ended with another file of the process
        if (state->aborted || state->faults->commitFails) {
            state->undoAll();
            state->inTransaction = state->aborted = false;
            state->lastError = "the in-memory server refused the commit";
            return statusIoError;
        }
        if (!state->reachable()) {
            state->undoAll();
            state->inTransaction = false;
            return statusIoError;
        }
        state->inTransaction = false;
        state->keep();
        return statusOk;
    }

    void rollback() override {
        if (oneWrite) oneWrite = false;
        else if (state->inTransaction) state->inTransaction = state->aborted = false;
        else return;  // ended with another file of the process
        state->undoAll();
    }

    int64_t draw() { return ++f->drawn; }

    int16_t insert(const uint8_t* data, uint32_t size, const std::vector<std::string>& norms, int64_t& pos,
                   std::vector<int64_t>& seqs) override {
        const AfterWrite after{*state};
        int16_t status = state->writeAllowed();
        if (status != statusOk) return status;
        if (f->taken(norms, 0)) return statusDuplicateKey;
        pos = draw();
        seqs.assign(norms.size(), 0);
        for (std::size_t k = 0; k < norms.size(); ++k)
            if (f->specification.keys[k].duplicates) seqs[k] = pos;
        f->place(pos, {std::string(reinterpret_cast<const char*>(data), size), norms, seqs});
        state->undo.push_back({f, pos, false, {}});
        return statusOk;
    }

    int16_t update(int64_t pos, const uint8_t* data, uint32_t size, const std::vector<std::string>& norms,
                   std::vector<int64_t>& seqs) override {
        const AfterWrite after{*state};
        int16_t status = state->writeAllowed();
        if (status != statusOk) return status;
        auto it = f->records.find(pos);
        if (it == f->records.end()) return statusInvalidPositioning;
        if (f->taken(norms, pos)) return statusDuplicateKey;
        MemoryRecord before = it->second;
        // A duplicate key keeps its place among equals unless its value changes.
        seqs.assign(norms.size(), 0);
        for (std::size_t k = 0; k < norms.size(); ++k)
            if (f->specification.keys[k].duplicates) seqs[k] = norms[k] == before.norms[k] ? before.seqs[k] : draw();
        f->unplace(pos);
        f->place(pos, {std::string(reinterpret_cast<const char*>(data), size), norms, seqs});
        state->undo.push_back({f, pos, true, std::move(before)});
        return statusOk;
    }

    int16_t remove(int64_t pos) override {
        const AfterWrite after{*state};
        int16_t status = state->writeAllowed();
        if (status != statusOk) return status;
        auto it = f->records.find(pos);
        if (it == f->records.end()) return statusInvalidPositioning;
        MemoryRecord before = it->second;
        f->unplace(pos);
        state->undo.push_back({f, pos, true, std::move(before)});
        return statusOk;
    }

    int16_t count(int64_t& records) override {
        if (!state->reachable()) return statusIoError;
        records = static_cast<int64_t>(f->records.size());
        return statusOk;
    }

    // Nothing is read ahead inside the server's transaction, as on the server.
    bool hasSignal() override { return !(state->server() && state->inTransaction); }
    uint64_t changes() override { return f->changes; }
};

struct MemoryStore final : Store {
    // The server model: small batches, so that short files take several.
    StoreAbilities abilities() const override {
        if (!state->server()) return {};
        return {.transactionsSpanFiles = true, .fetchesCostARoundTrip = true, .readAheadRows = 8};
    }
    std::shared_ptr<MemoryState> state = std::make_shared<MemoryState>();

    int16_t create(const std::string& name, const FileSpecification& specification, bool replace) override {
        if (!state->reachable()) return statusIoError;
        if (state->faults->busy) return statusFileLocked;
        auto& slot = state->shared->files[canonicalName(name)];
        if (slot && !replace) return statusFileExists;
        if (slot && slot->opens > 0) return statusFileLocked;
        auto data = std::make_shared<MemoryData>();
        data->specification = specification;
        data->generation = state->shared->nextGeneration++;
        data->index.resize(specification.keys.size());
        // A file made anew under an old name is another file: rows read ahead from
        // the old one must not pass for its own.
        if (slot) data->changes = slot->changes + 1;
        slot = std::move(data);
        return statusOk;
    }

    int16_t remove(const std::string& name) override {
        if (!state->reachable()) return statusIoError;
        auto it = state->shared->files.find(canonicalName(name));
        if (it == state->shared->files.end()) return statusFileNotFound;
        if (it->second->opens > 0) return statusFileLocked;
        state->shared->files.erase(it);
        return statusOk;
    }

    int16_t open(const std::string& name, bool, std::string& identity, std::unique_ptr<OpenLock>& lock) override {
        if (!state->reachable()) return statusIoError;
        if (state->faults->busy) return statusFileLocked;
        auto it = state->shared->files.find(canonicalName(name));
        if (it == state->shared->files.end()) return statusFileNotFound;
        auto l = std::make_unique<MemoryLock>();
        l->file = it->second;
        l->state = state;
        ++it->second->opens;
        identity = it->first + '#' + std::to_string(it->second->generation);
        lock = std::move(l);
        return statusOk;
    }

    int16_t load(const std::string& name, const std::string& identity, FileSpecification& specification,
                 std::unique_ptr<StoreFile>& out) override {
        if (!state->reachable()) return statusIoError;
        auto it = state->shared->files.find(canonicalName(name));
        if (it == state->shared->files.end() || identity != it->first + '#' + std::to_string(it->second->generation))
            return statusFileNotFound;  // replaced meanwhile
        specification = it->second->specification;
        auto f = std::make_unique<MemoryFile>();
        f->f = it->second;
        f->state = state;
        out = std::move(f);
        return statusOk;
    }

    std::string lastError() const override { return state->lastError; }
    bool sessionLost() override { return std::exchange(state->heldLost, false); }
};

}  // namespace

std::shared_ptr<MemoryFiles> makeMemoryFiles() { return std::make_shared<MemoryFiles>(); }

std::unique_ptr<Store> makeMemoryStore(std::shared_ptr<MemoryFaults> faults, MemoryModel model,
                                       std::shared_ptr<MemoryFiles> files) {
    auto store = std::make_unique<MemoryStore>();
    store->state->faults = faults ? std::move(faults) : std::make_shared<MemoryFaults>();
    store->state->model = model;
    store->state->shared = files ? std::move(files) : makeMemoryFiles();
    store->state->session = store->state->shared->nextSession++;
    return store;
}

}  // namespace recman
