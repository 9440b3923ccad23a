// The named socket error numbers are the ones the Linux binding reports for each failure.
#include "ko/sockets/KoSocketErrors.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "ko/sockets/posix/KoSocketBinding.h"

namespace ko {
namespace {

// Pairs a named constant with the system code behind it. Name only labels the failure message;
// Code is an errno value in the first test and an EAI_ code in the second.
struct TNamedError {
    const char* Name;
    std::int32_t Named;
    int Code;
};

TEST(KoSocketErrorsPosix, EachNameIsTheNumberTheBindingReportsForItsErrno) {
    const TNamedError errors[] = {
        {"BadHandle", SocketError::BadHandle, EBADF},
        {"InvalidArgument", SocketError::InvalidArgument, EINVAL},
        {"WouldBlock", SocketError::WouldBlock, EWOULDBLOCK},
        {"NotASocket", SocketError::NotASocket, ENOTSOCK},
        {"MessageTooLong", SocketError::MessageTooLong, EMSGSIZE},
        {"AddressFamilyNotSupported", SocketError::AddressFamilyNotSupported, EAFNOSUPPORT},
        {"AddressNotAvailable", SocketError::AddressNotAvailable, EADDRNOTAVAIL},
        {"NetworkDown", SocketError::NetworkDown, ENETDOWN},
        {"NetworkUnreachable", SocketError::NetworkUnreachable, ENETUNREACH},
        {"ConnectionAborted", SocketError::ConnectionAborted, ECONNABORTED},
        {"ConnectionReset", SocketError::ConnectionReset, ECONNRESET},
        {"TimedOut", SocketError::TimedOut, ETIMEDOUT},
        {"ConnectionRefused", SocketError::ConnectionRefused, ECONNREFUSED},
        {"HostDown", SocketError::HostDown, EHOSTDOWN},
        {"HostUnreachable", SocketError::HostUnreachable, EHOSTUNREACH},
    };
    for (const TNamedError& error : errors) {
        SCOPED_TRACE(error.Name);
        // Compares the constant with the mapping instead of a literal, so changing either side
        // alone fails here. BadHandle, for example, must equal whatever EBADF maps to.
        EXPECT_EQ(binding::ErrnoToWinsock(error.Code), error.Named);
    }
}

// Lookup codes are numbered separately from errno, so they need their own table and their own
// mapping function; passing one to ErrnoToWinsock would look it up as an unrelated errno.
TEST(KoSocketErrorsPosix, EachLookupNameIsTheNumberTheBindingReportsForItsCode) {
    const TNamedError errors[] = {
        {"HostNotFound", SocketError::HostNotFound, EAI_NONAME},
        {"TryAgain", SocketError::TryAgain, EAI_AGAIN},
        {"NoRecovery", SocketError::NoRecovery, EAI_FAIL},
        {"NotEnoughMemory", SocketError::NotEnoughMemory, EAI_MEMORY},
        {"TypeNotFound", SocketError::TypeNotFound, EAI_SERVICE},
    };
    for (const TNamedError& error : errors) {
        SCOPED_TRACE(error.Name);
        // The second argument is the errno that goes with EAI_SYSTEM. No row uses that code, so 0
        // serves for all of them.
        EXPECT_EQ(binding::AddrInfoToWinsock(error.Code, 0), error.Named);
    }
}

}  // namespace
}  // namespace ko
