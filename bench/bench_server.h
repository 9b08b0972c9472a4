// A private PostgreSQL server for the benchmarks: a cluster in $TMPDIR/zel-bench-pg
// (/tmp when run as root and the postgres user cannot reach $TMPDIR; initdb
// once, kept between runs with the databases loaded into it), started on
// a Unix socket in that folder when it is not running and stopped again at the end
// by whoever started it, also when the benchmark is interrupted (SIGINT, SIGTERM,
// SIGHUP). As the postgres user through runuser when run as root.
#pragma once

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pg_cluster.h"

namespace benchserver {

// What both server benchmarks are told of their runs and their server.
struct ServerRunOptions {
    int runs = 5;
    bool keepServer = false;  // --keep-server
    bool hugePages = false;   // --huge-pages
};

// Takes argv[i] when it is --runs N, --keep-server or --huge-pages (i then
// past its value); false for any other argument, or --runs without a value.
inline bool takeServerRunOption(int argc, char** argv, int& i, ServerRunOptions& o) {
    const std::string a = argv[i];
    if (a == "--keep-server") o.keepServer = true;
    else if (a == "--huge-pages") o.hugePages = true;
    else if (a == "--runs" && i + 1 < argc) o.runs = std::atoi(argv[++i]);
    else return false;
    return true;
}

namespace fs = std::filesystem;

using testsupport::giveToServer;
using testsupport::runServerTool;
using testsupport::serverBinDir;

// Runs SQL through libpq; the first column of the first row, or "" (and the
// error on stderr, ok false) on failure.
inline std::string runSql(const std::string& connection, const std::string& sql, bool* ok = nullptr) {
    PGconn* c = PQconnectdb(connection.c_str());
    std::string answer;
    bool good = false;
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(c));
    } else {
        PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        good = s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
        if (s == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) answer = PQgetvalue(r, 0, 0);
        if (!good) std::fprintf(stderr, "%s", PQresultErrorMessage(r));
        PQclear(r);
    }
    PQfinish(c);
    if (ok) *ok = good;
    return answer;
}

// The stop command of a server started here, made ready before it is needed:
// an interrupted benchmark stops its server from the signal handler, which may
// only fork, exec and wait.
inline std::vector<std::string> stopCommand;
inline std::vector<char*> stopArgv;
inline std::string stopLog;

inline void stopOnSignal(int signal) {
    if (!stopArgv.empty()) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open(stopLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execvp(stopArgv[0], stopArgv.data());
            ::_exit(127);
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    ::_exit(128 + signal);
}

struct Server {
    std::string folder;  // socket, data and logs
    bool startedHere = false;
    bool keepRunning = false;  // leave it running at the end
    // The server's shared buffers in huge pages (huge_pages=on) or in ordinary
    // ones (off). Every new connection maps the buffers it touches into its
    // process, page by page: with 4 kB pages that is a page fault for every
    // 4 kB, which the benchmarks' report pays in full, as each run is a new
    // process and so a new connection.
    bool hugePages = false;

    std::string connection(const std::string& database) const {
        return "host=" + folder + " dbname=" + database + " user=zel";
    }

    bool start() {
        folder = testsupport::serverTempFolder() + "/zel-bench-pg";
        const std::string bin = serverBinDir();
        if (bin.empty()) {
            std::fprintf(stderr, "no PostgreSQL server programs in /usr/lib/postgresql (scripts/install-deps)\n");
            return false;
        }
        const std::string data = folder + "/data";
        std::error_code ec;
        if (!fs::exists(data + "/PG_VERSION")) {
            fs::remove_all(folder, ec);
            fs::create_directories(data, ec);
            ::chmod(folder.c_str(), 0700);
            ::chmod(data.c_str(), 0700);
            giveToServer(folder);
            std::printf("initdb %s ...\n", data.c_str());
            std::fflush(stdout);
            if (!runServerTool({bin + "initdb", "-D", data, "-A", "trust", "-U", "zel", "-N", "-E", "UTF8",
                                "--locale=C"},
                               folder + "/initdb.log")) {
                std::fprintf(stderr, "initdb failed: see %s/initdb.log\n", folder.c_str());
                fs::remove_all(data, ec);
                return false;
            }
        }
        const std::string pages = hugePages ? "on" : "off";
        if (runServerTool({bin + "pg_ctl", "-D", data, "status"}, "/dev/null")) {
            // Running already: as it is, unless its pages are the other kind.
            bool asked = false;
            if (runSql(connection("postgres"), "SHOW huge_pages", &asked) == pages && asked) return true;
            runServerTool({bin + "pg_ctl", "-D", data, "-m", "fast", "-w", "stop"}, folder + "/pg_ctl.log");
        }
        // fsync off: the benchmark measures reads, and a lost cluster is laid out again.
        if (!runServerTool({bin + "pg_ctl", "-D", data, "-w", "-l", folder + "/server.log", "-o",
                            "-k " + folder + " -c listen_addresses='' -c fsync=off -c synchronous_commit=off"
                            " -c full_page_writes=off -c shared_buffers=512MB -c max_wal_size=4GB"
                            " -c huge_pages=" + pages,
                            "start"},
                           folder + "/pg_ctl.log")) {
            std::fprintf(stderr, "the benchmark's PostgreSQL server did not start: see %s/server.log\n",
                         folder.c_str());
            if (hugePages)
                std::fprintf(stderr, "its shared memory in huge pages needs about 280 free pages of 2 MB"
                                     " (as root: sysctl vm.nr_hugepages=300)\n");
            return false;
        }
        startedHere = true;
        if (!keepRunning) {
            if (::geteuid() == 0) stopCommand = {"runuser", "-u", "postgres", "--"};
            for (const std::string& a : {bin + "pg_ctl", std::string("-D"), data, std::string("-m"),
                                         std::string("fast"), std::string("-w"), std::string("stop")})
                stopCommand.push_back(a);
            stopLog = folder + "/pg_ctl.log";
            for (std::string& a : stopCommand) stopArgv.push_back(a.data());
            stopArgv.push_back(nullptr);
            ::signal(SIGINT, stopOnSignal);
            ::signal(SIGTERM, stopOnSignal);
            ::signal(SIGHUP, stopOnSignal);
        }
        return true;
    }

    void stop() {
        if (!startedHere || keepRunning) return;
        runServerTool({serverBinDir() + "pg_ctl", "-D", folder + "/data", "-m", "fast", "-w", "stop"}, "/dev/null");
        startedHere = false;
    }

    ~Server() { stop(); }
};

}  // namespace benchserver
