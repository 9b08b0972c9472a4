// The in-memory store: data files as ordered maps in this process, for tests.
//
// Each file keeps its records by position and, per key, an ordered map from
// (normalised key, sequence) to position: the same order the other stores keep
// in their indexes. A counter moved by every commit is the change signal. A
// write transaction keeps an undo list; rollback plays it backwards. Names
// are compared with "\" as "/" and letters in lower case. There is only this
// process, so the open and record locks never conflict here: the engine
// settles conflicts between the opens of one process.
//
// MemoryFaults injects what a real store does on a bad day: the Nth write
// fails, the connection is lost (every call then fails with 2, as on the
// server), calls answer slowly, the store reports busy.
#include "platform/recman/memory_store.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <thread>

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
    // The write transaction: what undoes each write, latest last.
    bool writing = false;
    struct Undo {
        int64_t pos;
        bool existed;  // false: the write made the record
        MemoryRecord before;
    };
    std::vector<Undo> undo;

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

struct MemoryState {
    std::map<std::string, std::shared_ptr<MemoryData>> files;
    std::shared_ptr<MemoryFaults> faults;
    uint64_t nextGeneration = 1;
    std::string lastError;

    // Every call passes here first: slow answers, a lost connection.
    bool reachable() {
        ++faults->calls;
        if (faults->answerDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults->answerDelayMs));
        if (!faults->connectionLost) return true;
        lastError = "the in-memory store's connection is lost";
        return false;
    }
    // A write that the switches let through, or the status it fails with.
    int16_t writeAllowed() {
        if (!reachable()) return statusIoError;
        if (faults->failWriteIn > 0 && --faults->failWriteIn == 0) return faults->failStatus;
        return statusOk;
    }
};

struct MemoryLock final : OpenLock {
    std::shared_ptr<MemoryData> file;
    ~MemoryLock() override { --file->opens; }
    LockResult lockRecord(int64_t, bool) override { return LockResult::acquired; }
    void unlockRecord(int64_t) override {}
};

struct MemoryFile final : StoreFile {
    std::shared_ptr<MemoryData> f;
    std::shared_ptr<MemoryState> state;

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

    int16_t begin(bool) override {
        if (!state->reachable()) return statusIoError;
        if (state->faults->busy) return statusFileLocked;
        f->writing = true;
        f->undo.clear();
        return statusOk;
    }

    int16_t commit() override {
        if (!state->reachable()) {
            rollback();
            return statusIoError;
        }
        f->writing = false;
        f->undo.clear();
        ++f->changes;
        return statusOk;
    }

    void rollback() override {
        for (auto u = f->undo.rbegin(); u != f->undo.rend(); ++u) {
            f->unplace(u->pos);
            if (u->existed) f->place(u->pos, u->before);
        }
        f->undo.clear();
        f->writing = false;
    }

    int64_t draw() { return ++f->drawn; }

    int16_t insert(const uint8_t* data, uint32_t size, const std::vector<std::string>& norms, int64_t& pos,
                   std::vector<int64_t>& seqs) override {
        int16_t status = state->writeAllowed();
        if (status != statusOk) return status;
        if (f->taken(norms, 0)) return statusDuplicateKey;
        pos = draw();
        seqs.assign(norms.size(), 0);
        for (std::size_t k = 0; k < norms.size(); ++k)
            if (f->specification.keys[k].duplicates) seqs[k] = pos;
        f->place(pos, {std::string(reinterpret_cast<const char*>(data), size), norms, seqs});
        f->undo.push_back({pos, false, {}});
        return statusOk;
    }

    int16_t update(int64_t pos, const uint8_t* data, uint32_t size, const std::vector<std::string>& norms,
                   std::vector<int64_t>& seqs) override {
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
        f->undo.push_back({pos, true, std::move(before)});
        return statusOk;
    }

    int16_t remove(int64_t pos) override {
        int16_t status = state->writeAllowed();
        if (status != statusOk) return status;
        auto it = f->records.find(pos);
        if (it == f->records.end()) return statusInvalidPositioning;
        MemoryRecord before = it->second;
        f->unplace(pos);
        f->undo.push_back({pos, true, std::move(before)});
        return statusOk;
    }

    int16_t count(int64_t& records) override {
        if (!state->reachable()) return statusIoError;
        records = static_cast<int64_t>(f->records.size());
        return statusOk;
    }

    bool hasSignal() override { return true; }
    uint64_t changes() override { return f->changes; }
};

struct MemoryStore final : Store {
    StoreAbilities abilities() const override { return {}; }
    std::shared_ptr<MemoryState> state = std::make_shared<MemoryState>();

    int16_t create(const std::string& name, const FileSpecification& specification, bool replace) override {
        if (!state->reachable()) return statusIoError;
        if (state->faults->busy) return statusFileLocked;
        auto& slot = state->files[canonicalName(name)];
        if (slot && !replace) return statusFileExists;
        if (slot && slot->opens > 0) return statusFileLocked;
        auto data = std::make_shared<MemoryData>();
        data->specification = specification;
        data->generation = state->nextGeneration++;
        data->index.resize(specification.keys.size());
        // A file made anew under an old name is another file: rows read ahead from
        // the old one must not pass for its own.
        if (slot) data->changes = slot->changes + 1;
        slot = std::move(data);
        return statusOk;
    }

    int16_t remove(const std::string& name) override {
        if (!state->reachable()) return statusIoError;
        auto it = state->files.find(canonicalName(name));
        if (it == state->files.end()) return statusFileNotFound;
        if (it->second->opens > 0) return statusFileLocked;
        state->files.erase(it);
        return statusOk;
    }

    int16_t open(const std::string& name, bool, std::string& identity, std::unique_ptr<OpenLock>& lock) override {
        if (!state->reachable()) return statusIoError;
        if (state->faults->busy) return statusFileLocked;
        auto it = state->files.find(canonicalName(name));
        if (it == state->files.end()) return statusFileNotFound;
        auto l = std::make_unique<MemoryLock>();
        l->file = it->second;
        ++it->second->opens;
        identity = it->first + '#' + std::to_string(it->second->generation);
        lock = std::move(l);
        return statusOk;
    }

    int16_t load(const std::string& name, const std::string& identity, FileSpecification& specification,
                 std::unique_ptr<StoreFile>& out) override {
        if (!state->reachable()) return statusIoError;
        auto it = state->files.find(canonicalName(name));
        if (it == state->files.end() || identity != it->first + '#' + std::to_string(it->second->generation))
            return statusFileNotFound;  // replaced meanwhile
        specification = it->second->specification;
        auto f = std::make_unique<MemoryFile>();
        f->f = it->second;
        f->state = state;
        out = std::move(f);
        return statusOk;
    }

    std::string lastError() const override { return state->faults->connectionLost ? state->lastError : std::string(); }
};

}  // namespace

std::unique_ptr<Store> makeMemoryStore(std::shared_ptr<MemoryFaults> faults) {
    auto store = std::make_unique<MemoryStore>();
    store->state->faults = faults ? std::move(faults) : std::make_shared<MemoryFaults>();
    return store;
}

}  // namespace recman
