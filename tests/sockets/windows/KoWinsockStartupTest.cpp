// The socket library binding before and after the first stack of a process. Each test runs in a
// process of its own, so nothing has made a stack before it.
#include <gtest/gtest.h>

#include <string>

#include "ko/core/KoException.h"
#include "ko/sockets/KoStack.h"
#include "ko/sockets/windows/KoWinSock2.h"

namespace ko {
namespace {

TEST(WinsockStartup, EntriesRaiseUntilTheFirstStackLoadsTheLibraryThenBindOnFirstUse) {
    ASSERT_FALSE(winsock::SocketLibraryLoaded());
    try {
        winsock::socket(AF_INET, SOCK_STREAM, 0);
        ADD_FAILURE() << "an entry was called before the library was loaded";
    } catch (const EKoWinsockStubError& failure) {
        EXPECT_EQ("Error on call Winsock2 library function socket", failure.Heading());
        EXPECT_EQ(10093u, failure.SystemErrorNumber());
        EXPECT_EQ(failure.Heading() + ": " + failure.SystemErrorText(), failure.Message());
    }
    EXPECT_FALSE(winsock::socket.IsBound());
    // The suffix-less names stand for the ANSI forms, and report under their own name.
    EXPECT_THROW(
        {
            try {
                winsock::WSASocket(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
            } catch (const EKoWinsockStubError& failure) {
                EXPECT_EQ("Error on call Winsock2 library function WSASocket", failure.Heading());
                throw;
            }
        },
        EKoWinsockStubError);

    {
        TKoStackUse stack;
        ASSERT_TRUE(winsock::SocketLibraryLoaded());
        EXPECT_FALSE(winsock::closesocket.IsBound());
        const TKoSocket socket = ActiveStack()->CreateSocket(SOCK_STREAM, 0, Ko_IPv4);
        EXPECT_NE(KoInvalidSocket, socket);
        ActiveStack()->CloseConnection(socket);
        EXPECT_TRUE(winsock::closesocket.IsBound());
    }
    // Later stacks find Winsock started: the start-up answers 0 without calling the library,
    // which would have filled the record.
    WSADATA untouched{};
    EXPECT_EQ(0, winsock::StartSocketLibrary(0x0202, untouched));
    EXPECT_EQ(0, untouched.wVersion);
    TKoStackUse again;
    EXPECT_NE(KoInvalidSocket, ActiveStack()->CreateSocket(SOCK_STREAM, 0, Ko_IPv4));
}

TEST(WinsockStartup, BindsEveryFunctionOfTheList) {
    EXPECT_EQ(109, winsock::EntryCount);
}

}  // namespace
}  // namespace ko
