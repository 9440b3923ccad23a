// Failures by kind: the exception classes and socket error numbers that decide the exit code.
#include "KofetchFailure.h"

#include <algorithm>
#include <cstdint>

#include "KofetchConnection.h"
#include "KofetchConsole.h"
#include "KofetchGlob.h"
#include "KofetchOptions.h"
#include "KofetchSession.h"
#include "KofetchSink.h"
#include "ko/core/KoException.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/tls/KoSSLContext.h"
#include "ko/tls/KoSSLPinnedKey.h"

namespace ko::kofetch {

namespace {

TExitCode SocketExitCode(const EKoSocketError& AFailure, bool AThroughProxy) {
    if (SocketError::IsLookupFailure(AFailure.SocketErrorNumber()))
        return AThroughProxy ? ecProxyNotResolved : ecNameNotResolved;
    if (SocketError::IsConnectFailure(AFailure.SocketErrorNumber())) return ecConnectFailed;
    return ecOther;
}

// The TLS failures by what went wrong: the server's certificate, our own certificate or key,
// the trusted roots, the cipher list, the handshake itself, or the end of the connection.
TExitCode TlsExitCode(const EKoOpenSSLError& AFailure) {
    if (const auto* handshake = dynamic_cast<const EKoOSSLConnectError*>(&AFailure))
        return handshake->VerifyResult() != 0 ? ecPeerCertificate : ecHandshakeFailed;
    if (dynamic_cast<const EKoOSSLLoadingCertError*>(&AFailure) ||
        dynamic_cast<const EKoOSSLLoadingKeyError*>(&AFailure))
        return ecOwnCertificate;
    if (dynamic_cast<const EKoOSSLLoadingRootCertError*>(&AFailure)) return ecTrustedRoots;
    if (dynamic_cast<const EKoOSSLSettingCipherError*>(&AFailure)) return ecCipherList;
    // A server key that is not the pinned one, and a pin file that cannot be used: curl's 90.
    if (dynamic_cast<const EKoOSSLPinnedKeyError*>(&AFailure)) return ecPinnedKey;
    // A minimum above the maximum leaves no version to agree on.
    if (dynamic_cast<const EKoOSSLSettingVersionError*>(&AFailure)) return ecHandshakeFailed;
    if (dynamic_cast<const EKoOSSLConnectionTruncated*>(&AFailure)) return ecReceiveFailed;
    return ecOther;
}

// kofetch's own failures, each named for the exit code it gives; ecSuccess for another class.
TExitCode KofetchExitCode(const std::exception& AFailure) {
    if (dynamic_cast<const EKofetchUsage*>(&AFailure)) return ecUsage;
    if (dynamic_cast<const EKofetchGlob*>(&AFailure)) return ecUrlMalformed;
    if (dynamic_cast<const EKofetchUnsupportedScheme*>(&AFailure)) return ecOther;
    if (dynamic_cast<const EKofetchProxyNotResolved*>(&AFailure)) return ecProxyNotResolved;
    if (dynamic_cast<const EKofetchHostNotResolved*>(&AFailure)) return ecNameNotResolved;
    if (dynamic_cast<const EKofetchConnectFailed*>(&AFailure)) return ecConnectFailed;
    if (dynamic_cast<const EKofetchHttpError*>(&AFailure)) return ecRefusedAnswer;
    if (dynamic_cast<const EKofetchReadError*>(&AFailure)) return ecReadError;
    if (dynamic_cast<const EKofetchTimeLimit*>(&AFailure)) return ecTimeout;
    if (dynamic_cast<const EKofetchRangeError*>(&AFailure)) return ecRangeError;
    if (dynamic_cast<const EKofetchTooManyRedirects*>(&AFailure)) return ecTooManyRedirects;
    if (dynamic_cast<const EKofetchTunnelRefused*>(&AFailure)) return ecReceiveFailed;
    if (dynamic_cast<const EKofetchFileTooLarge*>(&AFailure)) return ecFileTooLarge;
    if (dynamic_cast<const EKofetchInterface*>(&AFailure)) return ecInterfaceFailed;
    return ecSuccess;
}

}  // namespace

void WriteError(const std::string& AText) {
    WriteToConsole(csError, AText);
}

TExitCode ExitCodeFor(const std::exception& AFailure, bool AThroughProxy) {
    if (const TExitCode code = KofetchExitCode(AFailure); code != ecSuccess) return code;
    if (dynamic_cast<const EKoInvalidURLAuthority*>(&AFailure)) return ecUrlMalformed;
    if (dynamic_cast<const EKoHTTPProtocolException*>(&AFailure)) return ecRefusedAnswer;
    // Before the TLS classes: a body cut by a TLS end without close_notify is a partial body.
    if (dynamic_cast<const EKoHTTPBodyIncomplete*>(&AFailure)) return ecPartialBody;
    if (dynamic_cast<const EKoHTTPUnknownTransferCoding*>(&AFailure)) return ecUnknownCoding;
    if (dynamic_cast<const EKoSocksError*>(&AFailure) ||
        dynamic_cast<const EKoProxyDataBeforeRequest*>(&AFailure))
        return ecProxyHandshake;
    if (dynamic_cast<const EKoConnectTimeout*>(&AFailure) ||
        dynamic_cast<const EKoReadTimeout*>(&AFailure))
        return ecTimeout;
    // The local end of --interface or --local-port could not be had.
    if (dynamic_cast<const EKoCouldNotBindSocket*>(&AFailure) ||
        dynamic_cast<const EKoCanNotBindPortInRange*>(&AFailure))
        return ecInterfaceFailed;
    if (dynamic_cast<const EKoConnectException*>(&AFailure)) return ecConnectFailed;
    // The output file cannot be made or written, or an upload read.
    if (dynamic_cast<const EFCreateError*>(&AFailure) ||
        dynamic_cast<const EWriteError*>(&AFailure))
        return ecWriteError;
    if (dynamic_cast<const EFOpenError*>(&AFailure)) return ecReadError;
    if (const auto* socketFailure = dynamic_cast<const EKoSocketError*>(&AFailure))
        return SocketExitCode(*socketFailure, AThroughProxy);
    if (const auto* tlsFailure = dynamic_cast<const EKoOpenSSLError*>(&AFailure))
        return TlsExitCode(*tlsFailure);
    return ecOther;
}

std::string FailureText(const std::exception& AFailure) {
    const std::string message = AFailure.what();
    // The proxy's own words ("Connection refused.") would read as the server's.
    std::string line = dynamic_cast<const EKoSocksError*>(&AFailure) != nullptr
                           ? "kofetch: the SOCKS proxy failed: "
                           : "kofetch: ";
    bool inLineBreak = false;
    for (char c : message) {
        const bool lineBreak = c == '\r' || c == '\n';
        if (!lineBreak)
            line += c;
        else if (!inLineBreak)
            line += ' ';
        inLineBreak = lineBreak;
    }
    if (message.empty()) line += "failed without a message";
    return line;
}

}  // namespace ko::kofetch
