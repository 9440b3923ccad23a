// The named socket error numbers are Winsock's own.
#include "ko/sockets/KoSocketErrors.h"

#include <gtest/gtest.h>
#include <winsock2.h>

namespace ko {
namespace {

// Compares the SocketError constants with the matching macros from winsock2.h. A table sets each
// constant beside its macro and a printable label, and one loop walks the table and compares the
// two numbers at run time. A wrong constant therefore shows as a failed row, not as a failed
// build. The test starts no stack and opens no socket, as it reads only constants.
struct TNamedError {
    const char* Name;
    std::int32_t Named;
    int Winsock;
};

TEST(KoSocketErrorsWindows, EachNameIsWinsocksNumber) {
    // Nothing ties the label to the constant beside it, so a new row needs all three columns to
    // agree.
    const TNamedError errors[] = {
        {"NotEnoughMemory", SocketError::NotEnoughMemory, WSA_NOT_ENOUGH_MEMORY},
        {"OperationAborted", SocketError::OperationAborted, WSA_OPERATION_ABORTED},
        {"BadHandle", SocketError::BadHandle, WSAEBADF},
        {"InvalidArgument", SocketError::InvalidArgument, WSAEINVAL},
        {"WouldBlock", SocketError::WouldBlock, WSAEWOULDBLOCK},
        {"NotASocket", SocketError::NotASocket, WSAENOTSOCK},
        {"MessageTooLong", SocketError::MessageTooLong, WSAEMSGSIZE},
        {"AddressFamilyNotSupported", SocketError::AddressFamilyNotSupported, WSAEAFNOSUPPORT},
        {"AddressNotAvailable", SocketError::AddressNotAvailable, WSAEADDRNOTAVAIL},
        {"NetworkDown", SocketError::NetworkDown, WSAENETDOWN},
        {"NetworkUnreachable", SocketError::NetworkUnreachable, WSAENETUNREACH},
        {"ConnectionAborted", SocketError::ConnectionAborted, WSAECONNABORTED},
        {"ConnectionReset", SocketError::ConnectionReset, WSAECONNRESET},
        {"TimedOut", SocketError::TimedOut, WSAETIMEDOUT},
        {"ConnectionRefused", SocketError::ConnectionRefused, WSAECONNREFUSED},
        {"HostDown", SocketError::HostDown, WSAEHOSTDOWN},
        {"HostUnreachable", SocketError::HostUnreachable, WSAEHOSTUNREACH},
        {"NotInitialised", SocketError::NotInitialised, WSANOTINITIALISED},
        {"TypeNotFound", SocketError::TypeNotFound, WSATYPE_NOT_FOUND},
        {"HostNotFound", SocketError::HostNotFound, WSAHOST_NOT_FOUND},
        {"TryAgain", SocketError::TryAgain, WSATRY_AGAIN},
        {"NoRecovery", SocketError::NoRecovery, WSANO_RECOVERY},
        {"NoData", SocketError::NoData, WSANO_DATA},
    };
    for (const TNamedError& error : errors) {
        // The failure text of the comparison is the same expression for each row; the label in the
        // trace tells which row failed.
        SCOPED_TRACE(error.Name);
        // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row.
        EXPECT_EQ(error.Named, error.Winsock);
    }
}

}  // namespace
}  // namespace ko
