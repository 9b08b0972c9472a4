/*
 * Forwards each connection accepted on a loopback listener to the target port from one poll
 * thread, and follows the PostgreSQL framing in each direction so a fault can strike at the nth
 * message counted. The constructor binds a free port and starts run(). run() rebuilds its poll set
 * from pairs under the mutex on every turn, accepts new pairs, and hands each read to pass(),
 * which walks the bytes through that direction's Flow. cut(), faultAt() and the destructor reach
 * the thread only through State, under the mutex, and the wake pipe, which makes poll return so
 * changes are seen.
 */
#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// Codes carried in the second four bytes of a startup-style packet; none of the three is the real
// startup packet, so each keeps the client side in startup framing.
constexpr uint32_t sslRequest = 80877103, gssRequest = 80877104, cancelRequest = 80877102;

// Protocol lengths and codes are big-endian: bytes 00 00 00 0C give 12.
uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Loops because write may take fewer bytes than asked; false on an error or a zero-byte write.
bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Wakes the relay's thread from its poll: one byte in a pipe that is read
// empty at every wake, so the write cannot fail for want of room.
void wakeUp(int fd) {
    const ssize_t written = ::write(fd, "x", 1);
    (void)written;
}

// The framing of one direction of one connection, as far as it has passed.
struct Flow {
    bool startup = false;  // client to server, before the startup packet is through
    int singleBytes = 0;   // server to client: one-byte answers owed (TLS or GSS refused)
    bool unreadable = false;  // a length that cannot be: framing is not followed any more
    // Set when a stall strikes this direction; every later read from this side is then discarded.
    bool stalled = false;
    // Header bytes gathered so far, when a header arrives split over reads: 8 for a startup packet
    // (length, code), 5 for any other (type, length).
    unsigned char head[8] = {};
    int headGot = 0;
    uint64_t left = 0;  // bytes of the current message still to pass
};

}  // namespace

// Shared by the relay's thread and the public methods: pairs, fault, nth and struckWhat change
// only under mutex, while ending, counted and hasStruck are atomic for the readers that take no
// lock.
struct TcpRelay::State {
    int target = 0;
    int listener = -1;
    int port = 0;
    // Self-pipe: cut() and the destructor write to wake[1] so poll in run() returns.
    int wake[2] = {-1, -1};
    std::atomic<bool> ending{false};
    std::mutex mutex;
    struct Pair {
        int client = -1, server = -1;
        // A cut pair is left out of poll but keeps both sockets open until the destructor, so
        // nothing passes either way.
        bool cut = false;
        Flow up, down;  // client to server, server to client
    };
    // Pairs are never erased, so the indexes kept in run()'s owners stay valid; a closed pair
    // keeps client -1 and is skipped.
    std::vector<Pair> pairs;
    std::thread thread;
    Fault fault = Fault::none;
    long nth = 0;
    // Messages begun since faultAt, over every pair and both directions; the running number
    // compared with nth.
    std::atomic<long> counted{0};
    std::atomic<bool> hasStruck{false};
    std::string struckWhat;

    // A blocking connect to the target on loopback; -1 when the socket or the connect fails.
    int connectTarget() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    // Closing both sides together passes a hang-up or read error on one end on as a close of the
    // other; the -1 marks keep run() and the destructor off them.
    static void closePair(Pair& p) {
        ::close(p.client);
        ::close(p.server);
        p.client = p.server = -1;
    }

    // Passes n bytes read from one side on to the other, message by message,
    // striking the fault where its message begins. False when the pair is
    // closed (a write failed, or the fault dropped it).
    bool pass(Pair& p, bool fromClient, const char* buffer, std::size_t n) {
        Flow& flow = fromClient ? p.up : p.down;
        Flow& other = fromClient ? p.down : p.up;
        const int to = fromClient ? p.server : p.client;
        // Returning true keeps the pair open, so a close on either side still closes both.
        if (flow.stalled) return true;  // held back for good
        std::size_t i = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
        // Walks the buffer only to find where messages begin; the bytes are written unchanged at
        // the end. Once a length is impossible, the rest of this direction passes uncounted.
        while (i < n && !flow.unreadable) {
            if (flow.left == 0 && flow.headGot == 0) {
                // Each answer owed to a TLS or GSS request is one unframed byte: skipped here, not
                // counted.
                if (flow.singleBytes > 0) {
                    --flow.singleBytes;
                    ++i;
                    continue;
                }
                if (!flow.startup) {  // a message begins
                    const long at = ++counted;
                    // With faultAt(drop, 3), the third message begun anywhere strikes: the bytes
                    // before it in this read are passed, then the pair closes (drop) or this
                    // direction stalls. hasStruck allows one strike until faultAt resets it.
                    if (fault != Fault::none && at == nth && !hasStruck) {
                        struckWhat = std::string(fromClient ? "client " : "server ") + static_cast<char>(bytes[i]);
                        hasStruck = true;
                        if (!writeAll(to, buffer, i)) return false;
                        if (fault == Fault::drop) return false;
                        flow.stalled = true;
                        return true;
                    }
                }
            }
            if (flow.left == 0) {
                const int need = flow.startup ? 8 : 5;
                while (flow.headGot < need && i < n) flow.head[flow.headGot++] = bytes[i++];
                if (flow.headGot < need) break;
                flow.headGot = 0;
                const uint32_t length = flow.startup ? be32(flow.head) : be32(flow.head + 1);
                // The length counts itself (and, for startup, the code too), so less is
                // impossible; a typed length of 4 is a message with an empty body.
                if (length < static_cast<uint32_t>(flow.startup ? 8 : 4)) {
                    flow.unreadable = true;
                    break;
                }
                // left holds the body still to pass: a typed message of length 12 leaves 8.
                flow.left = length - (flow.startup ? 8u : 4u);
                if (flow.startup) {
                    // A TLS or GSS request owes one byte from the server and keeps startup, since
                    // the real startup packet follows; anything but a cancel request was that
                    // packet, and typed messages follow.
                    const uint32_t code = be32(flow.head + 4);
                    if (code == sslRequest || code == gssRequest) ++other.singleBytes;
                    else if (code != cancelRequest) flow.startup = false;
                }
            } else {
                // Skips as much of the body as this read holds; the rest is skipped on later
                // calls.
                const std::size_t take = std::min<uint64_t>(flow.left, n - i);
                i += take;
                flow.left -= take;
            }
        }
        return writeAll(to, buffer, n);
    }

    void run() {
        while (!ending) {
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            std::vector<std::pair<std::size_t, bool>> owners;  // pair, from the client side
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (std::size_t i = 0; i < pairs.size(); ++i) {
                    if (pairs[i].cut || pairs[i].client < 0) continue;
                    fds.push_back({pairs[i].client, POLLIN, 0});
                    owners.emplace_back(i, true);
                    fds.push_back({pairs[i].server, POLLIN, 0});
                    owners.emplace_back(i, false);
                }
            }
            // A failed poll, as when a signal interrupts it, just starts a new turn.
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            // Draining the wake byte keeps the pipe from filling.
            if (fds[0].revents) {
                char c;
                if (::read(wake[0], &c, 1) < 0) continue;
            }
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // The target is dialled only once a client came; when it refuses, the client is
                // closed at once.
                const int server = client >= 0 ? connectTarget() : -1;
                std::lock_guard<std::mutex> lock(mutex);
                if (client >= 0 && server >= 0) {
                    // Messages pass as they come, as they would between the
                    // two ends themselves (both of which set this).
                    const int on = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    Pair p{client, server, false, {}, {}};
                    // Only the client side starts in startup framing; the server side starts at
                    // typed messages.
                    p.up.startup = true;
                    pairs.push_back(p);
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            // The lock is held through every read and pass, so cut() and faultAt() wait until this
            // turn's data is handled.
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t k = 2; k < fds.size(); ++k) {
                if (!fds[k].revents) continue;
                Pair& p = pairs[owners[k - 2].first];
                // A pair cut or closed since the poll set was built is ignored.
                if (p.cut || p.client < 0) continue;
                const bool fromClient = owners[k - 2].second;
                char buffer[16384];
                const ssize_t got = ::read(fromClient ? p.client : p.server, buffer, sizeof buffer);
                // A read of 0 (hang-up) or an error, or pass returning false, closes both sockets.
                if (got <= 0 || !pass(p, fromClient, buffer, static_cast<std::size_t>(got))) closePair(p);
            }
        }
    }
};

TcpRelay::TcpRelay(int targetPort) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.target = targetPort;
    // On any failure the constructor returns without a thread and port stays 0.
    if (::pipe2(s.wake, O_CLOEXEC) != 0) return;
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in a lets the kernel choose a free port; getsockname reads it back.
    socklen_t length = sizeof a;
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s.listener, 16) != 0 || ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return;
    s.port = ntohs(a.sin_port);
    s.thread = std::thread([&s] { s.run(); });
}

TcpRelay::~TcpRelay() {
    State& s = *state_;
    // ending is set before the wake, so the loop sees it once poll returns; pairs still open, cut
    // ones too, close only after the join.
    s.ending = true;
    if (s.wake[1] >= 0) wakeUp(s.wake[1]);
    if (s.thread.joinable()) s.thread.join();
    for (auto& p : s.pairs) {
        if (p.client >= 0) ::close(p.client);
        if (p.server >= 0) ::close(p.server);
    }
    for (int fd : {s.listener, s.wake[0], s.wake[1]})
        if (fd >= 0) ::close(fd);
}

int TcpRelay::port() const { return state_->port; }

// Cut pairs keep their sockets; the wake makes run() rebuild its poll set without them.
void TcpRelay::cut() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto& p : state_->pairs) p.cut = true;
    }
    wakeUp(state_->wake[1]);
}

// Resets the count and the strike under the lock, so a pass in progress sees the old fault or the
// new one whole.
void TcpRelay::faultAt(Fault fault, long nth) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fault = fault;
    state_->nth = nth;
    state_->counted = 0;
    state_->hasStruck = false;
    state_->struckWhat.clear();
}

long TcpRelay::messages() const { return state_->counted; }

bool TcpRelay::struck() const { return state_->hasStruck; }

std::string TcpRelay::struckMessage() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->struckWhat;
}

}  // namespace testsupport
