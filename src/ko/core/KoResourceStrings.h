// The message catalogue: every text the stack raises or reports, by the layer that uses it.
// Placeholders are filled with FormatText. Texts marked "Fixed" are built into the code that
// raises them; the others form the table a build may translate.
#pragma once

namespace ko {

// Foundations: byte arrays, text helpers, the time zone.
/// Fixed.
inline constexpr char RSNoEncodingSpecified[] = "No encoding specified.";
/// Fixed.
inline constexpr char RSInvalidCharPosInCharIsInSet[] = "Invalid ACharPos in CharIsInSet.";
/// Fixed.
inline constexpr char RSIndexOutOfBounds[] = "Index out of bounds.";
inline constexpr char RSFailedToRetrieveTimeZoneInfo[] =
    "Failed attempting to retrieve time zone information.";

// Socket library binding, socket stack, socket handle, socket sets, IP addresses.
/// EKoWinsockStubError heading; %s: the library file name.
inline constexpr char RSWinsockLoadError[] = "Error on loading Winsock2 library (%s)";
/// EKoWinsockStubError heading; %s: the entry point that could not be resolved.
inline constexpr char RSWinsockCallError[] = "Error on call Winsock2 library function %s";
inline constexpr char RSStackInitializationFailed[] = "Winsock Initialization Error.";
inline constexpr char RSIPVersionUnsupported[] =
    "The requested IPVersion / Address family is not supported.";
inline constexpr char RSIPv6Unavailable[] = "IPv6 unavailable";
/// %s: the service name.
inline constexpr char RSInvalidServiceName[] = "%s is not a valid service.";
/// %s: the address text.
inline constexpr char RSInvalidIPv6Address[] = "%s is not a valid IPv6 address";
inline constexpr char RSNotAllBytesSent[] = "Not all bytes sent.";
inline constexpr char RSPackageSizeTooBig[] = "Package Size Too Big.";
inline constexpr char RSSetSizeExceeded[] = "Set Size Exceeded.";
inline constexpr char RSStackClassUndefined[] = "Stack Class is undefined.";
inline constexpr char RSStackAlreadyCreated[] = "Stack already created.";
inline constexpr char RSOnlyOneAntiFreeze[] = "Only one TKoAntiFreeze can exist per application.";
/// %d: the socket error number; %s: its text from the socket error table.
inline constexpr char RSSocketError[] = "Socket Error # %d\r\n%s";
inline constexpr char RSCouldNotBindSocket[] =
    "Could not bind socket. Address and port are already in use.";
/// %d - %d: the lowest and highest client port.
inline constexpr char RSInvalidPortRange[] = "Invalid Port Range (%d - %d)";
/// %d - %d: the lowest and highest client port.
inline constexpr char RSCanNotBindPortInRange[] = "Can not bind in port range (%d - %d)";
inline constexpr char RSCannotSetIPVersionWhenConnected[] =
    "Cannot change IPVersion when connected";
inline constexpr char RSConnectionClosedGracefully[] = "Connection Closed Gracefully.";
/// Range errors of the stack's argument checks (EKoRangeException).
inline constexpr char RSPortOutOfRange[] = "Port out of range (%d).";
inline constexpr char RSAddressPartOutOfRange[] = "Address part out of range (%d).";
inline constexpr char RSMulticastHopsOutOfRange[] = "Multicast hops out of range (%d).";
inline constexpr char RSTooManyLocalAddresses[] = "Too many local addresses.";
/// A socket handle used while no component holds the process-wide stack.
inline constexpr char RSNoActiveStack[] = "No socket stack is active.";

// The socket error table: the text for each (Winsock) error number.
inline constexpr char RSSocketEINTR[] = "Interrupted system call.";
inline constexpr char RSSocketEBADF[] = "Bad file number.";
inline constexpr char RSSocketEACCES[] = "Access denied.";
inline constexpr char RSSocketEFAULT[] = "Buffer fault.";
inline constexpr char RSSocketEINVAL[] = "Invalid argument.";
inline constexpr char RSSocketEMFILE[] = "Too many open files.";
inline constexpr char RSSocketEWOULDBLOCK[] = "Operation would block.";
inline constexpr char RSSocketEINPROGRESS[] = "Operation now in progress.";
inline constexpr char RSSocketEALREADY[] = "Operation already in progress.";
inline constexpr char RSSocketENOTSOCK[] = "Socket operation on non-socket.";
inline constexpr char RSSocketEDESTADDRREQ[] = "Destination address required.";
inline constexpr char RSSocketEMSGSIZE[] = "Message too long.";
inline constexpr char RSSocketEPROTOTYPE[] = "Protocol wrong type for socket.";
inline constexpr char RSSocketENOPROTOOPT[] = "Bad protocol option.";
inline constexpr char RSSocketEPROTONOSUPPORT[] = "Protocol not supported.";
inline constexpr char RSSocketESOCKTNOSUPPORT[] = "Socket type not supported.";
inline constexpr char RSSocketEOPNOTSUPP[] = "Operation not supported on socket.";
inline constexpr char RSSocketEPFNOSUPPORT[] = "Protocol family not supported.";
inline constexpr char RSSocketEAFNOSUPPORT[] = "Address family not supported by protocol family.";
inline constexpr char RSSocketEADDRINUSE[] = "Address already in use.";
inline constexpr char RSSocketEADDRNOTAVAIL[] = "Cannot assign requested address.";
inline constexpr char RSSocketENETDOWN[] = "Network is down.";
inline constexpr char RSSocketENETUNREACH[] = "Network is unreachable.";
inline constexpr char RSSocketENETRESET[] = "Net dropped connection or reset.";
inline constexpr char RSSocketECONNABORTED[] = "Software caused connection abort.";
inline constexpr char RSSocketECONNRESET[] = "Connection reset by peer.";
inline constexpr char RSSocketENOBUFS[] = "No buffer space available.";
inline constexpr char RSSocketEISCONN[] = "Socket is already connected.";
inline constexpr char RSSocketENOTCONN[] = "Socket is not connected.";
inline constexpr char RSSocketESHUTDOWN[] = "Cannot send or receive after socket is closed.";
inline constexpr char RSSocketETOOMANYREFS[] = "Too many references, cannot splice.";
inline constexpr char RSSocketETIMEDOUT[] = "Connection timed out.";
inline constexpr char RSSocketECONNREFUSED[] = "Connection refused.";
inline constexpr char RSSocketELOOP[] = "Too many levels of symbolic links.";
inline constexpr char RSSocketENAMETOOLONG[] = "File name too long.";
inline constexpr char RSSocketEHOSTDOWN[] = "Host is down.";
inline constexpr char RSSocketEHOSTUNREACH[] = "No route to host.";
inline constexpr char RSSocketENOTEMPTY[] = "Directory not empty";
inline constexpr char RSSocketHOST_NOT_FOUND[] = "Host not found.";

// Connection, buffered I/O, socket I/O handler, proxies.
/// %s: the rejected reply code text.
inline constexpr char RSReplyCodeNotValid[] = "Reply Code is not valid: %s";
/// Fixed. Followed by the code.
inline constexpr char RSReplyAlreadyExists[] = "Reply already exists for ";
/// Followed by " (", the requested count, "/", the buffered count and ")".
inline constexpr char RSNotEnoughDataInBuffer[] = "Not enough data in buffer.";
inline constexpr char RSTooMuchDataInBuffer[] = "Too much data in buffer.";
inline constexpr char RSBufferTerminatorRequired[] = "Buffer terminator must be specified.";
inline constexpr char RSBufferStartPositionInvalid[] = "Buffer start position is invalid.";
/// %s: the class name of the intercept whose chain would close the loop.
inline constexpr char RSInterceptCircularLink[] = "%s: Circular links are not allowed";
/// %s: the class name of the proxy whose chain would close the loop.
inline constexpr char RSTransparentProxyCircularLink[] = "%s: Circular links are not allowed";
inline constexpr char RSReadLnMaxLineLengthExceeded[] = "Max line length exceeded.";
inline constexpr char RSNoDataToRead[] = "No data to read.";
inline constexpr char RSIoHandlerRequiresLargeStream[] = "";
inline constexpr char RSObjectTypeNotSupported[] = "Object type not supported.";
inline constexpr char RSMaxCaptureLineExceeded[] = "Maximum number of line allowed exceeded";
/// %s: the file name.
inline constexpr char RSFileNotFound[] = "File \"%s\" not found";
inline constexpr char RSAlreadyConnected[] = "Already connected.";
inline constexpr char RSHostRequired[] = "";
inline constexpr char RSPortRequired[] = "";
/// Fixed. EKoNotConnected: a command or reply operation without an I/O handler.
inline constexpr char RSNotConnectedWithoutHandler[] = "Not connected.";
/// EKoException: a read or peer check on a handler without an open socket.
inline constexpr char RSNotConnected[] = "Not Connected";
/// EKoClosedSocket: the socket went away under a read.
inline constexpr char RSClosedSocket[] = "Disconnected.";
inline constexpr char RSReadTimeout[] = "Read Timeout";
inline constexpr char RSConnectTimeout[] = "Connect timed out.";
inline constexpr char RSTransparentProxyCannotBind[] = "Transparent proxy cannot bind.";
inline constexpr char RSTransparentProxyUDPNotSupported[] = "UDP Not supported by this proxy.";
inline constexpr char RSSocksRequestFailed[] = "Request rejected or failed.";
inline constexpr char RSSocksRequestServerFailed[] =
    "Request rejected because SOCKS server cannot connect.";
inline constexpr char RSSocksRequestIdentFailed[] =
    "Request rejected because the client program and identd report different user-ids.";
inline constexpr char RSSocksUnknownError[] = "Unknown socks error.";
inline constexpr char RSSocksServerRespondError[] = "Socks server did not respond.";
inline constexpr char RSSocksAuthMethodError[] = "Invalid socks authentication method.";
inline constexpr char RSSocksAuthError[] = "Authentication error to socks server.";
inline constexpr char RSSocksServerGeneralError[] = "General SOCKS server failure.";
inline constexpr char RSSocksServerPermissionError[] = "Connection not allowed by ruleset.";
inline constexpr char RSSocksServerNetUnreachableError[] = "Network unreachable.";
inline constexpr char RSSocksServerHostUnreachableError[] = "Host unreachable.";
inline constexpr char RSSocksServerConnectionRefusedError[] = "Connection refused.";
inline constexpr char RSSocksServerTTLExpiredError[] = "TTL expired.";
inline constexpr char RSSocksServerCommandError[] = "Command not supported.";
inline constexpr char RSSocksServerAddressError[] = "Address type not supported.";
inline constexpr char RSSocksUDPNotSupportedBySOCKSVersion[] =
    "UDP is not support in this SOCKS version.";

inline constexpr char RSNoDefaultHandlerClass[] = "No default I/O handler class is set.";
inline constexpr char RSHandlerOwnerRequired[] =
    "A handler made for an owner needs one; make an unowned handler with MakeDefaultHandler().";
/// %d: the size the peer sent (EKoRangeException).
inline constexpr char RSNegativeStreamSize[] = "The peer announced a negative stream size (%d).";
/// %d: the address type of a SOCKS 5 reply that is none of 1, 3 and 4.
inline constexpr char RSSocksReplyAddressType[] =
    "The socks server answered with an unknown address type (%d).";
/// %d: the version byte of the proxy's answer (EKoSocksReplyVersionError, as the next two).
inline constexpr char RSSocks5ReplyVersion[] = "The proxy's answer is not SOCKS 5: version byte %d";
inline constexpr char RSSocks4ReplyVersion[] =
    "The proxy's answer is not a SOCKS 4 reply: version byte %d, where a reply has 0";
/// %d: the version byte of the answer to the user name and password.
inline constexpr char RSSocksCredentialsReplyVersion[] =
    "The proxy's answer to the user name and password is not version 1: version byte %d";
/// %s: what is too long ("user name", "password", "host name"); %d: its length.
inline constexpr char RSSocksFieldTooLong[] = "The SOCKS 5 %s is longer than 255 bytes (%d).";

// Connection status texts (OnStatus).
/// %s: the host name.
inline constexpr char RSStatusResolving[] = "Resolving hostname %s.";
/// %s: the host name.
inline constexpr char RSStatusConnecting[] = "Connecting to %s.";
inline constexpr char RSStatusConnected[] = "Connected.";
inline constexpr char RSStatusDisconnecting[] = "Disconnecting.";
inline constexpr char RSStatusDisconnected[] = "Disconnected.";
/// The text of a status that carries its own text.
inline constexpr char RSStatusText[] = "%s";

// HTTP client, URI, authentication, cookies.
inline constexpr char RSURIProtocolFieldEmpty[] = "Protocol field is empty";
inline constexpr char RSURIHostFieldEmpty[] = "Host field is empty";
/// %s: the port as the URL writes it, control bytes and bytes from 0x80 as C escapes, cut to 64
/// characters.
inline constexpr char RSURIInvalidPort[] =
    "Invalid port in URL: \"%s\" is not a number from 1 to 65535";
/// %s: the host as the URL writes it (an IPv6 address with its brackets), escaped and cut as
/// the port of RSURIInvalidPort.
inline constexpr char RSURIInvalidHost[] =
    "Invalid host in URL: \"%s\" is no host name, IPv4 address or IPv6 address in brackets";
inline constexpr char RSURIHostMissing[] = "No host in URL";
inline constexpr char RSIOHandlerPropInvalid[] = "IOHandler value is not valid";
inline constexpr char RSUnknownProtocol[] = "Unknown Protocol";
/// %s: the scheme of the URL (a redirect's Location or the caller's).
inline constexpr char RSHTTPSchemeNotSupported[] =
    "Unsupported URL scheme \"%s\": only http and https are fetched";
inline constexpr char RSMethodRequiresHTTP11[] = "Request method requires HTTP version 1.1";
/// %s: the class name already registered under that scheme name.
inline constexpr char RSAuthenticationMethodAlreadyRegistered[] =
    "This authentication method is already registered with class name %s.";
/// Fixed.
inline constexpr char RSIndexOutOfRange[] = "Index out of range.";
/// HTTP client status text when a chunked body begins.
inline constexpr char RSHTTPChunkStarted[] = "Chunk Started";
/// %s: what holds the character ("method", "target", "header \"Name\"").
inline constexpr char RSHTTPRequestControlCharacter[] =
    "Request %s contains a CR, LF or NUL character";
/// %s: the chunk-size line as received (cut to 64 characters).
inline constexpr char RSHTTPInvalidChunkSize[] = "Invalid chunk size line: \"%s\"";
/// %d: the line limit.
inline constexpr char RSHTTPHeadTooLong[] = "Response head has more than %d header lines";
/// %d: the byte limit of a response head.
inline constexpr char RSHTTPHeadTooLarge[] = "Response head is larger than %d bytes";
/// Fixed.
inline constexpr char RSHTTPHeadCutShort[] =
    "Connection closed before the end of the response head";
/// %s: the name of the header line (up to its ":", cut to 64 characters).
inline constexpr char RSHTTPResponseControlCharacter[] =
    "Response header \"%s\" contains a control character";
/// %s: the "Content-Length" values as received, joined by ", " (cut to 64 characters).
inline constexpr char RSHTTPInvalidContentLength[] =
    "Content-Length is not one decimal length: \"%s\"";
/// %d: how many bytes waited on a connection through a proxy before its request was sent.
inline constexpr char RSHTTPProxyDataBeforeRequest[] =
    "The proxy sent data before the request (%d bytes); they would pass for the server's answer";
/// %d: the number of "CONNECT" requests the proxy did not answer with 200.
inline constexpr char RSHTTPTunnelNotEstablished[] =
    "Proxy tunnel not established after %d CONNECT requests";
/// %s: what zlib said.
inline constexpr char RSZLibInflateFailed[] = "Decompression failed: %s";
inline constexpr char RSZLibGzipHeaderInvalid[] = "Not a gzip member: the header is invalid";
/// The %s of RSZLibInflateFailed for what the decompressor finds itself.
inline constexpr char RSZLibHeaderIncorrect[] = "incorrect zlib header";
inline constexpr char RSZLibDataEndsEarly[] = "the compressed data ends early";
inline constexpr char RSZLibAdlerMismatch[] = "incorrect data check";
inline constexpr char RSZLibGzipTrailerMismatch[] =
    "Decompression failed: the data does not match the gzip CRC-32 and length";
/// %d: the limit of trailer lines after the last chunk.
inline constexpr char RSHTTPTooManyTrailerLines[] = "Chunked body has more than %d trailer lines";
/// %s: the line found after a chunk's data (cut to 64 characters).
inline constexpr char RSHTTPChunkNotTerminated[] =
    "Chunk data is not followed by an empty line: \"%s\"";
/// %d: the bytes of a body nobody keeps that are read to keep the connection in step.
inline constexpr char RSHTTPDrainedBodyTooLong[] =
    "Body to skip is longer than %d bytes; the connection is dropped";
/// %d: the number of interim (1xx) answers one request may get.
inline constexpr char RSHTTPTooManyInterimAnswers[] =
    "Server sent more than %d interim (1xx) answers";
/// %d: the header bytes all interim (1xx) answers of one request may hold.
inline constexpr char RSHTTPInterimHeadsTooLong[] =
    "Interim (1xx) answers hold more than %d header bytes";
/// A body the connection ended early (EKoHTTPBodyIncomplete). By length: %d the bytes missing,
/// %d those that arrived, %d the announced length.
inline constexpr char RSHTTPBodyCutShort[] =
    "The connection closed %d bytes before the end of the body (%d of %d bytes arrived).";
/// Inside a chunk's data: %d the bytes the chunk still lacked, %d the body's bytes that arrived.
inline constexpr char RSHTTPChunkCutShort[] =
    "The connection closed %d bytes before the end of a chunk (%d bytes of the body arrived).";
/// In a chunk-size line, a chunk's line end or the trailer: %d the body's bytes that arrived.
inline constexpr char RSHTTPChunkedBodyCutShort[] =
    "The connection closed before the end of the chunked body (%d bytes arrived).";
/// The "Transfer-Encoding" failures (EKoHTTPUnknownTransferCoding). %s: the coding's name (cut
/// to 64 characters).
inline constexpr char RSHTTPUnknownTransferCoding[] = "Unknown transfer coding: \"%s\"";
/// %s: the compression's name.
inline constexpr char RSHTTPTransferCodingNeedsCompressor[] =
    "Transfer coding \"%s\" needs a Compressor to be decoded";
/// %s: the codings as received, joined by ", " (cut to 64 characters).
inline constexpr char RSHTTPChunkedNotLast[] =
    "Transfer-Encoding does not end with a single \"chunked\": \"%s\"";
/// %d: the most compressions decoded; %s: the codings as received (cut to 64 characters).
inline constexpr char RSHTTPTooManyTransferCodings[] =
    "Transfer-Encoding stacks more than %d codings: \"%s\"";
/// The Base64 decoders' failures (EKoException).
inline constexpr char RSBase64InvalidCharacter[] = "Invalid character in Base64 input.";
inline constexpr char RSBase64InvalidLength[] = "Invalid length or padding of Base64 input.";
/// A coder's table that is not 64 distinct characters.
inline constexpr char RSBase64InvalidCodingTable[] = "Invalid Base64 coding table.";

// TLS.
inline constexpr char RSOSSLCouldNotLoadSSLLibrary[] = "Could not load SSL library.";
inline constexpr char RSOSSLModeNotSet[] = "Mode has not been set.";
inline constexpr char RSOSSLGetMethodError[] = "Error geting SSL method.";
inline constexpr char RSOSSLCreatingContextError[] = "Error creating SSL context.";
inline constexpr char RSOSSLLoadingRootCertError[] = "Could not load root certificate.";
inline constexpr char RSOSSLLoadingCertError[] = "Could not load certificate.";
inline constexpr char RSOSSLLoadingKeyError[] = "Could not load key, check password.";
inline constexpr char RSOSSLSettingCipherError[] = "SetCipher failed.";
inline constexpr char RSOSSLSettingCipherSuitesError[] = "SetCipherSuites failed.";
/// %s: why ("the minimum TLSv1.3 is above the maximum TLSv1.2").
inline constexpr char RSOSSLSettingVersionError[] = "Could not set the TLS versions: %s.";
// Public-key pinning.
/// %s: the piece of the text that is no hash.
inline constexpr char RSOSSLPinnedKeyMalformed[] =
    "Invalid pinned public key \"%s\": expected sha256// and the Base64 of a SHA-256 hash "
    "(44 characters).";
/// %s: the file name.
inline constexpr char RSOSSLPinnedKeyUnreadable[] = "Could not read the pinned public key file %s.";
inline constexpr char RSOSSLPinnedKeyNoKey[] =
    "The pinned public key file %s holds no public key (PEM \"PUBLIC KEY\" or DER).";
/// %s: the server's name.
inline constexpr char RSOSSLPinnedKeyMismatch[] =
    "The public key of %s does not match the pinned public key.";
/// The status texts of the check; %s: the server key's pin text.
inline constexpr char RSOSSLPinnedKeyMatched[] =
    "Public key hash: %s (matches the pinned public key)";
inline constexpr char RSOSSLPinnedKeyNotMatched[] =
    "Public key hash: %s (does not match the pinned public key)";
inline constexpr char RSOSSLDataBindingError[] = "Error binding data to SSL socket.";
inline constexpr char RSOSSLAcceptError[] = "Error accepting connection with SSL.";
inline constexpr char RSOSSLConnectError[] = "Error connecting with SSL.";
/// A TLS receive or send the library refused; %s: its reason.
inline constexpr char RSOSSLTransferFailed[] = "TLS failure: %s";
inline constexpr char RSOSSLConnectionTruncated[] =
    "The connection ended without a TLS close_notify: the data may be truncated.";
/// The second line of a handshake failure's message: the certificate's verification result
/// (%s: the library's text), the peer's close, or the library's numbered class.
inline constexpr char RSOSSLCertificateRefused[] = "certificate verify failed: %s";
inline constexpr char RSOSSLClosedInHandshake[] =
    "the peer closed the connection during the handshake";
/// %d: how many bytes waited in clear when the handshake was to begin.
inline constexpr char RSOSSLDataBeforeHandshake[] =
    "the proxy sent data before the TLS handshake (%d bytes in clear)";
inline constexpr char RSOSSLHandshakeFailed[] = "handshake failed (library error class %d)";
/// The cipher text after a client handshake: name, description, bits, version.
inline constexpr char RSOSSLCipherStatus[] =
    "Cipher: name = %s; description = %s; bits = %d; version = %s; ";
/// TLS status event text; %s: the handshake state text.
inline constexpr char RSOSSLStatus[] = "SSL status: \"%s\"";

}  // namespace ko
