#include "KofetchSocks.h"

#include <unistd.h>

#include "core/KoException.h"
#include "net/KoIOHandlerSocket.h"
#include "net/KoSocks.h"
#include "sockets/KoStack.h"

namespace ko::kofetch {

namespace {

// One SOCKS proxy of the chain. Whatever goes wrong inside its negotiation is a SOCKS failure,
// for the exit code too: SOCKS 4's answers come unchecked, and a proxy that closes instead of
// answering is a proxy that failed. With ResolveHere (curl's socks5://, not socks5h://), the
// next hop's name is resolved here and its address is what the proxy is sent.
class TKofetchSocksProxy : public TKoSocksInfo {
public:
    TKofetchSocksProxy(TComponent* AOwner, bool AResolveHere)
        : TKoSocksInfo(AOwner), resolveHere_(AResolveHere) {}

    std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const override {
        return std::make_unique<TKofetchSocksProxy>(nullptr, resolveHere_);
    }

    void TunnelConnect(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                       TKoIPVersion AIPVersion, std::int32_t APort) override {
        const std::string target = resolveHere_ ? AddressOf(AHost) : AHost;
        try {
            TKoSocksInfo::TunnelConnect(AHandler, target, AIPVersion, APort);
        } catch (const EKoSocksError&) {
            throw;
        } catch (const EKoException& failure) {
            EKoSocksError::RaiseNew("the proxy " + Host() + ":" + std::to_string(Port()) +
                                    " broke off the negotiation: " + failure.Message());
        }
    }

private:
    static std::string AddressOf(const std::string& AHost) {
        const bool literal = TKoStack::IsIPv4Text(AHost) || !TKoStack::CanonicalIPv6(AHost).empty();
        return literal ? AHost : ActiveStack()->ResolveToAddress(AHost, Ko_IPv4);
    }

    bool resolveHere_;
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

void WriteError(const std::string& AText) {
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, AText.data(), AText.size());
}

}  // namespace

std::vector<TProxySetting> SocksChainOf(const TKofetchOptions& AOptions) {
    if (!AOptions.ProxyChain.empty()) return AOptions.ProxyChain;
    if (AOptions.Proxy && AOptions.Proxy->Kind != pkHttp) return {*AOptions.Proxy};
    return {};
}

TKofetchSocks::TKofetchSocks(const TKofetchOptions& AOptions,
                             const std::vector<TProxySetting>& AChain, TKoIOHandlerSocket& AHandler)
    : options_(AOptions) {
    for (const TProxySetting& setting : AChain) Add(setting);
    for (std::size_t i = 1; i < chain_.size(); ++i) chain_[i - 1]->SetChainedProxy(chain_[i]);
    if (!chain_.empty()) AHandler.SetTransparentProxy(chain_.front());
}

TKofetchSocks::~TKofetchSocks() = default;

void TKofetchSocks::Add(const TProxySetting& ASetting) {
    auto* proxy = new TKofetchSocksProxy(&owner_, ASetting.Kind == pkSocks5);
    proxy->SetVersion(VersionOf(ASetting.Kind));
    proxy->SetHost(ASetting.Host);
    proxy->SetPort(ASetting.Port);
    std::string username = ASetting.Username;
    std::string password = ASetting.Password;
    if (!ASetting.HasCredentials && options_.ProxyCredentials) {
        const std::size_t colon = options_.ProxyCredentials->find(':');
        username = options_.ProxyCredentials->substr(0, colon);
        password = colon == std::string::npos ? "" : options_.ProxyCredentials->substr(colon + 1);
    }
    proxy->SetUsername(username);
    proxy->SetPassword(password);
    // SOCKS 4 sends the user name as its user id; SOCKS 5 asks for the password method.
    if (proxy->Version() == svSocks5 && (ASetting.HasCredentials || options_.ProxyCredentials))
        proxy->SetAuthentication(saUsernamePassword);
    if (options_.Verbose)
        proxy->SetOnStatus(
            [](TComponent*, TKoStatus, std::string AText) { WriteError("* " + AText + "\n"); });
    chain_.push_back(proxy);
}

}  // namespace ko::kofetch
