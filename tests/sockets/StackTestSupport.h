// Shared pieces of the socket stack tests: a fixture that holds the process-wide stack, a scope
// that configures another stack class, and a socket closed when it goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include "ko/sockets/KoStackBSDBase.h"
#include "support/TestSockets.h"

namespace ko::test {

/// Holds the process-wide stack for the test.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override { AcquireStack(); }
    void TearDown() override { ReleaseStack(); }

    static TKoStackBSDBase& Stack() { return *ActiveBSDStack(); }
};

/// Configures AClass as the stack class while it lives, then puts the previous one back.
class ConfiguredStackScope {
public:
    explicit ConfiguredStackScope(const TKoStackClass& AClass) : previous_(ConfiguredStackClass()) {
        SetConfiguredStackClass(AClass);
    }
    ~ConfiguredStackScope() { SetConfiguredStackClass(previous_); }
    ConfiguredStackScope(const ConfiguredStackScope&) = delete;
    ConfiguredStackScope& operator=(const ConfiguredStackScope&) = delete;

private:
    TKoStackClass previous_;
};

/// An OS socket closed at the end of its scope.
class ScopedSocket {
public:
    explicit ScopedSocket(TKoSocket ASocket = KoInvalidSocket) : socket_(ASocket) {}
    ~ScopedSocket() {
        if (socket_ != KoInvalidSocket) CloseSocket(static_cast<TTestSocket>(socket_));
    }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;

    TKoSocket Get() const { return socket_; }
    /// The socket as the system's own calls take it.
    TTestSocket Fd() const { return static_cast<TTestSocket>(socket_); }
    operator TKoSocket() const { return socket_; }

private:
    TKoSocket socket_;
};

/// A stream socket of the stack connected to 127.0.0.1 or ::1 at APort.
inline TKoSocket ConnectedSocket(TKoStack& AStack, std::uint16_t APort,
                                 TKoIPVersion AIPVersion = Ko_IPv4) {
    const TKoSocket socket = AStack.CreateSocket(SOCK_STREAM, 0, AIPVersion);
    try {
        AStack.ConnectToPeer(socket, AIPVersion == Ko_IPv6 ? "::1" : "127.0.0.1", APort,
                             AIPVersion);
    } catch (...) {
        CloseSocket(static_cast<TTestSocket>(socket));
        throw;
    }
    return socket;
}

}  // namespace ko::test
