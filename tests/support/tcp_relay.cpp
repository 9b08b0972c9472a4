#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// The relay's thread sleeps in poll(); a byte in its wake pipe (non-blocking at
// both ends) rouses it. When the pipe is full the thread has bytes enough to wake for.
void rouse(int wakeEnd) {
    while (::write(wakeEnd, "x", 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

struct TcpRelay::State {
    int target = 0;
    int listener = -1;
    int port = 0;
    int wake[2] = {-1, -1};
    std::atomic<bool> ending{false};
    std::mutex mutex;
    struct Pair {
        int client = -1, server = -1;
        bool cut = false;
    };
    std::vector<Pair> pairs;
    std::thread thread;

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

    // Copies what one side has for the other; false when that side closed.
    static bool pass(int from, int to) {
        char buffer[16384];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
        return true;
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
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                char bytes[64];
                while (::read(wake[0], bytes, sizeof bytes) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connectTarget() : -1;
                std::lock_guard<std::mutex> lock(mutex);
                if (client >= 0 && server >= 0) pairs.push_back({client, server, false});
                else if (client >= 0) ::close(client);
            }
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t k = 2; k < fds.size(); ++k) {
                if (!fds[k].revents) continue;
                Pair& p = pairs[owners[k - 2].first];
                if (p.cut || p.client < 0) continue;
                const bool fromClient = owners[k - 2].second;
                if (!pass(fromClient ? p.client : p.server, fromClient ? p.server : p.client)) {
                    ::close(p.client);
                    ::close(p.server);
                    p.client = p.server = -1;
                }
            }
        }
    }
};

TcpRelay::TcpRelay(int targetPort) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.target = targetPort;
    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s.listener, 16) != 0 || ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return;
    s.port = ntohs(a.sin_port);
    s.thread = std::thread([&s] { s.run(); });
}

TcpRelay::~TcpRelay() {
    State& s = *state_;
    s.ending = true;
    if (s.wake[1] >= 0) rouse(s.wake[1]);
    if (s.thread.joinable()) s.thread.join();
    for (auto& p : s.pairs) {
        if (p.client >= 0) ::close(p.client);
        if (p.server >= 0) ::close(p.server);
    }
    for (int fd : {s.listener, s.wake[0], s.wake[1]})
        if (fd >= 0) ::close(fd);
}

int TcpRelay::port() const { return state_->port; }

void TcpRelay::cut() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto& p : state_->pairs) p.cut = true;
    }
    rouse(state_->wake[1]);
}

}  // namespace testsupport
