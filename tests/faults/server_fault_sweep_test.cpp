// The server store under injected faults, swept over every message of the
// server's protocol: a relay between the record manager and a real server of
// the tests drops the connection, or holds back everything after it past the
// answer limit, at the Nth message of a workload, for every N the workload
// takes. Each workload runs in a process of its own through btrcall, as a
// program does. After each run:
//   - an end of a transaction that answered 0 has every write of it that
//     answered 0 on the server; an end that failed, and an abort, have none;
//     an end whose connection went before its answer came (2) may have been
//     committed or not, but holds all of its writes or none (the sweep counts
//     those that were committed: the program was told of a failure);
//   - a write outside a transaction that answered 0 is on the server (one
//     that failed may or may not have reached it: its answer was lost);
//   - no call outlived its limit (generously: a busy machine must not fail it);
//   - once the process has ended, the server holds no session or lock of it.
// A program's transaction stops at the first call that fails unexpectedly
// and goes to its end, as programs do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "platform/os/switches.h"
#include "platform/recman/btrcall.h"
#include "platform/recman/recman_test_support.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

// 4-byte binary id (unique key), 4 bytes of payload.
const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});
const char* const fileNames[] = {"x.dat", "y.dat"};
const std::map<uint32_t, std::string> baseRecords[] = {
    {{100, "base"}, {101, "base"}, {102, "base"}, {103, "base"}, {104, "base"}},
    {{200, "base"}, {201, "base"}, {202, "base"}, {203, "base"}},
};
// Seconds the server has to answer (ZELDB_ANSWER_TIMEOUT): the stalls wait for it.
constexpr int answerLimit = 1;
// What no call may take, however busy the machine: the limit, a cancel, a
// drop and a new connection, many times over.
constexpr auto callLimit = std::chrono::seconds(20);

enum class Do { begin, end, abort, insert, read, update, remove, otherDeletes };

// One call of a workload. update and remove act on the record the last read
// of the file found; otherDeletes is another program deleting a record.
struct Op {
    Do what;
    int file = 0;
    uint32_t id = 0;
    int16_t expected = 0;  // the status the call should give
};

struct Workload {
    const char* name;
    std::vector<Op> ops;
};

const Workload workloads[] = {
    {"WritesAlone",
     {{Do::insert, 0, 110}, {Do::read, 1, 200}, {Do::read, 1, 201}, {Do::update, 1, 201}, {Do::read, 0, 102},
      {Do::remove, 0, 102}, {Do::insert, 1, 210}}},
    {"ATransactionAcrossTwoFiles",
     {{Do::begin}, {Do::insert, 0, 111}, {Do::read, 0, 100}, {Do::read, 1, 202}, {Do::update, 1, 202},
      {Do::read, 0, 103}, {Do::remove, 0, 103}, {Do::insert, 1, 211}, {Do::end}, {Do::read, 0, 111}}},
    {"AnAbortedTransaction",
     {{Do::begin}, {Do::insert, 0, 112}, {Do::read, 1, 203}, {Do::remove, 1, 203}, {Do::abort},
      {Do::read, 0, 112, statusKeyNotFound}}},
    // A transaction deletes, or updates, a record another program deleted
    // after it was read: 8, and the transaction keeps what it wrote before.
    {"ADeleteOfARecordAnotherProgramDeleted",
     {{Do::begin}, {Do::insert, 0, 113}, {Do::read, 1, 200}, {Do::otherDeletes, 1, 200},
      {Do::remove, 1, 200, statusInvalidPositioning}, {Do::insert, 0, 114}, {Do::end}}},
    {"AnUpdateOfARecordAnotherProgramDeleted",
     {{Do::begin}, {Do::insert, 0, 115}, {Do::read, 1, 201}, {Do::otherDeletes, 1, 201},
      {Do::update, 1, 201, statusInvalidPositioning}, {Do::insert, 1, 212}, {Do::end}}},
};

std::string payloadOf(Do what) { return what == Do::insert ? "new!" : "upd!"; }

// ------------------------------------------------------------ the child --

// What the child does with the job the parent gives it: "setup" (the files and their base records) or a workload's index; then the
// file its answers go to, the root folder, another program's connection
// string and the files' tables.
struct Job {
    std::string kind, results, root, direct;
    std::vector<std::string> tables;
};

Job readJob(const std::string& text) {
    Job job;
    std::istringstream in(text);
    std::getline(in, job.kind);
    std::getline(in, job.results);
    std::getline(in, job.root);
    std::getline(in, job.direct);
    for (std::string t; std::getline(in, t);) job.tables.push_back(t);
    return job;
}

// Another program deletes a record (on a connection of its own, straight to
// the server): 0 when it did.
int16_t deleteAsAnotherProgram(const Job& job, int file, uint32_t id) {
    PGconn* conn = PQconnectdb(job.direct.c_str());
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF, id >> 24);
    const std::string sql = "DELETE FROM " + job.tables.at(static_cast<std::size_t>(file)) +
                            " WHERE substr(data, 1, 4) = decode('" + hex + "', 'hex')";
    PGresult* r = PQexec(conn, sql.c_str());
    const bool done = PQresultStatus(r) == PGRES_COMMAND_OK && std::string(PQcmdTuples(r)) == "1";
    PQclear(r);
    PQfinish(conn);
    return done ? 0 : 1;
}

int runChild(const Job& job) {
    std::ofstream out(job.results);
    if (job.kind == "setup") {
        for (int f = 0; f < 2; ++f) {
            const std::string path = job.root + fileNames[f];
            if (createFile(path, specification) != 0) return 2;
            Handle h;
            if (h.open(path) != 0) return 3;
            for (const auto& [id, payload] : baseRecords[f])
                if (h.insert(le32(id) + payload) != 0) return 4;
        }
        return 0;
    }
    const Workload& w = workloads[std::stoi(job.kind)];
    Handle files[2];
    for (int f = 0; f < 2; ++f) {
        const auto start = std::chrono::steady_clock::now();
        const int16_t s = files[f].open(job.root + fileNames[f]);
        const auto took = std::chrono::steady_clock::now() - start;
        out << "open " << s << ' ' << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << '\n';
    }
    bool inTransaction = false, skipping = false;
    for (std::size_t i = 0; i < w.ops.size(); ++i) {
        const Op& op = w.ops[i];
        const bool ends = op.what == Do::end || op.what == Do::abort;
        if (skipping && !ends) {
            out << i << " skipped 0\n";
            continue;
        }
        Handle& h = files[op.file];
        const auto start = std::chrono::steady_clock::now();
        int16_t s = 0;
        switch (op.what) {
        case Do::begin: s = h.call(opBeginTransaction, "", "", 0, 0); break;
        case Do::end: s = h.call(opEndTransaction, "", "", 0, 0); break;
        case Do::abort: s = h.call(opAbortTransaction, "", "", 0, 0); break;
        case Do::insert: s = h.insert(le32(op.id) + payloadOf(op.what)); break;
        case Do::read: s = h.read(opGetEqual, 0, le32(op.id)); break;
        case Do::update: s = h.update(le32(op.id) + payloadOf(op.what)); break;
        case Do::remove: s = h.call(opDelete, "", "", 0, 0); break;
        case Do::otherDeletes: s = deleteAsAnotherProgram(job, op.file, op.id); break;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        out << i << ' ' << s << ' ' << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << '\n';
        out.flush();
        if (op.what == Do::begin) inTransaction = s == 0;
        if (ends) inTransaction = skipping = false;
        if (inTransaction && s != op.expected) skipping = true;
    }
    return 0;
}

// ----------------------------------------------------------- the parent --

// What a run gave: per op, its status (nullopt: skipped); the longest call.
struct WorkloadRun {
    int exit = -1;
    std::vector<std::optional<int16_t>> statuses;
    long longestMs = 0;
    std::string text;
};

class FaultSweep : public ::testing::TestWithParam<std::tuple<int, testsupport::TcpRelay::Fault>> {
protected:

    void SetUp() override {
        const std::string tcp = testsupport::testServer(testsupport::ServerKind::tcp);
        ASSERT_FALSE(tcp.empty()) << "no test server on 127.0.0.1";
        port = std::stoi(tcp.substr(tcp.find("port=") + 5));
        database = "zel_sweep_" + std::to_string(::getpid());
        ASSERT_EQ(testsupport::runSql(tcp, "SELECT 1"), "1");
        testsupport::runSql(tcp, "CREATE DATABASE " + database);
        direct = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=" + database + " user=zel";
        relay = std::make_unique<testsupport::TcpRelay>(port);
        ASSERT_NE(relay->port(), 0);
        WorkloadRun setup = runWorkload("setup", direct);
        ASSERT_EQ(setup.exit, 0) << setup.text;
        for (const char* name : fileNames) {
            const std::string id = testsupport::runSql(direct, std::string("SELECT id FROM zel_files WHERE name = '") +
                                                                   name + "'");
            ASSERT_FALSE(id.empty()) << name;
            tables.push_back("zel_r" + id);
            testsupport::runSql(direct, "CREATE TABLE base_" + tables.back() + " AS SELECT * FROM " + tables.back());
        }
        admin = PQconnectdb(direct.c_str());
        ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    }

    // The first value the administrator's query gives, "" on failure.
    std::string sql(const std::string& text) {
        PGresult* r = PQexec(admin, text.c_str());
        const ExecStatusType status = PQresultStatus(r);
        std::string value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0)
                            : status == PGRES_COMMAND_OK                 ? "ok"
                                                                         : "";
        if (value.empty()) ADD_FAILURE() << text << ": " << PQerrorMessage(admin);
        PQclear(r);
        return value;
    }
    void TearDown() override {
        if (admin != nullptr) PQfinish(admin);
        relay.reset();
        if (!database.empty() && port != 0)
            testsupport::runSql("host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres user=zel",
                                "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    }

    // The files as they were set up.
    void restore() {
        for (const std::string& t : tables) sql("DELETE FROM " + t + "; INSERT INTO " + t + " SELECT * FROM base_" + t);
    }

    // Runs a job in a process of its own (this program again), through the
    // connection string given, and reads its answers.
    WorkloadRun runWorkload(const std::string& kind, const std::string& connection) {
        WorkloadRun run;
        const std::string results = dir / "results.txt";
        std::remove(results.c_str());
        std::string job = kind + "\n" + results + "\n" + dir.path() + "\n" + direct;
        for (const std::string& t : tables) job += "\n" + t;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // This process has used neither the record manager nor the
            // relay: the child starts both afresh.
            ::setenv("ZELDB", connection.c_str(), 1);
            ::setenv("ZELROOT", dir.path().c_str(), 1);
            ::setenv("ZELDB_ANSWER_TIMEOUT", std::to_string(answerLimit).c_str(), 1);
            os::rereadSwitches();
            ::_exit(runChild(readJob(job)));
        }
        if (pid < 0) return run;
        int status = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                run.text = "the workload did not end within 120 s; ";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        std::ifstream in(results);
        for (std::string line; std::getline(in, line);) {
            run.text += line + "; ";
            std::istringstream words(line);
            std::string index, status, ms;
            words >> index >> status >> ms;
            run.longestMs = std::max(run.longestMs, std::atol(ms.c_str()));
            if (index == "open") continue;
            run.statuses.push_back(status == "skipped" ? std::nullopt
                                                       : std::optional<int16_t>(static_cast<int16_t>(std::stoi(status))));
        }
        return run;
    }

    // The records on the server: id and payload, per file.
    std::vector<std::map<uint32_t, std::string>> onServer() {
        std::vector<std::map<uint32_t, std::string>> files;
        PGconn* conn = admin;
        for (const std::string& t : tables) {
            std::map<uint32_t, std::string> records;
            PGresult* r = PQexecParams(conn, ("SELECT data FROM " + t).c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
            for (int i = 0; i < PQntuples(r); ++i) {
                const std::string data(PQgetvalue(r, i, 0), static_cast<std::size_t>(PQgetlength(r, i, 0)));
                if (data.size() == 8) records[get32(data)] = data.substr(4);
            }
            PQclear(r);
            files.push_back(records);
        }
        return files;
    }

    // Sessions and advisory locks of others on the database, waited for (up
    // to a minute) to go: the server notices a client gone a moment after.
    std::string leftOnServer() {
        const std::string query =
            "SELECT (SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
            "pid <> pg_backend_pid()) || ' sessions and ' || (SELECT count(*) FROM pg_locks WHERE locktype = "
            "'advisory' AND database = (SELECT oid FROM pg_database WHERE datname = current_database())) || "
            "' advisory locks'";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string left;
        while (std::chrono::steady_clock::now() < end) {
            left = sql(query);
            if (left == "0 sessions and 0 advisory locks") return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return left;
    }

    // Checks a run against the contract; what differs, "" when nothing.
    std::string check(const Workload& w, const WorkloadRun& run) {
        std::ostringstream faults;
        // Expected contents: nullopt for a record that must not be there;
        // absent from the map when it may or may not be (a write whose answer
        // was lost).
        std::vector<std::map<uint32_t, std::optional<std::string>>> expected(2);
        std::vector<std::map<uint32_t, bool>> unknown(2);
        for (int f = 0; f < 2; ++f)
            for (const auto& [id, payload] : baseRecords[f]) expected[f][id] = payload;
        struct Pending {
            int file;
            uint32_t id;
            std::optional<std::string> after;
        };
        std::vector<Pending> pending;
        // Ends whose connection went before their answer came (status 2):
        // the commit may or may not have been done. Each must have kept all
        // of its writes or none of them: (file, id) -> (before, after).
        using Doubt = std::map<std::pair<int, uint32_t>,
                               std::pair<std::optional<std::string>, std::optional<std::string>>>;
        std::vector<Doubt> doubts;
        bool inTransaction = false;
        uint32_t current[2] = {0, 0};
        auto effect = [&](const Op& op) -> std::optional<std::string> {
            return op.what == Do::remove || op.what == Do::otherDeletes ? std::nullopt
                                                                        : std::optional<std::string>(payloadOf(op.what));
        };
        for (std::size_t i = 0; i < w.ops.size() && i < run.statuses.size(); ++i) {
            const Op& op = w.ops[i];
            if (!run.statuses[i]) continue;
            const int16_t s = *run.statuses[i];
            const bool write = op.what == Do::insert || op.what == Do::update || op.what == Do::remove;
            // Reads and inserts make their record the current one (update and
            // remove act on it); a call that fails leaves the currency as it was.
            if ((op.what == Do::read || op.what == Do::insert) && s == 0) current[op.file] = op.id;
            if (op.what == Do::otherDeletes) {
                if (s == 0) expected[op.file][op.id] = std::nullopt;
                else unknown[op.file][op.id] = true;
            }
            if (op.what == Do::begin) inTransaction = s == 0;
            if (write) {
                const uint32_t id = op.what == Do::insert ? op.id : current[op.file];
                if (id == 0) continue;
                if (inTransaction) {
                    if (s == 0) pending.push_back({op.file, id, effect(op)});
                } else if (s == 0) {
                    expected[op.file][id] = effect(op);
                } else if (s != op.expected) {
                    unknown[op.file][id] = true;
                }
            }
            if (op.what == Do::end || op.what == Do::abort) {
                if (op.what == Do::end && s == 0)
                    for (const Pending& p : pending) expected[p.file][p.id] = p.after;
                if (op.what == Do::end && s == statusIoError && !pending.empty()) {
                    Doubt d;
                    for (const Pending& p : pending) {
                        const auto before = expected[p.file].count(p.id) ? expected[p.file][p.id] : std::nullopt;
                        auto [it, fresh] = d.try_emplace({p.file, p.id}, before, p.after);
                        if (!fresh) it->second.second = p.after;
                        unknown[p.file][p.id] = true;
                    }
                    doubts.push_back(std::move(d));
                }
                inTransaction = false;
                pending.clear();
            }
        }
        // A transaction the run never ended (the process ended first) is gone.
        const auto now = onServer();
        if (now.size() != 2) return "cannot read the server";
        for (int f = 0; f < 2; ++f) {
            for (const auto& [id, want] : expected[f]) {
                if (unknown[f].count(id)) continue;
                const auto it = now[f].find(id);
                const std::optional<std::string> have =
                    it == now[f].end() ? std::nullopt : std::optional<std::string>(it->second);
                if (have != want)
                    faults << fileNames[f] << " record " << id << ": " << (have ? *have : "missing") << " instead of "
                           << (want ? *want : "missing") << "; ";
            }
            for (const auto& [id, payload] : now[f])
                if (!expected[f].count(id) && !unknown[f].count(id))
                    faults << fileNames[f] << " record " << id << " (" << payload << ") should not be there; ";
        }
        for (const Doubt& d : doubts) {
            bool allAfter = true, allBefore = true;
            for (const auto& [where, change] : d) {
                const auto it = now[where.first].find(where.second);
                const std::optional<std::string> have =
                    it == now[where.first].end() ? std::nullopt : std::optional<std::string>(it->second);
                allAfter = allAfter && have == change.second;
                allBefore = allBefore && have == change.first;
            }
            if (!allAfter && !allBefore) faults << "an end that lost its answer kept part of its transaction; ";
            if (allAfter && !allBefore) ++keptInDoubt;
        }
        if (run.longestMs > std::chrono::duration_cast<std::chrono::milliseconds>(callLimit).count())
            faults << "a call took " << run.longestMs << " ms; ";
        return faults.str();
    }

    testsupport::TempDir dir;
    int port = 0;
    std::string database, direct;
    std::vector<std::string> tables;
    std::unique_ptr<testsupport::TcpRelay> relay;
    PGconn* admin = nullptr;  // the tests' own connection, straight to the server
    // Ends that answered 2 (their answer lost) although the server had
    // committed them: the program was told of a failure, and its work is kept.
    int keptInDoubt = 0;
};

TEST_P(FaultSweep, EveryMessage) {
    const Workload& w = workloads[std::get<0>(GetParam())];
    const testsupport::TcpRelay::Fault fault = std::get<1>(GetParam());
    const std::string through = "host=127.0.0.1 port=" + std::to_string(relay->port()) + " dbname=" + database +
                                " user=zel sslmode=disable gssencmode=disable connect_timeout=2";
    // Without a fault: the messages it takes, and what it gives.
    relay->faultAt(testsupport::TcpRelay::Fault::none, 0);
    WorkloadRun clean = runWorkload(std::to_string(std::get<0>(GetParam())), through);
    ASSERT_EQ(clean.exit, 0) << clean.text;
    for (std::size_t i = 0; i < w.ops.size(); ++i) {
        ASSERT_TRUE(i < clean.statuses.size() && clean.statuses[i]) << i << ": " << clean.text;
        EXPECT_EQ(*clean.statuses[i], w.ops[i].expected) << i << ": " << clean.text;
    }
    EXPECT_EQ(check(w, clean), "") << clean.text;
    EXPECT_EQ(leftOnServer(), "");
    const long messages = relay->messages();
    ASSERT_GT(messages, 10);
    // Drops at every message and one past them; stalls, which wait out the
    // answer limit, at every eighth.
    const long step = fault == testsupport::TcpRelay::Fault::drop ? 1 : 8;
    int struck = 0;
    for (long n = 1; n <= messages + 1; n += step) {
        SCOPED_TRACE("at message " + std::to_string(n) + " of " + std::to_string(messages));
        restore();
        relay->faultAt(fault, n);
        const WorkloadRun run = runWorkload(std::to_string(std::get<0>(GetParam())), through);
        struck += relay->struck() ? 1 : 0;
        const std::string where = "struck " + relay->struckMessage() + "; calls: " + run.text;
        EXPECT_EQ(run.exit, 0) << where;
        EXPECT_EQ(check(w, run), "") << where;
        EXPECT_EQ(leftOnServer(), "") << where;
        if (HasFailure()) break;  // one reproduction is enough
    }
    RecordProperty("messages", static_cast<int>(messages));
    RecordProperty("faults", struck);
    RecordProperty("committed_though_answered_2", keptInDoubt);
    std::printf("%s: %ld messages, %d faults struck, %d ends answered 2 though committed\n", w.name, messages, struck,
                keptInDoubt);
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, FaultSweep,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(workloads))),
                       ::testing::Values(testsupport::TcpRelay::Fault::drop, testsupport::TcpRelay::Fault::stall)),
    [](const auto& info) {
        return std::string(workloads[std::get<0>(info.param)].name) +
               (std::get<1>(info.param) == testsupport::TcpRelay::Fault::drop ? "_Dropped" : "_Stalled");
    });

}  // namespace
