#include "ko/core/KoException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ko/platform/OSServices.h"

namespace ko {
namespace {

using TRaise = void (*)(const std::string&);
using TCaughtAs = bool (*)(TRaise);

// Makes the type of a catch clause a template argument, so that "is a kind of Parent" is tested by
// really throwing. Handlers are tried in order, and the general one comes second to turn any other
// exception into false.
template <class Parent>
bool CaughtAs(TRaise Raise) {
    try {
        Raise("probe");
    } catch (const Parent&) {
        return true;
    } catch (...) {
        return false;
    }
    // Reached when Raise returned without throwing, which counts as not caught.
    return false;
}

// Types cannot be stored in a table, so each row holds function pointers instead: one that throws
// the class, and one instance of CaughtAs that already has the parent built in.
struct TTreeCase {
    TRaise Raise;
    const char* ClassName;
    TCaughtAs CaughtAsParent;
};

// Writes the class name once and uses it both as code and as text, so the expected ClassName
// cannot drift from the class being raised. For EKoNotASocket it gives the address of its
// RaiseNew, the text "EKoNotASocket" and CaughtAs<EKoSocketError>.
#define KO_TREE_CASE(Class, Parent)                 \
    TTreeCase {                                     \
        &Class::RaiseNew, #Class, &CaughtAs<Parent> \
    }

const TTreeCase TreeCases[] = {
    KO_TREE_CASE(EKoException, Exception),
    KO_TREE_CASE(EKoSilentException, EKoException),
    KO_TREE_CASE(EKoConnClosedGracefully, EKoSilentException),
    KO_TREE_CASE(EKoRangeException, EKoException),
    KO_TREE_CASE(EKoSocketHandleError, EKoException),
    KO_TREE_CASE(EKoPackageSizeTooBig, EKoSocketHandleError),
    KO_TREE_CASE(EKoNotAllBytesSent, EKoSocketHandleError),
    KO_TREE_CASE(EKoCouldNotBindSocket, EKoSocketHandleError),
    KO_TREE_CASE(EKoCanNotBindPortInRange, EKoSocketHandleError),
    KO_TREE_CASE(EKoInvalidPortRange, EKoSocketHandleError),
    KO_TREE_CASE(EKoCannotSetIPVersionWhenConnected, EKoSocketHandleError),
    KO_TREE_CASE(EKoFailedToRetreiveTimeZoneInfo, EKoException),
    KO_TREE_CASE(EKoInvalidIPv6Address, EKoException),
    KO_TREE_CASE(EKoWinsockStubError, EKoException),
    KO_TREE_CASE(EKoSocketError, EKoException),
    KO_TREE_CASE(EKoNotASocket, EKoSocketError),
    KO_TREE_CASE(EKoStackError, EKoException),
    KO_TREE_CASE(EKoStackInitializationFailed, EKoStackError),
    KO_TREE_CASE(EKoStackSetSizeExceeded, EKoStackError),
    KO_TREE_CASE(EKoIPVersionUnsupported, EKoStackError),
    KO_TREE_CASE(EKoInvalidServiceName, EKoException),
    KO_TREE_CASE(EKoIPv6Unavailable, EKoException),
    KO_TREE_CASE(EKoReplyError, EKoException),
    KO_TREE_CASE(EKoReplyRFCError, EKoReplyError),
    KO_TREE_CASE(EKoHTTPProtocolException, EKoReplyRFCError),
    KO_TREE_CASE(EKoHTTPBodyIncomplete, EKoConnClosedGracefully),
    KO_TREE_CASE(EKoHTTPUnknownTransferCoding, EKoException),
    KO_TREE_CASE(EKoNotEnoughDataInBuffer, EKoException),
    KO_TREE_CASE(EKoTooMuchDataInBuffer, EKoException),
    KO_TREE_CASE(EKoInterceptCircularLink, EKoException),
    KO_TREE_CASE(EKoAlreadyConnected, EKoException),
    KO_TREE_CASE(EKoClosedSocket, EKoException),
    KO_TREE_CASE(EKoReadTimeout, EKoException),
    KO_TREE_CASE(EKoReadLnMaxLineLengthExceeded, EKoException),
    KO_TREE_CASE(EKoPortRequired, EKoException),
    KO_TREE_CASE(EKoHostRequired, EKoException),
    KO_TREE_CASE(EKoTCPConnectionError, EKoException),
    KO_TREE_CASE(EKoObjectTypeNotSupported, EKoTCPConnectionError),
    KO_TREE_CASE(EKoIOHandlerPropInvalid, EKoTCPConnectionError),
    KO_TREE_CASE(EKoNoDataToRead, EKoTCPConnectionError),
    KO_TREE_CASE(EKoFileNotFound, EKoTCPConnectionError),
    KO_TREE_CASE(EKoNotConnected, EKoException),
    KO_TREE_CASE(EKoSSLProtocolReplyError, EKoException),
    KO_TREE_CASE(EKoConnectTimeout, EKoException),
    KO_TREE_CASE(EKoConnectException, EKoException),
    KO_TREE_CASE(EKoTransparentProxyCantBind, EKoException),
    KO_TREE_CASE(EKoTransparentProxyCircularLink, EKoException),
    KO_TREE_CASE(EKoTransparentProxyUDPNotSupported, EKoException),
    KO_TREE_CASE(EKoSocksError, EKoException),
    KO_TREE_CASE(EKoSocksRequestFailed, EKoSocksError),
    KO_TREE_CASE(EKoSocksRequestServerFailed, EKoSocksError),
    KO_TREE_CASE(EKoSocksRequestIdentFailed, EKoSocksError),
    KO_TREE_CASE(EKoSocksUnknownError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerRespondError, EKoSocksError),
    KO_TREE_CASE(EKoSocksAuthMethodError, EKoSocksError),
    KO_TREE_CASE(EKoSocksAuthError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerGeneralError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerPermissionError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerNetUnreachableError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerHostUnreachableError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerConnectionRefusedError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerTTLExpiredError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerCommandError, EKoSocksError),
    KO_TREE_CASE(EKoSocksServerAddressError, EKoSocksError),
    KO_TREE_CASE(EKoSocksUDPNotSupportedBySOCKSVersion, EKoException),
    KO_TREE_CASE(EKoMaxCaptureLineExceeded, EKoException),
    KO_TREE_CASE(EKoIoHandler, EKoException),
    KO_TREE_CASE(EKoIoHandlerRequiresLargeStream, EKoIoHandler),
    KO_TREE_CASE(EKoURIException, EKoException),
    KO_TREE_CASE(EKoAlreadyRegisteredAuthenticationMethod, EKoException),
    KO_TREE_CASE(EKoUnknownProtocol, EKoException),
    KO_TREE_CASE(EKoOpenSSLError, EKoException),
    KO_TREE_CASE(EKoOpenSSLLoadError, EKoOpenSSLError),
    KO_TREE_CASE(EKoOSSLCouldNotLoadSSLLibrary, EKoOpenSSLLoadError),
    KO_TREE_CASE(EKoOSSLLoadingRootCertError, EKoOpenSSLLoadError),
    KO_TREE_CASE(EKoOSSLLoadingCertError, EKoOpenSSLLoadError),
    KO_TREE_CASE(EKoOSSLLoadingKeyError, EKoOpenSSLLoadError),
    KO_TREE_CASE(EKoOSSLModeNotSet, EKoOpenSSLError),
    KO_TREE_CASE(EKoOSSLGetMethodError, EKoOpenSSLError),
    KO_TREE_CASE(EKoOSSLCreatingContextError, EKoOpenSSLError),
    KO_TREE_CASE(EKoOSSLSettingCipherError, EKoOpenSSLError),
    KO_TREE_CASE(EKoOSSLDataBindingError, EKoOpenSSLError),
    KO_TREE_CASE(EKoOSSLAcceptError, EKoOpenSSLError),
    KO_TREE_CASE(EKoOSSLConnectError, EKoOpenSSLError),
};

#undef KO_TREE_CASE

// Two checks are needed for each row. Being caught as the parent would also hold if the parent
// itself were thrown; the ClassName comparison rules that out.
TEST(KoExceptionTree, RaiseNewThrowsItsOwnClassUnderItsParent) {
    for (const TTreeCase& c : TreeCases) {
        SCOPED_TRACE(c.ClassName);
        EXPECT_TRUE(c.CaughtAsParent(c.Raise));
        try {
            c.Raise("the message");
            ADD_FAILURE() << "nothing raised";
        } catch (const EKoException& e) {
            // The name comes from the object caught by reference to the common base, so it must be
            // that of the class thrown and not of the handler.
            EXPECT_EQ(e.ClassName(), c.ClassName);
            EXPECT_EQ(e.Message(), "the message");
            // The same text has to come out through the standard interface too, for code that
            // catches std::exception.
            EXPECT_STREQ(e.what(), "the message");
        }
    }
}

// The opposite of the tree test: a handler must not catch too much. The pairs cover two siblings
// with similar names, a parent offered to its child's handler, and classes that share only a more
// distant ancestor.
TEST(KoExceptionTree, SiblingHandlersDoNotCatch) {
    EXPECT_FALSE(CaughtAs<EKoSocketError>(&EKoSocketHandleError::RaiseNew));
    EXPECT_FALSE(CaughtAs<EKoNotASocket>(&EKoSocketError::RaiseNew));
    EXPECT_FALSE(CaughtAs<EKoSilentException>(&EKoReadTimeout::RaiseNew));
    // A failed handshake is an OpenSSL error but not a load error, so code that handles a missing
    // library must let it pass.
    EXPECT_FALSE(CaughtAs<EKoOpenSSLLoadError>(&EKoOSSLConnectError::RaiseNew));
}

// True only for an exception of class E, or one derived from it, that carries the message "m". Any
// other class is not caught here and reaches the test framework as a failure.
template <class E>
bool Raises(void (*Helper)()) {
    try {
        Helper();
    } catch (const E& e) {
        return e.Message() == "m";
    }
    return false;
}

// Gives the pointer helpers a real address. It lies outside the test because the lambdas below
// must capture nothing to convert to plain function pointers, and a local variable would need a
// capture.
int probeTarget = 0;

TEST(KoExceptionRaiseHelpers, RaiseOnlyWhenTheirConditionHolds) {
    struct THelperCase {
        const char* Call;
        void (*Helper)();
        bool ShouldRaise;
    };
    // Each helper appears with its condition true and false. For the range helper both limits
    // belong to the range: 0 and 4 pass for 0 to 4, while -1 and 5 raise. The last row puts the
    // value one above a limit at the far end of 64 bits, where a check that subtracted the minimum
    // from the value would overflow.
    const THelperCase cases[] = {
        {"RaiseIf(true)", [] { EKoReadTimeout::RaiseIf(true, "m"); }, true},
        {"RaiseIf(false)", [] { EKoReadTimeout::RaiseIf(false, "m"); }, false},
        {"RaiseUnless(false)", [] { EKoReadTimeout::RaiseUnless(false, "m"); }, true},
        {"RaiseUnless(true)", [] { EKoReadTimeout::RaiseUnless(true, "m"); }, false},
        {"RaiseIfSet(target)", [] { EKoReadTimeout::RaiseIfSet(&probeTarget, "m"); }, true},
        {"RaiseIfSet(nullptr)", [] { EKoReadTimeout::RaiseIfSet(nullptr, "m"); }, false},
        {"RaiseIfUnset(nullptr)", [] { EKoReadTimeout::RaiseIfUnset(nullptr, "m"); }, true},
        {"RaiseIfUnset(target)", [] { EKoReadTimeout::RaiseIfUnset(&probeTarget, "m"); }, false},
        {"RaiseIfOutside(5, 0, 4)", [] { EKoReadTimeout::RaiseIfOutside(5, 0, 4, "m"); }, true},
        {"RaiseIfOutside(-1, 0, 4)", [] { EKoReadTimeout::RaiseIfOutside(-1, 0, 4, "m"); }, true},
        {"RaiseIfOutside(4, 0, 4)", [] { EKoReadTimeout::RaiseIfOutside(4, 0, 4, "m"); }, false},
        {"RaiseIfOutside(0, 0, 4)", [] { EKoReadTimeout::RaiseIfOutside(0, 0, 4, "m"); }, false},
        {"RaiseIfOutside(int64 max)",
         [] { EKoReadTimeout::RaiseIfOutside(INT64_MAX, INT64_MIN, INT64_MAX - 1, "m"); }, true},
    };
    for (const THelperCase& c : cases) {
        SCOPED_TRACE(c.Call);
        // Compares with the expected answer instead of asserting true, so a helper that raises
        // when it should stay silent fails as well.
        EXPECT_EQ(Raises<EKoReadTimeout>(c.Helper), c.ShouldRaise);
    }
}

// Zero means there is no system error to report, so neither a colon nor a system text follows the
// heading.
TEST(KoWinsockStubError, NumberZeroGivesTheHeadingAlone) {
    const EKoWinsockStubError e("Error on loading Winsock2 library (WS2_32.DLL)", 0);
    EXPECT_EQ(e.Message(), "Error on loading Winsock2 library (WS2_32.DLL)");
    EXPECT_EQ(e.Heading(), e.Message());
    EXPECT_EQ(e.SystemErrorNumber(), 0u);
    EXPECT_EQ(e.SystemErrorText(), "");
}

TEST(KoWinsockStubError, SystemErrorAppendsTheSystemText) {
    // The system's own text of the number: errno's on Linux, the system error code's (checked
    // against FormatMessage with the services) on Windows.
    const std::string systemText =
        OperatingSystemFamily() == osWindows ? SystemErrorText(ENOENT) : std::strerror(ENOENT);
    const EKoWinsockStubError e("Error on call Winsock2 library function socket", ENOENT);
    EXPECT_EQ(e.Message(), "Error on call Winsock2 library function socket: " + systemText);
    EXPECT_EQ(e.Heading(), "Error on call Winsock2 library function socket");
    EXPECT_EQ(e.SystemErrorNumber(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(e.SystemErrorText(), systemText);
    EXPECT_FALSE(systemText.empty());
}

TEST(KoHTTPProtocolException, CarriesStatusLineCodeAndBody) {
    try {
        // Thrown as the most derived class and caught as its parent: code that knows only reply
        // errors still gets the status line as the message and 404 as the code.
        throw EKoHTTPProtocolException(404, "HTTP/1.1 404 Not Found", "<h1>gone</h1>");
    } catch (const EKoReplyRFCError& e) {
        EXPECT_EQ(e.ClassName(), "EKoHTTPProtocolException");
        EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(e.ReplyCode(), 404);
        // The body exists only on the derived class, so a handler for the parent has to cast to
        // reach it. The ASSERT ends the test before a null pointer could be used.
        const auto* http = dynamic_cast<const EKoHTTPProtocolException*>(&e);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(http->ResponseBody(), "<h1>gone</h1>");
    }
}

TEST(KoReplyRFCError, CarriesItsReplyCode) {
    const EKoReplyRFCError e(550, "no");
    EXPECT_EQ(e.ReplyCode(), 550);
    // Built from a message alone, the exception reports code 0.
    EXPECT_EQ(EKoReplyRFCError("plain").ReplyCode(), 0);
}

// One expected pair: a Winsock error number, and the exact text for it or an empty text where the
// table has none.
struct TSocketErrorRowCase {
    std::int32_t Number;
    const char* Text;
};

// The texts are compared character for character, so the missing full stop after "Directory not
// empty" is part of what is expected. The numbers without a row include near neighbours of known
// ones, such as 10067 after 10066 and 11000 and 11002 around 11001, which would show a lookup that
// is off by one.
const TSocketErrorRowCase SocketErrorRows[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Buffer fault."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
    // Numbers without a row.
    {0, ""},
    {-1, ""},
    {10000, ""},
    {10005, ""},
    {10067, ""},
    {11000, ""},
    {11002, ""},
    {12345, ""},
};

TEST(KoSocketErrorTable, EveryNumberHasItsText) {
    for (const TSocketErrorRowCase& row : SocketErrorRows) {
        SCOPED_TRACE(row.Number);
        // An unknown number must give an empty text, not a null pointer; this comparison treats
        // the two as different.
        EXPECT_STREQ(SocketErrorText(row.Number), row.Text);
        // The message is built the same way for known and unknown numbers, so one formula serves
        // each row.
        EXPECT_EQ(SocketErrorMessage(row.Number),
                  "Socket Error # " + std::to_string(row.Number) + "\r\n" + row.Text);
    }
}

TEST(KoSocketErrorTable, MessageHasTheNumberOnTheFirstLineAndTheTextOnTheSecond) {
    EXPECT_EQ(SocketErrorMessage(10060), "Socket Error # 10060\r\nConnection timed out.");
    // Without a text the line break still stands at the end, so the message always has its
    // two-line shape.
    EXPECT_EQ(SocketErrorMessage(12345), "Socket Error # 12345\r\n");
}

TEST(KoRaiseSocketError, NotASocketHasItsOwnClass) {
    try {
        // This number alone gets a class of its own here. It is caught as EKoSocketError, so a
        // general socket handler still receives it, and ClassName tells which one was thrown.
        RaiseSocketError(10038);
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(e.ClassName(), "EKoNotASocket");
        EXPECT_EQ(e.SocketErrorNumber(), 10038);
        EXPECT_EQ(e.Message(), "Socket Error # 10038\r\nSocket operation on non-socket.");
    }
}

TEST(KoRaiseSocketError, OtherNumbersRaiseSocketError) {
    // Two timeouts and refusals, a failed host lookup, and two numbers without a text: none of
    // them gets a special class, and 0 raises like the rest instead of meaning success.
    for (const std::int32_t number : {10060, 10061, 11001, 12345, 0}) {
        SCOPED_TRACE(number);
        try {
            RaiseSocketError(number);
        } catch (const EKoSocketError& e) {
            EXPECT_EQ(e.ClassName(), "EKoSocketError");
            EXPECT_EQ(e.SocketErrorNumber(), number);
            EXPECT_EQ(e.Message(), SocketErrorMessage(number));
        }
    }
}

}  // namespace
}  // namespace ko
