/*
 * Starts throwaway PostgreSQL servers for the tests, one per ServerKind, each on first use through
 * started. A template cluster is made once per build folder under a file lock, then copied into a
 * fresh temporary folder per server. When the tests run as root, the server tools run as postgres.
 * Servers stop when the gtest environment tears down or at exit. A watchdog process also stops
 * them if the test program is killed outright. Helpers built on top run SQL, make fresh databases,
 * build connections that must fail, and switch the record manager's store.
 */
#include "tests/support/pg_cluster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <vector>

#include "platform/recman/memory_store.h"
#include "tests/support/test_support.h"

namespace testsupport {

namespace fs = std::filesystem;

// Where initdb and pg_ctl live: the newest Debian server package, else PATH.
std::string serverBinDir() {
    // Picks the greatest bin path in string order among those holding initdb. With no match the
    // result is empty, and control and the watchdog then run bare "pg_ctl", found through PATH by
    // execvp.
    std::string best;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string bin = e.path().string() + "/bin";
        if (fs::exists(bin + "/initdb") && (best.empty() || bin > best)) best = bin;
    }
    return best.empty() ? std::string() : best + "/";
}

namespace {

// Whether the postgres user may pass through every folder of the absolute path
// `folder` (search permission as owner, group or other; supplementary groups
// are not looked at).
bool serverCanReach(const std::string& folder, uid_t uid, gid_t gid) {
    // Walks "/", then each longer prefix of the path. stat follows symbolic links. Only one
    // permission class applies: an owner lacking S_IXUSR fails even when S_IXOTH is set.
    fs::path walked;
    for (const fs::path& part : fs::path(folder)) {
        walked /= part;
        struct stat st{};
        if (::stat(walked.c_str(), &st) != 0) return false;
        const bool passes = st.st_uid == uid   ? (st.st_mode & S_IXUSR) != 0
                            : st.st_gid == gid ? (st.st_mode & S_IXGRP) != 0
                                               : (st.st_mode & S_IXOTH) != 0;
        if (!passes) return false;
    }
    return true;
}

}  // namespace

// A non-root caller gets TMPDIR or /tmp unchecked. As root, TMPDIR is kept only if it is absolute
// and postgres can search every folder on its resolved path, else /tmp.
std::string serverTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = base && *base ? base : "/tmp";
    if (::geteuid() != 0) return folder;
    std::error_code ec;
    const passwd* pw = ::getpwnam("postgres");
    if (pw && folder[0] == '/' && serverCanReach(fs::weakly_canonical(folder, ec).string(), pw->pw_uid, pw->pw_gid))
        return folder;
    return "/tmp";
}

// Runs a program (as postgres when we are root), output to log; true on exit 0.
bool runServerTool(const std::vector<std::string>& args, const std::string& log) {
    // runuser runs the tool as postgres, because initdb and pg_ctl refuse to run as root.
    std::vector<std::string> all;
    if (::geteuid() == 0) all = {"runuser", "-u", "postgres", "--"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The log is appended to, so several tool runs share one log; if it cannot be opened,
        // output stays on the test's own streams.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::setsid();  // the server must not get the test's terminal signals
        // The test's folder may be one postgres cannot enter (a clone under /root).
        if (::chdir("/") != 0) ::_exit(127);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork, a failed wait, a signal death or a nonzero exit, including 127 for an exec
    // failure, all count as failure.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void giveToServer(const std::string& path) {
    if (::geteuid() != 0) return;
    if (const passwd* pw = ::getpwnam("postgres")) {
        // A file the server cannot own makes initdb or pg_ctl fail, naming it.
        std::error_code ec;
        // Stops at the first failure. lchown changes links themselves rather than their targets,
        // so nothing outside the folder is given away.
        if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
        for (const auto& e : fs::recursive_directory_iterator(path, ec))
            if (::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
    }
}

// Searches each PATH entry in order and skips empty ones. For "/a::/b" it tries /a/openssl and
// then /b/openssl. The at <= size bound lets the last entry, with no trailing colon, still be
// tried. An empty result means none is executable.
std::string opensslProgram() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/openssl";
        if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

bool makeCertificate(const std::string& certificate, const std::string& key, std::string& error) {
    const std::string openssl = opensslProgram();
    if (openssl.empty()) {
        error = "no openssl program (scripts/install-deps installs it)";
        return false;
    }
    // A small elliptic-curve key: made in a moment, unlike an RSA one.
    const ProgramRun made = runProgram({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                                        certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                        "subjectAltName=IP:127.0.0.1"});
    if (made.exitCode != 0) {
        error = "openssl req failed: " + made.err;
        return false;
    }
    ::chmod(key.c_str(), 0600);
    return true;
}

namespace {

void appendToFile(const std::string& path, const std::string& text) {
    if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// A TCP port on 127.0.0.1 nobody listens on at this moment (0 when none).
int freePort() {
    // Binding to port 0 lets the kernel choose; closing the socket frees the port again, so
    // another program may take it before the server does.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

struct Cluster {
    ServerKind kind = ServerKind::unixSocket;
    // The process that started the server; stop and control act only there, so a forked child
    // running exit handlers leaves the parent's server alone.
    pid_t owner = 0;
    std::string folder;  // socket and data
    std::string connection;
    std::string certificate;  // the TLS server's
    std::string startOptions;  // pg_ctl -o, kept for a start again
    // Set before the first start attempt, so a failed start is never repeated: started then keeps
    // returning an empty connection.
    bool tried = false;
    // Counter behind the names zel_t1, zel_t2 and so on from freshDatabase, kept per process.
    int databases = 0;
    int watchdogPipe = -1;

    bool start() {
        tried = true;
        const std::string bin = serverBinDir();
        if (bin.empty()) {
            std::fprintf(stderr, "no PostgreSQL server programs in /usr/lib/postgresql (scripts/install-deps)\n");
            return false;
        }
        // The template: made once per build folder, under a lock. The server
        // never opens it (the test copies it), so it may lie where postgres
        // cannot reach; initdb runs in a private folder of the temporary folder
        // and its cluster is moved in.
        const std::string templ = binDir() + "/../pg-template";
        const std::string lockName = binDir() + "/../pg-template.lock";
        const int lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // The exclusive lock serialises test programs sharing the build folder. It is held through
        // both the template check and the copy, so no program rebuilds the template while another
        // copies it.
        if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
        // PG_VERSION marks a complete template, since makeTemplate moves it in only as a whole.
        if (!fs::exists(templ + "/PG_VERSION") && !makeTemplate(bin, templ)) {
            if (lockFd >= 0) ::close(lockFd);
            return false;
        }
        std::string pattern = serverTempFolder() + "/zelpg-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) return false;
        folder = buf.data();
        std::error_code ec;
        // A standby's data comes from pg_basebackup in copyPrimary, not from the template.
        if (kind != ServerKind::standby) fs::copy(templ, folder + "/data", fs::copy_options::recursive, ec);
        if (lockFd >= 0) ::close(lockFd);
        if (ec) {
            std::fprintf(stderr, "cannot copy the cluster template: %s\n", ec.message().c_str());
            return false;
        }
        // The pair's commits wait for the standby: synchronous_commit stays on.
        std::string options = "-k " + folder + " -c fsync=off" +
                              std::string(kind == ServerKind::primary || kind == ServerKind::standby
                                              ? ""
                                              : " -c synchronous_commit=off") +
                              " -c full_page_writes=off -c max_connections=60";
        if (kind == ServerKind::tls) {
            std::string error;
            certificate = folder + "/server.crt";
            if (!makeCertificate(certificate, folder + "/server.key", error)) {
                std::fprintf(stderr, "no certificate for the TLS test server: %s\n", error.c_str());
                return false;
            }
            // The key and certificate lie in the server folder, which giveToServer below hands to
            // postgres so the server can read them.
            options += " -c ssl=on -c ssl_cert_file=" + certificate + " -c ssl_key_file=" + folder + "/server.key";
        }
        if (kind == ServerKind::primary)
            appendToFile(folder + "/data/postgresql.conf", "synchronous_standby_names = '*'\n");
        giveToServer(folder);
        if (kind == ServerKind::standby && !copyPrimary()) return false;
        ::chmod((folder + "/data").c_str(), 0700);
        owner = ::getpid();
        // The watchdog starts before the server, so a kill at any point after this still has it
        // stop the server.
        startWatchdog();
        // An empty listen_addresses means no TCP; clients reach the server only through the socket
        // that -k puts in folder.
        startOptions = options + " -c listen_addresses=''";
        if (kind == ServerKind::unixSocket || kind == ServerKind::primary || kind == ServerKind::standby) {
            if (!runServerTool({bin + "pg_ctl", "-D", folder + "/data", "-w", "-l", folder + "/server.log", "-o",
                                startOptions, "start"},
                               folder + "/pg_ctl.log")) {
                std::fprintf(stderr, "the test PostgreSQL server did not start: see %s/server.log\n", folder.c_str());
                return false;
            }
            // libpq treats a host beginning with '/' as the folder of a Unix socket.
            connection = "host=" + folder + " dbname=postgres user=zel";
            return true;
        }
        // Another program may take the free port before the server does: a few tries.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = freePort();
            if (port == 0) break;
            startOptions = options + " -c listen_addresses=127.0.0.1 -p " + std::to_string(port);
            if (runServerTool({bin + "pg_ctl", "-D", folder + "/data", "-w", "-l", folder + "/server.log", "-o",
                               startOptions, "start"},
                              folder + "/pg_ctl.log")) {
                connection = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres user=zel";
                return true;
            }
        }
        std::fprintf(stderr, "the test PostgreSQL server did not start on 127.0.0.1: see %s/server.log\n",
                     folder.c_str());
        return false;
    }

    // The standby's data: a base backup of the primary that streams from it
    // (-R), with no synchronous standby of its own once it is promoted.
    bool copyPrimary();

    // initdb into a new private folder (mode 700, the server's), moved to templ
    // when done; false, with a message, when initdb fails. Nothing is left behind.
    static bool makeTemplate(const std::string& bin, const std::string& templ) {
        const std::string log = binDir() + "/../pg-template.log";
        std::string pattern = serverTempFolder() + "/zelpg-initdb-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            std::fprintf(stderr, "cannot make a folder for initdb in %s: %s\n", serverTempFolder().c_str(),
                         std::strerror(errno));
            return false;
        }
        const std::string scratch = buf.data();
        const std::string made = scratch + "/data";
        std::error_code ec;
        fs::create_directory(made, ec);
        ::chmod(made.c_str(), 0700);
        giveToServer(scratch);
        // Trust authentication with superuser zel, so local test connections need no password; -N
        // skips syncing to disk.
        bool ok = runServerTool({bin + "initdb", "-D", made, "-A", "trust", "-U", "zel", "-N", "-E", "UTF8",
                                 "--locale=C"},
                                log);
        if (!ok) {
            std::fprintf(stderr, "initdb failed: see %s\n", log.c_str());
        } else {
            // A rename where both lie on one file system, else a copy; the
            // template appears whole or not at all.
            const std::string partial = templ + ".partial";
            // Any old template or leftover partial copy is removed first, so the renames below
            // find no target in the way.
            fs::remove_all(templ, ec);
            fs::remove_all(partial, ec);
            // rename fails across file systems, for instance scratch under /tmp and the build
            // folder elsewhere; the recursive copy then stands in.
            fs::rename(made, partial, ec);
            if (ec) {
                ec.clear();
                fs::copy(made, partial, fs::copy_options::recursive, ec);
            }
            if (!ec) fs::rename(partial, templ, ec);
            if (ec) {
                std::fprintf(stderr, "cannot keep the cluster template in %s: %s\n", templ.c_str(),
                             ec.message().c_str());
                fs::remove_all(partial, ec);
                ok = false;
            }
        }
        // The scratch folder is removed whether initdb succeeded or not.
        fs::remove_all(scratch, ec);
        return ok;
    }

    bool control(const std::vector<std::string>& args) {
        if (owner != ::getpid() || folder.empty()) return false;
        std::vector<std::string> all = {serverBinDir() + "pg_ctl", "-D", folder + "/data", "-w"};
        all.insert(all.end(), args.begin(), args.end());
        return runServerTool(all, folder + "/pg_ctl.log");
    }
    // Reuses the options of the first start, including any TCP port, so existing connection
    // strings still reach the server.
    bool startAgain() { return control({"-l", folder + "/server.log", "-o", startOptions, "start"}); }

    // A test program killed outright (a signal, a crash) runs none of its exit
    // handlers. A watchdog process waits for the end of a pipe only this
    // program holds and then stops the server and removes its folder.
    void startWatchdog() {
        int p[2];
        // O_CLOEXEC keeps the write end out of programs the tests exec, so their lifetime does not
        // hold the watchdog back.
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(p[1]);
            ::setsid();
            char c;
            // read returns 0 once every write end has closed, normally when the test program exits
            // or dies; reads that a signal interrupts are retried.
            while (::read(p[0], &c, 1) != 0 && errno == EINTR) {
            }
            std::error_code ec;
            // folder is the child's copy from fork time. A remaining postmaster.pid means the
            // server may still run, so it is stopped at once before the folder goes.
            if (fs::exists(folder + "/data/postmaster.pid", ec)) {
                runServerTool({serverBinDir() + "pg_ctl", "-D", folder + "/data", "-m", "immediate", "-w", "stop"},
                              "/dev/null");
            }
            fs::remove_all(folder, ec);
            ::_exit(0);
        }
        ::close(p[0]);
        // Only the parent keeps the write end; if fork failed, the pipe is closed and no watchdog
        // guards this server.
        if (pid > 0) watchdogPipe = p[1];
        else ::close(p[1]);
    }

    void stop() {
        if (owner != ::getpid() || folder.empty()) return;
        const std::string bin = serverBinDir();
        // An immediate stop, the fastest, since the folder is deleted next anyway.
        runServerTool({bin + "pg_ctl", "-D", folder + "/data", "-m", "immediate", "-w", "stop"}, "/dev/null");
        std::error_code ec;
        fs::remove_all(folder, ec);
        folder.clear();
        connection.clear();
        // Closing the write end wakes the watchdog, which finds no pid file and an already removed
        // folder.
        if (watchdogPipe >= 0) ::close(watchdogPipe);  // the watchdog finds nothing left
        watchdogPipe = -1;
    }
};

// One server of each kind, started on first use.
Cluster clusters[5];
// freshDatabase pairs this with the server that testServer starts, so ServerKind::unixSocket has
// to be index 0.
Cluster& cluster = clusters[0];

Cluster& started(ServerKind kind);

bool Cluster::copyPrimary() {
    // Starts the primary first if needed. An empty connection means the primary failed, so there
    // is nothing to copy.
    Cluster& primary = started(ServerKind::primary);
    if (primary.connection.empty()) return false;
    // Connects through the primary's socket folder. -R writes the settings that make the copy
    // stream from the primary, -X stream brings the WAL it needs, and -c fast asks for an
    // immediate checkpoint.
    if (!runServerTool({serverBinDir() + "pg_basebackup", "-h", primary.folder, "-U", "zel", "-D", folder + "/data",
                        "-R", "-X", "stream", "-c", "fast"},
                       folder + "/basebackup.log")) {
        std::fprintf(stderr, "pg_basebackup failed: see %s/basebackup.log\n", folder.c_str());
        return false;
    }
    // The copied postgresql.conf holds the primary's '*'. This later line overrides it, so a
    // promoted standby does not wait for a standby of its own.
    appendToFile(folder + "/data/postgresql.conf", "synchronous_standby_names = ''\n");
    giveToServer(folder);
    return true;
}

void stopAll() {
    for (Cluster& c : clusters) c.stop();
}

class ClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override { stopAll(); }
};

// Registers the environment during static initialisation; gtest calls its TearDown after all
// tests.
[[maybe_unused]] const bool registered =
    (::testing::AddGlobalTestEnvironment(new ClusterEnvironment), true);

Cluster& started(ServerKind kind) {
    Cluster& c = clusters[static_cast<int>(kind)];
    if (!c.tried) {
        c.kind = kind;
        // On failure the connection is emptied, which is what every caller tests for.
        if (!c.start()) c.connection.clear();
        // Registered only on the first start of any kind. stop returns early once folder is empty,
        // so running both this and TearDown is harmless.
        static const bool once = (std::atexit(stopAll), true);
        (void)once;
    }
    return c;
}

}  // namespace

bool stopServer(ServerKind kind, const std::string& mode) { return started(kind).control({"-m", mode, "stop"}); }

bool startServer(ServerKind kind) { return started(kind).startAgain(); }

// The server is started again only if it stopped.
bool restartServer(ServerKind kind) { return stopServer(kind) && startServer(kind); }

bool promoteStandby() { return started(ServerKind::standby).control({"promote"}); }

std::string failoverConnection() {
    const Cluster& standby = started(ServerKind::standby);
    if (standby.connection.empty()) return {};
    // Lists both socket folders. With target_session_attrs=read-write, libpq uses the first host
    // that accepts writes: the primary, or after promotion the standby.
    return "host=" + started(ServerKind::primary).folder + "," + standby.folder +
           " dbname=postgres user=zel target_session_attrs=read-write";
}

std::string testServer() { return started(ServerKind::unixSocket).connection; }

std::string testServer(ServerKind kind) { return started(kind).connection; }

std::string testServerCertificate() { return started(ServerKind::tls).certificate; }

// Gives the first column of the first row, or an empty string when the statement returns no rows,
// fails or cannot connect. Errors go to stderr. For several statements in one string, PQexec
// reports only the last one's result.
std::string runSql(const std::string& connection, const std::string& sql) {
    PGconn* c = PQconnectdb(connection.c_str());
    std::string answer;
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(c));
    } else {
        PGresult* r = PQexec(c, sql.c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0)
            answer = PQgetvalue(r, 0, 0);
        else if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
            std::fprintf(stderr, "%s", PQresultErrorMessage(r));
        PQclear(r);
    }
    PQfinish(c);
    return answer;
}

std::vector<UnusableConnection> unusableConnections(const std::string& database) {
    // The DO blocks ignore duplicate_object, so repeated calls against one server leave the roles
    // as they are.
    runSql(database,
           "DO $$ BEGIN CREATE ROLE zel_noslot LOGIN CONNECTION LIMIT 0;"
           " EXCEPTION WHEN duplicate_object THEN NULL; END $$;"
           " DO $$ BEGIN CREATE ROLE zel_pw LOGIN PASSWORD 'Right_PW1';"
           " EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    // The tests' server trusts every local connection: this role's must give
    // its password.
    const std::string hba = runSql(database, "SHOW hba_file");
    const std::string rules = hba.empty() ? std::string() : readFile(hba);
    if (!hba.empty() && rules.find("zel_pw") == std::string::npos) {
        // Prepended because pg_hba.conf uses its first matching line. The check for zel_pw keeps
        // repeated calls from adding the lines twice, and pg_reload_conf makes the change take
        // effect.
        writeFile(hba, "local all zel_pw scram-sha-256\nhost all zel_pw 127.0.0.1/32 scram-sha-256\n" + rules);
        runSql(database, "SELECT pg_reload_conf()");
    }
    return {
        {"no server listening", "host=127.0.0.1 port=1 dbname=vesk user=zel", "Connection refused"},
        {"no connection left for the role", database + " user=zel_noslot", "too many connections"},
        {"a password refused", database + " user=zel_pw password=Wrong_PW2", "password authentication failed"},
    };
}

std::string freshDatabase() {
    const std::string server = testServer();
    if (server.empty()) return {};
    // Each call makes a new database on the Unix-socket server, reached through that server's
    // socket folder.
    const std::string name = "zel_t" + std::to_string(++cluster.databases);
    runSql(server, "CREATE DATABASE " + name);
    return "host=" + cluster.folder + " dbname=" + name + " user=zel";
}

std::string storeName(StoreKind kind) {
    switch (kind) {
    case StoreKind::server: return "Server";
    case StoreKind::memory: return "Memory";
    case StoreKind::memoryServer: return "MemoryServer";
    default: return "Embedded";
    }
}

bool useTestStore(StoreKind kind, ScopedEnv& env, std::string* database, std::shared_ptr<recman::MemoryFaults> faults,
                  std::shared_ptr<recman::MemoryFiles> files) {
    // Starts from the configured store with ZELDB unset, so any earlier memory store or database
    // choice is dropped. The embedded kind ends here with that state.
    recman::useConfiguredStore();
    env.set("ZELDB", nullptr);
    if (kind == StoreKind::memory) recman::useStore(recman::makeMemoryStore(std::move(faults)));
    if (kind == StoreKind::memoryServer)
        recman::useStore(recman::makeMemoryStore(std::move(faults), recman::MemoryModel::server, std::move(files)));
    // For the memory kinds, faults and files go to the new memory store, and ZELDB stays unset.
    if (kind != StoreKind::server) return true;
    const std::string fresh = freshDatabase();
    // False only when the test server could not be started.
    if (fresh.empty()) return false;
    env.set("ZELDB", fresh.c_str());
    if (database != nullptr) *database = fresh;
    return true;
}

void leaveTestStore() { recman::useConfiguredStore(); }

}  // namespace testsupport
