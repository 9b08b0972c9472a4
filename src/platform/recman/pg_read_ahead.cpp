// The next batch of a walk, asked for as soon as the batch before it
// arrived, so the server finds it while the steps go through that one. One
// request is out at a time; its answer is read before any other request (the
// answers come in the order of the requests) and kept for the seek it was
// sent for, beside the answers of other files' walks (the report walks units
// and receipts in turn): unless a write or a transaction came between, or a
// change signal of its file arrived since it was sent.
#include <algorithm>

#include "platform/recman/pg_session.h"

namespace recman {

namespace {

// The smallest batch whose walk goes on being asked for ahead: a long walk's.
constexpr std::size_t chainedBatch = 1024;
// A walk that has the session to itself asks for batches twice as large as
// the one before (fewer statements for the server to plan and start), while an
// answer stays within about a megabyte here, some 400 kB on the wire: larger
// ones would wait in the server for the client to read them.
constexpr std::size_t largestAhead = 8192;
constexpr std::size_t largestAnswer = 1024 * 1024;  // bytes of an answer in libpq

}  // namespace

// The answer out, once it has come whole, is read at once and the next batch
// of its walk asked for. Looked at between steps (changes()).
void Session::pump() {
    if (aheads.empty() || aheads.back().answered || conn == nullptr || inTransaction() || !ours()) return;
    if (PQconsumeInput(conn) == 0 || PQisBusy(conn)) return;
    const Ahead& out = aheads.back();
    const int file = out.file, key = out.key;
    const Seek kind = out.kind;
    // Nothing else was asked while it was out, and no other walk keeps
    // batches: the walk has the session to itself.
    const bool alone = out.tripsAtSend == roundTrips &&
                       std::all_of(aheads.begin(), aheads.end(), [&](const Ahead& a) {
                           return a.file == file && a.key == key && a.kind == kind;
                       });
    settle();
    topUp(file, key, kind, alone);
}

// With nothing out, asks for the batch after the last one of a walk that has
// come, unless enough of them wait for its steps already; twice as large when
// the walk has the session to itself, while an answer stays within
// largestAnswer.
void Session::topUp(int file, int key, Seek kind, bool alone) {
    if (conn == nullptr || inTransaction() || aheads.size() >= maxKept || (!aheads.empty() && !aheads.back().answered))
        return;
    const Ahead* newest = nullptr;
    int waiting = 0;
    for (const Ahead& a : aheads)
        if (a.file == file && a.key == key && a.kind == kind) {
            newest = &a;
            ++waiting;
        }
    if (newest == nullptr || waiting >= mostWaiting) return;
    const Ahead& done = *newest;
    const Result& r = done.answer;
    if (!done.shape || r.status() != PGRES_TUPLES_OK || signals[file] != done.signalsAtSend ||
        static_cast<std::size_t>(r.rows()) != done.limit)
        return;  // the walk ends there, or a commit came: the steps ask afresh
    // A walk whose batches are still growing may be a short one: its steps
    // ask for the next batch themselves, which is soon enough.
    if (done.limit < chainedBatch) return;
    const KeyDefinition& def = done.shape->keys[static_cast<std::size_t>(key)];
    const int last = r.rows() - 1;
    Ahead next;
    const char* record = r.binary(last, 1, -1);
    if (record == nullptr || (def.duplicates && !r.int8(last, 2, next.seq))) return;  // the seek reports it
    normalizeRecordKey(*done.shape, def, reinterpret_cast<const uint8_t*>(record),
                       static_cast<std::size_t>(PQgetlength(r.r, last, 1)), next.norm);
    if (!def.duplicates) next.seq = 0;
    next.limit = alone && PQresultMemorySize(r.r) * 2 <= largestAnswer ? std::min(done.limit * 2, largestAhead)
                                                                       : done.limit;
    next.file = file;
    next.key = key;
    next.kind = kind;
    next.statement = done.statement;
    next.shape = done.shape;
    sendNext(std::move(next));
}

// Sends a batch of a walk ahead (nothing may be out).
void Session::sendNext(Ahead next) {
    Params p;
    p.bytes(next.norm);
    p.int8(next.seq);
    p.int8(static_cast<int64_t>(next.limit));
    next.signalsAtSend = signals[next.file];
    if (!sendPrepared(next.statement, p)) return;
    next.tripsAtSend = roundTrips;
    aheads.push_back(std::move(next));
}

// Reads the answer to the request sent ahead, if one is out, and keeps it;
// within the answer limit from now (the server has had it since it went out).
void Session::settle() {
    if (aheads.empty() || aheads.back().answered || conn == nullptr) return;
    startRequest();
    Result answer(nextResult());
    while (PGresult* extra = nextResult()) PQclear(extra);
    if (aheads.empty()) return;  // the session was given up meanwhile
    aheads.back().answer = std::move(answer);
    aheads.back().answered = true;
    if (conn != nullptr && PQstatus(conn) != CONNECTION_OK) forget();
}

// Lets go of every batch asked for ahead (after reading the answer that is out).
void Session::forget() {
    if (aheads.empty()) return;
    if (!aheads.back().answered && conn != nullptr && ours()) {
        startRequest();
        while (PGresult* r = nextResult()) PQclear(r);
    }
    aheads.clear();
}

// Lets go of the batches asked for ahead along one file.
void Session::forget(int file) {
    settle();
    std::erase_if(aheads, [&](const Ahead& a) { return a.file == file; });
}

}  // namespace recman
