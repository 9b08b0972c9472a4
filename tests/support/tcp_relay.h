// A TCP relay on 127.0.0.1 for tests of a link that dies: every connection
// made to its port is forwarded to a target port, by a thread of its own.
// cut() stops the connections open at that moment: they stay open on both
// sides and nothing passes any more, either way, as when a cable is pulled
// out somewhere between. Connections made after it are forwarded again.
//
// For a PostgreSQL server it can also fail one connection at a chosen message
// of the server's protocol. It reads the framing as it passes: after each
// connection's startup packet (and the one-byte answers to a TLS or GSS
// request before it), every message is a type byte and a 4-byte big-endian
// length that counts itself. Messages are counted in both directions over
// every connection, from the moment faultAt is called. The connections must
// not use TLS (sslmode=disable): its bytes cannot be read.
#pragma once

#include <memory>
#include <string>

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

    // What happens to the connection that carries the message a fault waits for.
    //   drop:  both its sockets are closed before the message passes, as when
    //          the server's machine or the link goes down;
    //   stall: the message and everything after it in that direction is held
    //          back and never passed on, while the other direction goes on
    //          and a close of either side still closes the other (the server
    //          ends the session once the client hangs up).
    enum class Fault { none, drop, stall };
    // From now on, counting from 1: the fault strikes at the nth message
    // (none: only counts).
    void faultAt(Fault fault, long nth);
    // Messages counted since faultAt, and whether the fault has struck.
    long messages() const;
    bool struck() const;
    // The message the fault struck, for messages: its direction and type
    // ("client Q", "server C"); "" before it struck.
    std::string struckMessage() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testsupport
