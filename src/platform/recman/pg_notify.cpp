// The change signal: the trigger of each table notifies channel zel_<id>
// after every statement that writes, delivered at commit; the session
// listens to the channels of the files loaded here (pg_session.h).
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/recman/pg_session.h"

namespace recman {

// Notifications that arrived meanwhile, without waiting for any; how many
// came from other sessions (this process's own writes are known already).
// A channel that is not one of ours by its exact name is ignored.
int Session::collectSignals() {
    if (conn == nullptr || !ours()) return 0;
    lastLook = std::chrono::steady_clock::now();
    if (PQconsumeInput(conn) == 0) return 0;  // the next request finds the session gone
    int news = 0;
    const int self = PQbackendPID(conn);
    while (PGnotify* n = PQnotifies(conn)) {
        int id = 0;
        const char* name = n->relname;
        if (std::strncmp(name, "zel_", 4) == 0 && parseId(name + 4, name + std::strlen(name), id) &&
            n->be_pid != self) {
            ++signals[id];
            ++news;
        }
        PQfreemem(n);
    }
    return news;
}

bool Session::awaitSignals(int timeoutMs) {
    if (conn == nullptr || inTransaction()) return false;
    settle();  // the socket is to bring notifications only
    sendDeferred();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (collectSignals() > 0) return true;
        if (conn == nullptr) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{PQsocket(conn), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
}

// A new session listens to the files loaded here with its first request.
void Session::listenAgain() {
    deferred.clear();
    for (int id : listening) deferred.push_back("LISTEN zel_" + std::to_string(id));
}

}  // namespace recman
