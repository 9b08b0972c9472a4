// A TCP relay on 127.0.0.1 for tests of a link that dies: every connection
// made to its port is forwarded to a target port, by a thread of its own.
// cut() stops the connections open at that moment: they stay open on both
// sides and nothing passes any more, either way, as when a cable is pulled
// out somewhere between. Connections made after it are forwarded again.
#pragma once

#include <memory>

namespace testsupport {

class TcpRelay {
public:
    explicit TcpRelay(int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;
    // Its port; 0 when it could not listen.
    int port() const;
    void cut();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testsupport
