// The transparent proxy base: a server between a socket handler and its target, through which
// the handler's connection is tunnelled, optionally chained to further proxies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/net/KoComponent.h"

namespace ko {

class TKoIOHandlerSocket;
class TKoSocketHandle;

/// The base of the proxies a socket handler can connect through. Settings describe how to reach
/// the proxy server; the tunnel itself is opened by TunnelConnect over the handler's connection.
/// The base refuses binding and UDP relaying.
class TKoCustomTransparentProxy : public TKoComponent {
public:
    explicit TKoCustomTransparentProxy(TComponent* AOwner);
    ~TKoCustomTransparentProxy() override;

    /// A new proxy of this object's class without owner and with its defaults (the virtual
    /// constructor the socket handler copies unowned proxies with).
    virtual std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const = 0;

    /// Whether the handler must go through this proxy; an inactive proxy is ignored.
    virtual bool IsActive() const = 0;
    /// Switches the proxy on or off where a subclass supports it; the base ignores it.
    virtual void SetActive(bool AActive);

    /// Opens, over AHandler's connection to this proxy, the tunnel to AHost:APort.
    virtual void TunnelConnect(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                               TKoIPVersion AIPVersion, std::int32_t APort) = 0;
    /// UDP relaying: the base raises EKoTransparentProxyUDPNotSupported.
    virtual void OpenRelay(TKoSocketHandle* ASocket, const std::string& AHost, std::int32_t APort,
                           TKoIPVersion AIPVersion);
    virtual void CloseRelay(TKoSocketHandle* ASocket);
    virtual std::int32_t RelayReceive(TKoSocketHandle* ASocket, TBytes& ABuffer,
                                      std::int32_t ATimeout, TKoIPVersion AIPVersion,
                                      std::string& VPeerIP, std::int32_t& VPeerPort);
    virtual void RelaySend(TKoSocketHandle* ASocket, const std::string& AHost, std::int32_t APort,
                           TKoIPVersion AIPVersion, const TBytes& AData);
    /// Binding through the proxy: the base raises EKoTransparentProxyCantBind.
    virtual void TunnelBind(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                            std::int32_t APort, TKoIPVersion AIPVersion);
    virtual bool TunnelListen(TKoIOHandlerSocket* AHandler, std::int32_t ATimeout);

    /// Called once AHandler is connected to this proxy: tunnels to the chained proxy (when one is
    /// set and active) and lets it carry on, else tunnels straight to AHost:APort.
    void ConnectThrough(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                        TKoIPVersion AIPVersion, std::int32_t APort);

    const std::string& Host() const { return host_; }
    void SetHost(const std::string& AHost) { host_ = AHost; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& APassword) { password_ = APassword; }
    std::int32_t Port() const { return port_; }
    void SetPort(std::int32_t APort) { port_ = APort; }
    TKoIPVersion IPVersion() const { return ipVersion_; }
    void SetIPVersion(TKoIPVersion AIPVersion) { ipVersion_ = AIPVersion; }
    const std::string& Username() const { return username_; }
    void SetUsername(const std::string& AUsername) { username_ = AUsername; }

    /// The proxy reached through this one (not owned), nullptr when none.
    TKoCustomTransparentProxy* ChainedProxy() const { return chainedProxy_; }
    /// Raises EKoTransparentProxyCircularLink, leaving the chain as it was, when AProxy's chain
    /// leads back to this proxy; otherwise chains AProxy and watches for it being freed.
    void SetChainedProxy(TKoCustomTransparentProxy* AProxy);

protected:
    /// Copies Host, Password, Port, IPVersion and Username into another transparent proxy (never
    /// ChainedProxy); any other destination gets the assignment error.
    void AssignTo(TPersistent* Dest) const override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void SetUpComponent() {}

private:
    std::string host_;
    std::string password_;
    std::int32_t port_ = 0;
    TKoIPVersion ipVersion_ = Ko_IPv4;
    std::string username_;
    TKoCustomTransparentProxy* chainedProxy_ = nullptr;
};

}  // namespace ko
