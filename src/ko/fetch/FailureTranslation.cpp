#include "ko/fetch/FailureTranslation.h"

#include <algorithm>
#include <cstdint>

#include "ko/core/KoException.h"
#include "ko/sockets/KoSocketErrors.h"

namespace ko {

namespace {

// The library's messages end with a period and may span lines.
std::string OneLine(const std::string& AText) {
    std::string line;
    for (char c : AText) line += (c == '\r' || c == '\n') ? ' ' : c;
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    return line;
}

FetchFailure SocketFailure(const EKoSocketError& AFailure) {
    if (SocketError::IsLookupFailure(AFailure.SocketErrorNumber()))
        return FetchFailure::HostNotFound;
    if (SocketError::IsConnectFailure(AFailure.SocketErrorNumber()))
        return FetchFailure::ConnectFailed;
    return FetchFailure::ConnectionLost;
}

FetchFailure TlsFailure(const EKoOpenSSLError& AFailure) {
    // Only a proxy's answer or a SOCKS reply leaves bytes before the handshake: the proxy's.
    if (dynamic_cast<const EKoOSSLDataBeforeHandshake*>(&AFailure))
        return FetchFailure::ProxyFailed;
    if (const auto* handshake = dynamic_cast<const EKoOSSLConnectError*>(&AFailure))
        return handshake->VerifyResult() != 0 ? FetchFailure::CertificateRefused
                                              : FetchFailure::TlsFailed;
    if (dynamic_cast<const EKoOSSLConnectionTruncated*>(&AFailure))
        return FetchFailure::ConnectionLost;
    return FetchFailure::TlsFailed;
}

FetchFailure KindOf(const std::exception& AFailure, const FailureScene& AScene) {
    if (AScene.deadlinePassed) return FetchFailure::TimedOut;
    if (dynamic_cast<const EKoInvalidURLAuthority*>(&AFailure)) return FetchFailure::InvalidRequest;
    // The server's refusals are answers; only a proxy's refusal of the tunnel raises this.
    if (dynamic_cast<const EKoHTTPProtocolException*>(&AFailure)) return FetchFailure::ProxyFailed;
    if (dynamic_cast<const EKoHTTPBodyIncomplete*>(&AFailure)) return FetchFailure::ConnectionLost;
    if (dynamic_cast<const EKoSocksError*>(&AFailure) ||
        dynamic_cast<const EKoProxyDataBeforeRequest*>(&AFailure))
        return FetchFailure::ProxyFailed;
    if (dynamic_cast<const EKoConnectTimeout*>(&AFailure) ||
        dynamic_cast<const EKoReadTimeout*>(&AFailure))
        return FetchFailure::TimedOut;
    if (dynamic_cast<const EKoConnectException*>(&AFailure)) return FetchFailure::ConnectFailed;
    if (const auto* socket = dynamic_cast<const EKoSocketError*>(&AFailure))
        return SocketFailure(*socket);
    if (const auto* tls = dynamic_cast<const EKoOpenSSLError*>(&AFailure)) return TlsFailure(*tls);
    if (dynamic_cast<const EKoConnClosedGracefully*>(&AFailure) ||
        dynamic_cast<const EKoClosedSocket*>(&AFailure) ||
        dynamic_cast<const EKoNotConnected*>(&AFailure))
        return FetchFailure::ConnectionLost;
    // The rest is the answer breaking the protocol or the client's bounds: a status line that
    // is none, a head too long, too many interim answers, an unknown coding.
    return FetchFailure::BadResponse;
}

std::string MessageOf(FetchFailure AKind, const std::exception& AFailure,
                      const FailureScene& AScene) {
    const std::string what = OneLine(AFailure.what());
    const std::string peer = (AScene.throughProxy ? "the proxy " : "") + AScene.peer;
    switch (AKind) {
        case FetchFailure::TimedOut:
            if (AScene.deadlinePassed)
                return "the request to " + AScene.peer + " took longer than its time-out of " +
                       std::to_string(AScene.timeoutMs) + " ms";
            return "timed out with " + peer + ": " + what;
        case FetchFailure::HostNotFound:
            return "cannot resolve the host of " + peer + ": " + what;
        case FetchFailure::ConnectFailed:
            return "cannot connect to " + peer + ": " + what;
        case FetchFailure::ProxyFailed:
            return "the proxy on the way to " + AScene.url + " failed: " + what;
        default:
            return what + " (" + peer + ")";
    }
}

}  // namespace

FetchError TranslateFailure(const std::exception& AFailure, const FailureScene& AScene) {
    const auto* fetch = dynamic_cast<const FetchError*>(&AFailure);
    // The deadline's own failure, raised between two reads, says less than the scene does.
    if (fetch != nullptr &&
        !(AScene.deadlinePassed && fetch->Failure() == FetchFailure::TimedOut)) {
        if (!fetch->Url().empty()) return *fetch;
        return FetchError(fetch->Failure(), fetch->what(), AScene.url, fetch->Status());
    }
    const FetchFailure kind = KindOf(AFailure, AScene);
    return FetchError(kind, MessageOf(kind, AFailure, AScene), AScene.url);
}

}  // namespace ko
