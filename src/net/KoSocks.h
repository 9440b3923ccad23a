// The SOCKS client settings (versions 4, 4A and 5) a socket handler can connect through. The
// wire negotiation is not built yet: an active version refuses to open a tunnel.
#pragma once

#include <memory>

#include "net/KoCustomTransparentProxy.h"

namespace ko {

class TKoIOHandlerStack;

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

/// A SOCKS proxy. Inert with the default version svNoSocks: a socket handler then connects
/// straight to its target. Defaults: port 1080, Ko_IPv4, no authentication.
class TKoSocksInfo : public TKoCustomTransparentProxy {
public:
    explicit TKoSocksInfo(TComponent* AOwner);
    ~TKoSocksInfo() override;

    std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const override;

    /// True for svSocks4, svSocks4A and svSocks5.
    bool IsActive() const override;

    /// svNoSocks does nothing. The active versions raise EKoSocksUnknownError: the SOCKS
    /// negotiation is not built yet, and connecting straight past a configured proxy would
    /// silently bypass it.
    void TunnelConnect(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                       TKoIPVersion AIPVersion, std::int32_t APort) override;
    /// svNoSocks does nothing (TunnelListen answers false); the active versions raise
    /// EKoSocksUnknownError (not built yet).
    void TunnelBind(TKoIOHandlerSocket* AHandler, const std::string& AHost, std::int32_t APort,
                    TKoIPVersion AIPVersion) override;
    bool TunnelListen(TKoIOHandlerSocket* AHandler, std::int32_t ATimeout) override;

    /// UDP relaying. svSocks4 and svSocks4A raise EKoSocksUDPNotSupportedBySOCKSVersion.
    /// svNoSocks: OpenRelay and CloseRelay do nothing. svSocks5: CloseRelay closes RelayControl.
    /// Everything else needs the SOCKS 5 datagram exchange and raises EKoSocksUnknownError (not
    /// built yet).
    void OpenRelay(TKoSocketHandle* ASocket, const std::string& AHost, std::int32_t APort,
                   TKoIPVersion AIPVersion) override;
    void CloseRelay(TKoSocketHandle* ASocket) override;
    std::int32_t RelayReceive(TKoSocketHandle* ASocket, TBytes& ABuffer, std::int32_t ATimeout,
                              TKoIPVersion AIPVersion, std::string& VPeerIP,
                              std::int32_t& VPeerPort) override;
    void RelaySend(TKoSocketHandle* ASocket, const std::string& AHost, std::int32_t APort,
                   TKoIPVersion AIPVersion, const TBytes& AData) override;

    TSocksAuthentication Authentication() const { return authentication_; }
    void SetAuthentication(TSocksAuthentication AValue) { authentication_ = AValue; }
    TSocksVersion Version() const { return version_; }
    void SetVersion(TSocksVersion AValue) { version_ = AValue; }
    /// The TCP control connection of a SOCKS 5 UDP relay; owned by the proxy.
    TKoIOHandlerStack* RelayControl() const { return relayControl_.get(); }

protected:
    /// Also copies Authentication and Version when Dest is a TKoSocksInfo.
    void AssignTo(TPersistent* Dest) const override;
    void SetUpComponent();

private:
    bool IsSocks4() const { return version_ == svSocks4 || version_ == svSocks4A; }
    [[noreturn]] void RaiseNotBuilt(const char* AOperation) const;
    void RejectUDPForSocks4() const;

    TSocksAuthentication authentication_ = saNoAuthentication;
    TSocksVersion version_ = svNoSocks;
    std::unique_ptr<TKoIOHandlerStack> relayControl_;
};

}  // namespace ko
