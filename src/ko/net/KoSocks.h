// The SOCKS client (versions 4, 4A and 5) a socket handler can connect through: connect,
// bind and listen, and for SOCKS 5 the UDP relay, with SOCKS 5 user name and password
// authentication.
#pragma once

#include <memory>

#include "ko/net/KoCustomTransparentProxy.h"

namespace ko {

class TKoIOHandlerStack;

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

/// A SOCKS proxy. Inert with the default version svNoSocks: a socket handler then connects
/// straight to its target. Defaults: port 1080, Ko_IPv4, no authentication. Every answer of the
/// proxy is read within the handler's ReadTimeout and checked against the lengths it states.
class TKoSocksInfo : public TKoCustomTransparentProxy {
public:
    explicit TKoSocksInfo(TComponent* AOwner);
    ~TKoSocksInfo() override;

    std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const override;

    /// True for svSocks4, svSocks4A and svSocks5.
    bool IsActive() const override;

    /// Over AHandler's connection to the proxy, opens the tunnel to AHost:APort: SOCKS 4
    /// resolves AHost locally (IPv4), SOCKS 4A and 5 send the name (SOCKS 5 sends an address
    /// literal as an address; AIPVersion is not used). svNoSocks does nothing. Raises the
    /// EKoSocksError for the proxy's refusal, EKoSocksServerRespondError "Socks server did not
    /// respond." for a SOCKS 5 answer cut short or not given in time, EKoRangeException for a
    /// SOCKS 5 name, user name or password longer than 255 bytes.
    void TunnelConnect(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                       TKoIPVersion AIPVersion, std::int32_t APort) override;
    /// Connects AHandler to the proxy server and asks it to listen for one connection from
    /// AHost:APort; the address it listens on becomes the local end point of AHandler's socket
    /// handle. AHandler holds this proxy afterwards. svNoSocks does nothing.
    void TunnelBind(TKoIOHandlerSocket* AHandler, const std::string& AHost, std::int32_t APort,
                    TKoIPVersion AIPVersion) override;
    /// Waits up to ATimeout ms for the proxy to announce the connection TunnelBind asked for;
    /// true once it came, with its address as the peer end point of AHandler's socket handle.
    /// svNoSocks answers false.
    bool TunnelListen(TKoIOHandlerSocket* AHandler, std::int32_t ATimeout) override;

    /// UDP relaying; svSocks4 and svSocks4A raise EKoSocksUDPNotSupportedBySOCKSVersion.
    /// svSocks5: OpenRelay makes the UDP association over RelayControl and points ASocket (a
    /// datagram socket) at the relay; CloseRelay closes RelayControl, which ends it. svNoSocks:
    /// OpenRelay and CloseRelay do nothing.
    void OpenRelay(TKoSocketHandle* ASocket, const std::string& AHost, std::int32_t APort,
                   TKoIPVersion AIPVersion) override;
    void CloseRelay(TKoSocketHandle* ASocket) override;
    /// One datagram from the relay into the front of ABuffer (at most its size): the count,
    /// with the sender the relay names. 0, with an empty VPeerIP, when none came within
    /// ATimeout; 0 with the relay as the sender for a datagram shorter than its header.
    std::int32_t RelayReceive(TKoSocketHandle* ASocket, TBytes& ABuffer, std::int32_t ATimeout,
                              TKoIPVersion AIPVersion, std::string& VPeerIP,
                              std::int32_t& VPeerPort) override;
    /// Sends AData to AHost:APort through the relay, behind the relay's datagram header.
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
    void RejectUDPForSocks4() const;

    void Socks4Connect(TKoIOHandlerSocket& AHandler, const std::string& AHost, std::int32_t APort);
    void Socks4Bind(TKoIOHandlerSocket& AHandler, const std::string& AHost, std::int32_t APort);
    bool Socks4Listen(TKoIOHandlerSocket& AHandler, std::int32_t ATimeout);
    void SendSocks4Request(TKoIOHandlerSocket& AHandler, std::uint8_t ACommand,
                           const std::string& AHost, std::int32_t APort);

    void NegotiateSocks5Method(TKoIOHandlerSocket& AHandler);
    void Socks5Connect(TKoIOHandlerSocket& AHandler, const std::string& AHost, std::int32_t APort);
    void Socks5Bind(TKoIOHandlerSocket& AHandler, const std::string& AHost, std::int32_t APort);
    bool Socks5Listen(TKoIOHandlerSocket& AHandler, std::int32_t ATimeout);
    void Socks5Associate(TKoSocketHandle& ASocket);

    void ReportTunnel(const std::string& AWhat, const std::string& AHost, std::int32_t APort);

    // SetUpComponent sets the published defaults.
    TSocksAuthentication authentication_;
    TSocksVersion version_;
    std::unique_ptr<TKoIOHandlerStack> relayControl_;
};

}  // namespace ko
