// Making kofetch's chain of SOCKS proxies and reporting how each hop's negotiation failed.
#include "KofetchSocks.h"

#include <chrono>

#include "KofetchConnection.h"
#include "KofetchFailure.h"
#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/net/KoSocks.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoStack.h"

namespace ko::kofetch {

namespace {

// The handler's read time-out during one proxy's negotiation, no longer than its connect
// time-out (which --connect-timeout and --max-time set): as in curl, the SOCKS exchange is part
// of the connect. Restored afterwards.
class TNegotiationBound {
public:
    explicit TNegotiationBound(TKoIOHandlerSocket& AHandler)
        : handler_(AHandler),
          readTimeout_(AHandler.ReadTimeout()),
          bound_(readTimeout_),
          start_(std::chrono::steady_clock::now()) {
        const int connect = AHandler.ConnectTimeout();
        if (connect > 0 && (bound_ <= 0 || connect < bound_)) {
            bound_ = connect;
            byConnect_ = true;
            handler_.SetReadTimeout(connect);
        }
    }
    ~TNegotiationBound() { handler_.SetReadTimeout(readTimeout_); }
    TNegotiationBound(const TNegotiationBound&) = delete;
    TNegotiationBound& operator=(const TNegotiationBound&) = delete;

    /// Whether the time-out in force has run out since the negotiation began (a wait may end a
    /// few milliseconds early).
    bool RanOut() const {
        const auto spent = std::chrono::steady_clock::now() - start_;
        return bound_ > 0 && spent >= std::chrono::milliseconds(bound_) - kEarlyWake;
    }
    /// Whether that time-out is the connect time-out (else the read time-out).
    bool ByConnect() const { return byConnect_; }

private:
    static constexpr std::chrono::milliseconds kEarlyWake{10};

    TKoIOHandlerSocket& handler_;
    const int readTimeout_;
    int bound_;
    bool byConnect_ = false;
    const std::chrono::steady_clock::time_point start_;
};

// One SOCKS proxy of the chain, as curl treats it. A failure inside its negotiation is a SOCKS
// failure, for the exit code too (SOCKS 4's answers come unchecked, and a proxy that closes
// instead of answering is a proxy that failed), but one that ran out of the connect time is a
// connect time-out. With ResolveHere (socks4://, and socks5:// but not socks5h://) the next
// hop's name is resolved here, and a name that cannot be is the server's, not the proxy's.
class TKofetchSocksProxy : public TKoSocksInfo {
public:
    /// AOptions (for --resolve and -4/-6 of a name resolved here) outlives the proxy.
    TKofetchSocksProxy(TComponent* AOwner, bool AResolveHere, const TKofetchOptions& AOptions)
        : TKoSocksInfo(AOwner), resolveHere_(AResolveHere), options_(AOptions) {}

    std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const override {
        return std::make_unique<TKofetchSocksProxy>(nullptr, resolveHere_, options_);
    }

    void TunnelConnect(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                       TKoIPVersion AIPVersion, std::int32_t APort) override {
        const std::string target = resolveHere_ ? AddressOf(AHost, APort) : AHost;
        TNegotiationBound bound(*AHandler);
        try {
            TKoSocksInfo::TunnelConnect(AHandler, target, AIPVersion, APort);
        } catch (const EKoException& failure) {
            RaiseNegotiationFailure(failure, bound);
        }
    }

private:
    // --resolve and -4/-6 apply to the name as to a connect; SOCKS 4 takes IPv4 addresses
    // only.
    std::string AddressOf(const std::string& AHost, std::int32_t APort) const {
        try {
            const TKoConnectTarget target = SteeredName(options_, AHost, APort);
            if (TKoStack::IsIPText(target.Host)) return target.Host;
            const bool v6 = target.IPVersion == Ko_IPv6 && Version() == svSocks5;
            return ActiveStack()->ResolveToAddress(target.Host, v6 ? Ko_IPv6 : Ko_IPv4);
        } catch (const EKoSocketError& failure) {
            throw EKofetchHostNotResolved("Could not resolve host: " + AHost + " (" +
                                          TrimText(failure.Message()) + ")");
        }
    }

    // A time-out stays one (the session tells --max-time's from the user's own), anything else
    // that ends the negotiation is the proxy's failure.
    [[noreturn]] void RaiseNegotiationFailure(const EKoException& AFailure,
                                              const TNegotiationBound& ABound) const {
        const std::string proxy = "the proxy " + Host() + ":" + std::to_string(Port());
        if (ABound.RanOut() && ABound.ByConnect())
            EKoConnectTimeout::RaiseNew(proxy +
                                        " did not finish the SOCKS negotiation within the "
                                        "connect time-out");
        if (ABound.RanOut())
            EKoReadTimeout::RaiseNew(proxy + " did not answer within the read time-out");
        if (dynamic_cast<const EKoSocksError*>(&AFailure)) throw;
        if (dynamic_cast<const EKoConnClosedGracefully*>(&AFailure))
            EKoSocksError::RaiseNew(proxy + " closed the connection during the negotiation");
        EKoSocksError::RaiseNew(proxy + ": " + AFailure.Message());
    }

    bool resolveHere_;
    const TKofetchOptions& options_;
};

TSocksVersion VersionOf(TProxyKind AKind) {
    switch (AKind) {
        case pkSocks4:
            return svSocks4;
        case pkSocks4a:
            return svSocks4A;
        default:
            return svSocks5;
    }
}

// One hop of the chain, owned by AOwner.
TKoSocksInfo* MakeProxy(TComponent& AOwner, const TKofetchOptions& AOptions,
                        const TProxySetting& ASetting) {
    const bool resolveHere = ASetting.Kind == pkSocks4 || ASetting.Kind == pkSocks5;
    auto* proxy = new TKofetchSocksProxy(&AOwner, resolveHere, AOptions);
    proxy->SetVersion(VersionOf(ASetting.Kind));
    proxy->SetHost(ASetting.Host);
    proxy->SetPort(ASetting.Port);
    if (!TKoStack::CanonicalIPv6(ASetting.Host).empty()) proxy->SetIPVersion(Ko_IPv6);
    if (const std::optional<TCredentials> credentials = ProxyCredentialsOf(AOptions, ASetting)) {
        proxy->SetUsername(credentials->Username);
        proxy->SetPassword(credentials->Password);
        // SOCKS 4 sends the user name as its user id; SOCKS 5 asks for the password method.
        if (proxy->Version() == svSocks5) proxy->SetAuthentication(saUsernamePassword);
    }
    if (AOptions.Verbose)
        proxy->SetOnStatus(
            [](TComponent*, TKoStatus, std::string AText) { WriteError("* " + AText + "\n"); });
    return proxy;
}

}  // namespace

TKofetchSocks::TKofetchSocks(const TKofetchOptions& AOptions,
                             const std::vector<TProxySetting>& AChain,
                             TKoIOHandlerSocket& AHandler) {
    std::vector<TKoSocksInfo*> chain;
    for (const TProxySetting& setting : AChain)
        chain.push_back(MakeProxy(owner_, AOptions, setting));
    for (std::size_t i = 1; i < chain.size(); ++i) chain[i - 1]->SetChainedProxy(chain[i]);
    if (!chain.empty()) AHandler.SetTransparentProxy(chain.front());
}

TKofetchSocks::~TKofetchSocks() = default;

}  // namespace ko::kofetch
