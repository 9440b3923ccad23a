// The exception tree of the stack. Every failure is raised as one of these classes; callers tell
// failures apart by class and show Message() to people.
#pragma once

#include <cstdint>
#include <string>

#include "ko/platform/Exception.h"

namespace ko {

/// The raise helpers every class of the tree offers for itself: EKoReadTimeout::RaiseNew(m)
/// throws an EKoReadTimeout. The message is built by the caller before the test.
#define KO_EXCEPTION_RAISERS(Name)                                                        \
    std::string ClassName() const override {                                              \
        return #Name;                                                                     \
    }                                                                                     \
    [[noreturn]] static void RaiseNew(const std::string& AMsg) {                          \
        throw Name(AMsg);                                                                 \
    }                                                                                     \
    static void RaiseIf(bool ACondition, const std::string& AMsg) {                       \
        if (ACondition) RaiseNew(AMsg);                                                   \
    }                                                                                     \
    static void RaiseUnless(bool ACondition, const std::string& AMsg) {                   \
        if (!ACondition) RaiseNew(AMsg);                                                  \
    }                                                                                     \
    static void RaiseIfSet(const void* AReference, const std::string& AMsg) {             \
        if (AReference != nullptr) RaiseNew(AMsg);                                        \
    }                                                                                     \
    static void RaiseIfUnset(const void* AReference, const std::string& AMsg) {           \
        if (AReference == nullptr) RaiseNew(AMsg);                                        \
    }                                                                                     \
    static void RaiseIfOutside(std::int64_t AValue, std::int64_t AMin, std::int64_t AMax, \
                               const std::string& AMsg) {                                 \
        if (AValue < AMin || AValue > AMax) RaiseNew(AMsg);                               \
    }

/// An exception class that adds nothing but its place in the tree.
#define KO_DECLARE_EXCEPTION(Name, Parent) \
    class Name : public Parent {           \
    public:                                \
        using Parent::Parent;              \
        KO_EXCEPTION_RAISERS(Name)         \
    }

/// The base of all of the stack's exceptions.
class EKoException : public Exception {
public:
    explicit EKoException(const std::string& AMsg) : Exception(AMsg) {}
    KO_EXCEPTION_RAISERS(EKoException)
};

KO_DECLARE_EXCEPTION(EKoSilentException, EKoException);
KO_DECLARE_EXCEPTION(EKoConnClosedGracefully, EKoSilentException);
KO_DECLARE_EXCEPTION(EKoRangeException, EKoException);

KO_DECLARE_EXCEPTION(EKoSocketHandleError, EKoException);
KO_DECLARE_EXCEPTION(EKoPackageSizeTooBig, EKoSocketHandleError);
KO_DECLARE_EXCEPTION(EKoNotAllBytesSent, EKoSocketHandleError);
KO_DECLARE_EXCEPTION(EKoCouldNotBindSocket, EKoSocketHandleError);
KO_DECLARE_EXCEPTION(EKoCanNotBindPortInRange, EKoSocketHandleError);
KO_DECLARE_EXCEPTION(EKoInvalidPortRange, EKoSocketHandleError);
KO_DECLARE_EXCEPTION(EKoCannotSetIPVersionWhenConnected, EKoSocketHandleError);

KO_DECLARE_EXCEPTION(EKoFailedToRetreiveTimeZoneInfo, EKoException);
KO_DECLARE_EXCEPTION(EKoInvalidIPv6Address, EKoException);

/// A failure to load the socket library or one of its entry points.
class EKoWinsockStubError : public EKoException {
public:
    explicit EKoWinsockStubError(const std::string& AMsg) : EKoException(AMsg), heading_(AMsg) {}
    /// The message is AHeading alone for error 0, else AHeading + ": " + the system's text.
    EKoWinsockStubError(const std::string& AHeading, std::uint32_t ASystemErrorNumber);
    KO_EXCEPTION_RAISERS(EKoWinsockStubError)

    const std::string& Heading() const { return heading_; }
    std::uint32_t SystemErrorNumber() const { return systemErrorNumber_; }
    const std::string& SystemErrorText() const { return systemErrorText_; }

private:
    EKoWinsockStubError(const std::string& AHeading, std::uint32_t ASystemErrorNumber,
                        std::string ASystemErrorText);

    std::string heading_;
    std::uint32_t systemErrorNumber_ = 0;
    std::string systemErrorText_;
};

/// A failure the socket library reported, with its (Winsock) error number.
class EKoSocketError : public EKoException {
public:
    explicit EKoSocketError(const std::string& AMsg) : EKoException(AMsg) {}
    EKoSocketError(std::int32_t AErrorNumber, const std::string& AMsg)
        : EKoException(AMsg), socketErrorNumber_(AErrorNumber) {}
    KO_EXCEPTION_RAISERS(EKoSocketError)

    std::int32_t SocketErrorNumber() const { return socketErrorNumber_; }

private:
    std::int32_t socketErrorNumber_ = 0;
};
KO_DECLARE_EXCEPTION(EKoNotASocket, EKoSocketError);

KO_DECLARE_EXCEPTION(EKoStackError, EKoException);
KO_DECLARE_EXCEPTION(EKoStackInitializationFailed, EKoStackError);
KO_DECLARE_EXCEPTION(EKoStackSetSizeExceeded, EKoStackError);
KO_DECLARE_EXCEPTION(EKoIPVersionUnsupported, EKoStackError);
KO_DECLARE_EXCEPTION(EKoInvalidServiceName, EKoException);
KO_DECLARE_EXCEPTION(EKoIPv6Unavailable, EKoException);

KO_DECLARE_EXCEPTION(EKoReplyError, EKoException);

/// A protocol reply that refused the request, with its numeric code.
class EKoReplyRFCError : public EKoReplyError {
public:
    explicit EKoReplyRFCError(const std::string& AMsg) : EKoReplyError(AMsg) {}
    EKoReplyRFCError(std::int32_t AReplyCode, const std::string& AMsg)
        : EKoReplyError(AMsg), replyCode_(AReplyCode) {}
    KO_EXCEPTION_RAISERS(EKoReplyRFCError)

    std::int32_t ReplyCode() const { return replyCode_; }

private:
    std::int32_t replyCode_ = 0;
};

/// An HTTP answer the client refused: the message is the status line, ReplyCode() the status
/// code and ResponseBody() the body read before raising.
class EKoHTTPProtocolException : public EKoReplyRFCError {
public:
    explicit EKoHTTPProtocolException(const std::string& AMsg) : EKoReplyRFCError(AMsg) {}
    EKoHTTPProtocolException(std::int32_t AStatusCode, const std::string& AStatusLine,
                             std::string AResponseBody)
        : EKoReplyRFCError(AStatusCode, AStatusLine), responseBody_(std::move(AResponseBody)) {}
    KO_EXCEPTION_RAISERS(EKoHTTPProtocolException)

    const std::string& ResponseBody() const { return responseBody_; }

private:
    std::string responseBody_;
};

/// A response body the connection ended before its end: a close, or a TLS end without
/// close_notify (whose words follow in the message). It is a close of the peer, so callers that
/// catch EKoConnClosedGracefully catch it too. The counts are of the body as it came, before any
/// decoding: BytesReceived what arrived, BytesExpected the announced length (-1 for chunks),
/// BytesMissing what that length, or the chunk being read, still lacked (-1 when the close came
/// outside a chunk's data).
class EKoHTTPBodyIncomplete : public EKoConnClosedGracefully {
public:
    explicit EKoHTTPBodyIncomplete(const std::string& AMsg) : EKoConnClosedGracefully(AMsg) {}
    EKoHTTPBodyIncomplete(const std::string& AMsg, std::int64_t ABytesReceived,
                          std::int64_t ABytesExpected, std::int64_t ABytesMissing)
        : EKoConnClosedGracefully(AMsg),
          bytesReceived_(ABytesReceived),
          bytesExpected_(ABytesExpected),
          bytesMissing_(ABytesMissing) {}
    KO_EXCEPTION_RAISERS(EKoHTTPBodyIncomplete)

    std::int64_t BytesReceived() const { return bytesReceived_; }
    std::int64_t BytesExpected() const { return bytesExpected_; }
    std::int64_t BytesMissing() const { return bytesMissing_; }

private:
    std::int64_t bytesReceived_ = 0;
    std::int64_t bytesExpected_ = -1;
    std::int64_t bytesMissing_ = -1;
};

/// A "Transfer-Encoding" the client cannot undo: a coding it does not know, a compression
/// without a Compressor to decode it, more compressions than it decodes, or "chunked" other
/// than once as the last coding. Raised before the body is read; the connection is dropped.
KO_DECLARE_EXCEPTION(EKoHTTPUnknownTransferCoding, EKoException);

KO_DECLARE_EXCEPTION(EKoNotEnoughDataInBuffer, EKoException);
KO_DECLARE_EXCEPTION(EKoTooMuchDataInBuffer, EKoException);
KO_DECLARE_EXCEPTION(EKoInterceptCircularLink, EKoException);
KO_DECLARE_EXCEPTION(EKoAlreadyConnected, EKoException);
KO_DECLARE_EXCEPTION(EKoClosedSocket, EKoException);
KO_DECLARE_EXCEPTION(EKoReadTimeout, EKoException);
KO_DECLARE_EXCEPTION(EKoReadLnMaxLineLengthExceeded, EKoException);
KO_DECLARE_EXCEPTION(EKoPortRequired, EKoException);
KO_DECLARE_EXCEPTION(EKoHostRequired, EKoException);

KO_DECLARE_EXCEPTION(EKoTCPConnectionError, EKoException);
KO_DECLARE_EXCEPTION(EKoObjectTypeNotSupported, EKoTCPConnectionError);
KO_DECLARE_EXCEPTION(EKoIOHandlerPropInvalid, EKoTCPConnectionError);
KO_DECLARE_EXCEPTION(EKoNoDataToRead, EKoTCPConnectionError);
KO_DECLARE_EXCEPTION(EKoFileNotFound, EKoTCPConnectionError);

KO_DECLARE_EXCEPTION(EKoNotConnected, EKoException);
KO_DECLARE_EXCEPTION(EKoSSLProtocolReplyError, EKoException);
KO_DECLARE_EXCEPTION(EKoConnectTimeout, EKoException);
KO_DECLARE_EXCEPTION(EKoConnectException, EKoException);

/// A connection just opened through a proxy held bytes before its request went out: they can
/// only be the proxy's, and would pass for the server's answer.
KO_DECLARE_EXCEPTION(EKoProxyDataBeforeRequest, EKoException);
KO_DECLARE_EXCEPTION(EKoTransparentProxyCantBind, EKoException);
KO_DECLARE_EXCEPTION(EKoTransparentProxyCircularLink, EKoException);
KO_DECLARE_EXCEPTION(EKoTransparentProxyUDPNotSupported, EKoException);

KO_DECLARE_EXCEPTION(EKoSocksError, EKoException);
KO_DECLARE_EXCEPTION(EKoSocksRequestFailed, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksRequestServerFailed, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksRequestIdentFailed, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksUnknownError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerRespondError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksAuthMethodError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksAuthError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerGeneralError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerPermissionError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerNetUnreachableError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerHostUnreachableError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerConnectionRefusedError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerTTLExpiredError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerCommandError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksServerAddressError, EKoSocksError);
/// An answer whose version byte is not the one its protocol carries: the peer is no SOCKS server.
KO_DECLARE_EXCEPTION(EKoSocksReplyVersionError, EKoSocksError);
KO_DECLARE_EXCEPTION(EKoSocksUDPNotSupportedBySOCKSVersion, EKoException);

KO_DECLARE_EXCEPTION(EKoMaxCaptureLineExceeded, EKoException);
KO_DECLARE_EXCEPTION(EKoIoHandler, EKoException);
KO_DECLARE_EXCEPTION(EKoIoHandlerRequiresLargeStream, EKoIoHandler);
KO_DECLARE_EXCEPTION(EKoURIException, EKoException);
/// A URL whose host or port cannot name a server; raised before anything is looked up.
KO_DECLARE_EXCEPTION(EKoInvalidURLAuthority, EKoURIException);
KO_DECLARE_EXCEPTION(EKoAlreadyRegisteredAuthenticationMethod, EKoException);
KO_DECLARE_EXCEPTION(EKoUnknownProtocol, EKoException);

KO_DECLARE_EXCEPTION(EKoOpenSSLError, EKoException);
KO_DECLARE_EXCEPTION(EKoOpenSSLLoadError, EKoOpenSSLError);
KO_DECLARE_EXCEPTION(EKoOSSLCouldNotLoadSSLLibrary, EKoOpenSSLLoadError);
KO_DECLARE_EXCEPTION(EKoOSSLLoadingRootCertError, EKoOpenSSLLoadError);
KO_DECLARE_EXCEPTION(EKoOSSLLoadingCertError, EKoOpenSSLLoadError);
KO_DECLARE_EXCEPTION(EKoOSSLLoadingKeyError, EKoOpenSSLLoadError);
KO_DECLARE_EXCEPTION(EKoOSSLModeNotSet, EKoOpenSSLError);
KO_DECLARE_EXCEPTION(EKoOSSLGetMethodError, EKoOpenSSLError);
KO_DECLARE_EXCEPTION(EKoOSSLCreatingContextError, EKoOpenSSLError);
KO_DECLARE_EXCEPTION(EKoOSSLSettingCipherError, EKoOpenSSLError);
KO_DECLARE_EXCEPTION(EKoOSSLDataBindingError, EKoOpenSSLError);
KO_DECLARE_EXCEPTION(EKoOSSLAcceptError, EKoOpenSSLError);
/// A failed TLS handshake. The message's first line is "Error connecting with SSL.", its second
/// the library's reason; VerifyResult is the library's verdict on the peer's certificate chain
/// (0 when the certificate was not what failed).
class EKoOSSLConnectError : public EKoOpenSSLError {
public:
    explicit EKoOSSLConnectError(const std::string& AMsg, long AVerifyResult = 0)
        : EKoOpenSSLError(AMsg), verifyResult_(AVerifyResult) {}
    KO_EXCEPTION_RAISERS(EKoOSSLConnectError)
    long VerifyResult() const { return verifyResult_; }

private:
    long verifyResult_;
};
/// Bytes that came in clear before a client's handshake began: a proxy, or whoever sits on the
/// path to it, spoke past its own answer. The connection is closed and nothing of them is read.
KO_DECLARE_EXCEPTION(EKoOSSLDataBeforeHandshake, EKoOSSLConnectError);
/// A TLS connection that ended without the peer's close_notify, so what was read may be cut.
KO_DECLARE_EXCEPTION(EKoOSSLConnectionTruncated, EKoOpenSSLError);

/// The socket error table's text for a (Winsock) error number; empty for a number without a row.
const char* SocketErrorText(std::int32_t AErrorNumber);
/// "Socket Error # <number>\r\n<text>".
std::string SocketErrorMessage(std::int32_t AErrorNumber);
/// Raises EKoNotASocket for 10038 and EKoSocketError for every other number, with
/// SocketErrorMessage as the message.
[[noreturn]] void RaiseSocketError(std::int32_t AErrorNumber);

}  // namespace ko
