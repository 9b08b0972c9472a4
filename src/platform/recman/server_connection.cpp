/*
 * Turns a libpq connection string into keyword and value lists that libpq is given directly, and
 * opens server sessions with them. readServerConnection parses the string with PQconninfoParse.
 * For a string libpq rejects, it reports the fault by keyword through the local URI and
 * keyword=value scanners. For a readable one, it adds time limits, keepalives and server options.
 * A session opens either at once through connectServerSession, or in two steps: startServerSession
 * fills a PendingSession, and finishServerSession must run on it before the first request. Any
 * password found turns off core dumps for the process.
 */
#include "platform/recman/server_connection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/os/os.h"
#include "platform/os/switches.h"
#include "platform/recman/btrcall.h"

namespace recman {

namespace {

// Built once, on first use, from PQconndefaults, so only the keywords this libpq accepts count as
// known; local static initialization runs once even with several threads.
const std::set<std::string>& knownKeywords() {
    static const std::set<std::string> known = [] {
        std::set<std::string> k;
        PQconninfoOption* all = PQconndefaults();
        for (PQconninfoOption* o = all; o != nullptr && o->keyword != nullptr; ++o) k.insert(o->keyword);
        PQconninfoFree(all);
        return k;
    }();
    return known;
}

// rfind with position 0 only tests whether the string starts with the scheme.
bool isUri(const std::string& s) { return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0; }

bool hexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A %-escape that is not two hex digits, or one that stands for a zero byte.
bool badEscape(const std::string& part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') continue;
        if (i + 2 >= part.size() || !hexDigit(part[i + 1]) || !hexDigit(part[i + 2])) return true;
        if (part[i + 1] == '0' && part[i + 2] == '0') return true;
        i += 2;
    }
    return false;
}

std::string uriFault(const std::string& s) {
    std::size_t at = s.find("://") + 3;
    const std::size_t query = s.find('?', at);
    const std::string beforeQuery = s.substr(at, query == std::string::npos ? std::string::npos : query - at);
    const std::size_t slash = beforeQuery.find('/');
    const std::string authority = beforeQuery.substr(0, slash);
    const std::size_t atSign = authority.rfind('@');
    if (atSign != std::string::npos && badEscape(authority.substr(0, atSign)))
        return "a bad %-escape in the user name or password";
    const std::string hosts = atSign == std::string::npos ? authority : authority.substr(atSign + 1);
    if (badEscape(hosts)) return "a bad %-escape in the hosts";
    // Each host[:port]; an IPv6 address stands in brackets.
    std::size_t h = 0;
    // Using "<=" also visits the empty piece after a trailing comma, and an empty host or an empty
    // port after ":" passes.
    while (h <= hosts.size()) {
        std::size_t end = hosts.find(',', h);
        if (end == std::string::npos) end = hosts.size();
        std::string one = hosts.substr(h, end - h);
        if (!one.empty() && one[0] == '[') {
            const std::size_t close = one.find(']');
            if (close == std::string::npos) return "an IPv6 host without \"]\"";
            one.erase(0, close + 1);
        }
        const std::size_t colon = one.find(':');
        if (colon != std::string::npos) {
            const std::string port = one.substr(colon + 1);
            if (port.find_first_not_of("0123456789") != std::string::npos) return "a port that is not a number";
        }
        h = end + 1;
    }
    if (slash != std::string::npos && badEscape(beforeQuery.substr(slash + 1))) return "a bad %-escape in the database name";
    if (query == std::string::npos) return {};
    // Each parameter is located by the name of the one before it, so no value ever appears in a
    // fault. Names are compared before decoding, so a %-escaped name counts as unknown; "ssl" is
    // accepted even though it is not in the defaults' keyword list.
    std::string last;
    std::size_t p = query + 1;
    while (p <= s.size()) {
        std::size_t end = s.find('&', p);
        if (end == std::string::npos) end = s.size();
        const std::string pair = s.substr(p, end - p);
        const std::size_t eq = pair.find('=');
        const std::string where = last.empty() ? "first" : "after " + last;
        if (eq == std::string::npos) return "a parameter without \"=\" (" + where + ")";
        const std::string key = pair.substr(0, eq);
        if (badEscape(key)) return "a bad %-escape in a parameter's name (" + where + ")";
        if (!knownKeywords().count(key) && key != "ssl") return "an unknown parameter (" + where + ")";
        if (badEscape(pair.substr(eq + 1))) return "a bad %-escape in the value of " + key;
        if (key == "port" && pair.substr(eq + 1).find_first_not_of("0123456789,") != std::string::npos)
            return "a port that is not a number";
        last = key;
        p = end + 1;
    }
    return {};
}

// Scans keyword = value pairs, allowing spaces around "=". A quoted value ends at an unescaped
// quote, and a backslash skips the next character. Example: "host=x pasword=y" returns "an unknown
// keyword after the value of host".
std::string keywordValueFault(const std::string& s) {
    std::string last;  // the keyword before, the only text of the string ever named
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= s.size()) return {};
        const std::size_t start = i;
        while (i < s.size() && s[i] != '=' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const std::string word = s.substr(start, i - start);
        skipSpace();
        if (i >= s.size() || s[i] != '=')
            return last.empty() ? "a word without \"=\" at the start"
                                : "a word without \"=\" after the value of " + last;
        if (!knownKeywords().count(word))
            return last.empty() ? "an unknown keyword at the start" : "an unknown keyword after the value of " + last;
        last = word;
        ++i;
        skipSpace();
        // libpq reads a port only when it connects, and then quotes it.
        if (word == "port" && i < s.size() && s[i] != '\'') {
            std::size_t end = i;
            while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
            if (s.substr(i, end - i).find_first_not_of("0123456789,") != std::string::npos)
                return "a port that is not a number";
        }
        if (i < s.size() && s[i] == '\'') {
            ++i;
            while (i < s.size() && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
            if (i >= s.size()) return "the value of " + last + " has no closing quote";
            ++i;
        } else {
            while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) i += s[i] == '\\' ? 2 : 1;
        }
    }
}

}  // namespace

std::string connectionStringFault(const std::string& connection) {
    return isUri(connection) ? uriFault(connection) : keywordValueFault(connection);
}

// The search resumes past the inserted "***", so replacements never overlap. Example: secret "ab"
// in "pw=ab ab" gives "pw=*** ***". An empty secret returns the text unchanged, because an empty
// string would be found at every position.
std::string withoutSecret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

bool holdsPassword(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    // The error text is freed without being read because it may quote a value.
    if (error) PQfreemem(error);
    if (options != nullptr) {
        bool found = false;
        for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
            if (std::string(o->keyword) == "password" && o->val != nullptr && *o->val) found = true;
        PQconninfoFree(options);
        return found;
    }
    // Without a parse, the test is only on the text: any "password" in any case counts, as does a
    // ":" in the user part of a URI authority before its last "@".
    std::string lower = os::lowerCaseCp850(connection);
    if (lower.find("password") != std::string::npos) return true;
    const std::size_t scheme = lower.find("://");
    if (scheme == std::string::npos) return false;
    const std::size_t end = lower.find_first_of("/?", scheme + 3);
    const std::string authority = lower.substr(scheme + 3, end == std::string::npos ? end : end - scheme - 3);
    const std::size_t atSign = authority.rfind('@');
    return atSign != std::string::npos && authority.substr(0, atSign).find(':') != std::string::npos;
}

ServerConnection readServerConnection(const std::string& connection, const std::string& applicationName,
                                      int statementSeconds) {
    ServerConnection c;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    // libpq's words may quote a value of the string, the password among them.
    if (error) PQfreemem(error);
    // libpq's own reading decides, and a port it reads only when it connects
    // (where its complaint would quote the value) must be a list of numbers;
    // our reading of the text only names the keyword at fault.
    bool portsAreNumbers = true;
    // options is null when parsing failed, and the guard lets the port check run anyway.
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
        if (std::string(o->keyword) == "port" && o->val != nullptr &&
            std::string(o->val).find_first_not_of("0123456789,") != std::string::npos)
            portsAreNumbers = false;
    if (options == nullptr || !portsAreNumbers) {
        c.fault = connectionStringFault(connection);
        // Example: "port=abc" parses, but the scanner accepts it only if quoted; for "port='abc'"
        // the scanner finds nothing, so the fault comes from portsAreNumbers.
        if (c.fault.empty()) c.fault = portsAreNumbers ? "libpq cannot read it" : "a port that is not a number";
        PQconninfoFree(options);
        return c;
    }
    c.readable = true;
    // The string's own options are held back and appended after this file's "-c" settings, so that
    // they come later and win.
    std::string ownOptions;
    std::set<std::string> given;
    // Only keywords that have a value are passed on. The password stays in the lists for libpq and
    // is also copied out for masking.
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        const std::string keyword = o->keyword;
        if (keyword == "password") c.password = o->val;
        if (keyword == "options") {
            ownOptions = o->val;
            continue;
        }
        given.insert(keyword);
        c.keywords.push_back(keyword);
        c.values.push_back(o->val);
    }
    PQconninfoFree(options);
    const std::pair<const char*, std::string> defaults[] = {
        {"connect_timeout", "10"}, {"keepalives", "1"},      {"keepalives_idle", "30"},
        {"keepalives_interval", "10"}, {"keepalives_count", "3"}, {"application_name", applicationName},
    };
    // A default applies only when the string did not set that keyword, and an empty application
    // name is not sent.
    for (const auto& [keyword, value] : defaults)
        if (!given.count(keyword) && !value.empty()) {
            c.keywords.push_back(keyword);
            c.values.push_back(value);
        }
    // No parallel workers: starting them for a count costs more than they save,
    // and every other statement reads one batch along an index. Custom plans:
    // a range's plan depends on where it starts.
    c.keywords.push_back("options");
    // Example: statementSeconds 30 appends " -c statement_timeout=30s"; 0 leaves the server's own
    // timeout in place.
    c.values.push_back("-c tcp_keepalives_idle=30 -c tcp_keepalives_interval=10 -c tcp_keepalives_count=3"
                       " -c lock_timeout=5s -c client_min_messages=warning -c plan_cache_mode=force_custom_plan"
                       " -c max_parallel_workers_per_gather=0" +
                       (statementSeconds > 0 ? " -c statement_timeout=" + std::to_string(statementSeconds) + "s"
                                             : std::string()) +
                       (ownOptions.empty() ? std::string() : " " + ownOptions));
    return c;
}

// Only the soft limit is lowered, and only when it is not already 0; failures of setrlimit and
// prctl are not reported.
void keepOutOfCoreDumps() {
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &core);
    }
    ::prctl(PR_SET_DUMPABLE, 0);
}

std::string serverApplicationName() {
    // program_invocation_short_name is glibc's global for the program's name without its path.
    return recordManager.applicationName.empty() ? program_invocation_short_name : recordManager.applicationName;
}

namespace {

// The settings as libpq takes them: null-terminated lists of pointers into them.
struct SettingLists {
    // The pointers point into the strings of settings, so settings must outlive the lists and stay
    // unchanged while libpq uses them.
    std::vector<const char*> keywords, values;
    explicit SettingLists(const ServerConnection& settings) {
        for (std::size_t i = 0; i < settings.keywords.size(); ++i) {
            keywords.push_back(settings.keywords[i].c_str());
            values.push_back(settings.values[i].c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
    }
};

// Returns the first match; a keyword that is absent and one set to "" both give "".
std::string settingOf(const ServerConnection& settings, const std::string& keyword) {
    for (std::size_t i = 0; i < settings.keywords.size(); ++i)
        if (settings.keywords[i] == keyword) return settings.values[i];
    return {};
}

// The string's password, kept to keep it out of messages; with one (or one
// in the environment) the process leaves no core dump.
void holdPassword(const ServerConnection& settings, std::string& password) {
    password = settings.password;
    // PGPASSWORD counts too, since libpq reads it when the string has no password.
    if (!password.empty() || !os::getEnv("PGPASSWORD").empty()) keepOutOfCoreDumps();
}

// A list of hosts (or ports), given or from the environment.
bool namesSeveralHosts(const ServerConnection& settings) {
    const std::pair<const char*, const char*> places[] = {
        {"host", "PGHOST"}, {"hostaddr", "PGHOSTADDR"}, {"port", "PGPORT"}};
    for (const auto& [keyword, variable] : places) {
        std::string given = settingOf(settings, keyword);
        if (given.empty()) given = os::getEnv(variable);
        if (given.find(',') != std::string::npos) return true;
    }
    return false;
}

}  // namespace

PGconn* connectWithSettings(const ServerConnection& settings) {
    const SettingLists lists(settings);
    // expand_dbname 0 keeps a dbname value from being read as a second connection string.
    return PQconnectdbParams(lists.keywords.data(), lists.values.data(), 0);
}

bool startServerSession(const std::string& connection, std::string& password, PendingSession& pending,
                        int statementSeconds) {
    const ServerConnection settings = readServerConnection(connection, serverApplicationName(), statementSeconds);
    // Returning false here sends a string with several hosts to the blocking connectServerSession,
    // where libpq tries each host itself.
    if (!settings.readable || namesSeveralHosts(settings)) return false;
    holdPassword(settings, password);
    const SettingLists lists(settings);
    PGconn* conn = PQconnectStartParams(lists.keywords.data(), lists.values.data(), 0);
    if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) {
        PQfinish(conn);
        return false;
    }
    // PQpass also shows a password that libpq took from somewhere other than the string, such as a
    // password file or the environment.
    if (const char* p = PQpass(conn); p != nullptr && *p) keepOutOfCoreDumps();
    // atoi gives 0 for an absent or non-numeric value, so the wait falls back to 10 seconds.
    const int timeout = std::atoi(settingOf(settings, "connect_timeout").c_str());
    pending.conn = conn;
    pending.timeoutSeconds = timeout > 0 ? timeout : 10;
    // As far as it goes without waiting: on a local socket the start-up
    // message goes out now, and the server starts the session meanwhile.
    pending.state = PGRES_POLLING_WRITING;
    // Each poll uses timeout 0. At most four writes are attempted, and the loop stops as soon as
    // the socket is not writable or libpq wants something other than writing; finishServerSession
    // continues from pending.state.
    for (int step = 0; step < 4 && pending.state == PGRES_POLLING_WRITING; ++step) {
        pollfd p{PQsocket(conn), POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1) break;
        pending.state = PQconnectPoll(conn);
    }
    return true;
}

SessionStart finishServerSession(PendingSession& pending) {
    PGconn* conn = pending.conn;
    if (conn == nullptr) return SessionStart::failed;
    // The deadline counts from this call, not from startServerSession.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(pending.timeoutSeconds);
    PostgresPollingStatusType state = pending.state;
    for (;;) {
        if (state == PGRES_POLLING_OK && PQstatus(conn) == CONNECTION_OK) return SessionStart::made;
        if (state == PGRES_POLLING_FAILED) return SessionStart::failed;
        // Rounding up keeps, for example, 0.4 ms left from becoming a 0 ms poll that spins or a
        // timeout reported early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return SessionStart::timedOut;
        if (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
            pollfd p{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno != EINTR) return SessionStart::failed;
            // Going to the top re-checks the deadline before waiting again; an EINTR falls through
            // to PQconnectPoll.
            if (n == 0) continue;  // the time left is looked at again
        }
        state = PQconnectPoll(conn);
    }
}

PGconn* connectServerSession(const std::string& connection, const std::string& source, std::string& password,
                             std::string& error, int statementSeconds) {
    const ServerConnection settings = readServerConnection(connection, serverApplicationName(), statementSeconds);
    if (!settings.readable) {
        error = "the connection string in " + source + " cannot be read" +
                (settings.fault.empty() ? "" : ": " + settings.fault);
        return nullptr;
    }
    holdPassword(settings, password);
    PGconn* conn = connectWithSettings(settings);
    // As in startServerSession, this catches a password that libpq found outside the string.
    if (const char* p = PQpass(conn); p != nullptr && *p) keepOutOfCoreDumps();
    return conn;
}

int answerLimitSeconds() {
    const int n = os::switches().answerTimeoutSeconds;
    // A value of 0 or a negative value falls back to defaultAnswerSeconds, 30.
    return n > 0 ? n : defaultAnswerSeconds;
}

}  // namespace recman
