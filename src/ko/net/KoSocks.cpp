#include "ko/net/KoSocks.h"

#include <algorithm>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoSocksWire.h"
#include "ko/net/KoTCPClient.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/sockets/KoStack.h"

namespace ko {

namespace {

using socks::TEndpoint;

TBytes Read(TKoIOHandler& AHandler, int ACount) {
    TBytes bytes;
    AHandler.ReadIntoBytes(bytes, ACount, false);
    return bytes;
}

// A SOCKS 5 answer that does not come whole within the handler's ReadTimeout.
TBytes ReadOrRespondError(TKoIOHandler& AHandler, int ACount) {
    try {
        return Read(AHandler, ACount);
    } catch (const EKoException&) {
        EKoSocksServerRespondError::RaiseNew(RSSocksServerRespondError);
    }
}

// A SOCKS 5 reply: version, code, reserved, address type, then the address and port that
// the type announces, read whole so that nothing of it is left for the tunnelled protocol.
TEndpoint ReadSocks5Reply(TKoIOHandler& AHandler) {
    TBytes head = ReadOrRespondError(AHandler, 4);
    socks::CheckReplyVersion(head[0], socks::rpSocks5);
    socks::CheckSocks5Result(head[1]);
    const std::uint8_t type = head[3];
    TBytes address = ReadOrRespondError(AHandler, 1);
    const std::size_t length = socks::Socks5AddressLength(type, address[0]) + 2;
    TBytes rest = ReadOrRespondError(AHandler, static_cast<int>(length - 1));
    address.insert(address.end(), rest.begin(), rest.end());
    return socks::Socks5Endpoint(type, address.data(), address.size());
}

// The version byte and the result code of a SOCKS 4 reply.
void CheckSocks4Reply(const TBytes& AReply) {
    socks::CheckReplyVersion(AReply[0], socks::rpSocks4);
    socks::CheckSocks4Result(AReply[1]);
}

// A SOCKS 4 reply of a bind: the code, decided on before the rest is read, then the port and the
// IPv4 address.
TEndpoint ReadSocks4Reply(TKoIOHandler& AHandler) {
    CheckSocks4Reply(Read(AHandler, 2));
    return socks::Socks4Endpoint(Read(AHandler, 6).data());
}

// The IP version that goes with a SOCKS 5 address; a name is read as AForName asks.
TKoIPVersion VersionOf(const TEndpoint& AEndpoint, TKoIPVersion AForName) {
    return AEndpoint.Type == socks::atIPv4   ? Ko_IPv4
           : AEndpoint.Type == socks::atIPv6 ? Ko_IPv6
                                             : AForName;
}

// The address of a bound end point as a socket handle takes it: a name is resolved.
std::string AddressOf(const TEndpoint& AEndpoint) {
    if (AEndpoint.Type != socks::atName) return AEndpoint.Address;
    return ActiveStack()->ResolveToAddress(AEndpoint.Address, Ko_IPv4);
}

// An end point the proxy announced as all zeros (0.0.0.0 or ::) is at the proxy's own address,
// as SOCKS 4 has it and proxies do in SOCKS 5 too.
std::string AnnouncedAddress(const std::string& AAddress, TKoIOHandlerSocket& AHandler) {
    const bool unspecified =
        AAddress == "0.0.0.0" || TKoStack::CanonicalIPv6(AAddress) == TKoStack::CanonicalIPv6("::");
    return unspecified ? AHandler.SocketHandle()->RemoteIP() : AAddress;
}

// Bytes of the proxy's next answer are waiting: already read ahead, or on the socket within
// ATimeout.
bool AnswerWaiting(TKoIOHandlerSocket& AHandler, std::int32_t ATimeout) {
    if (AHandler.PendingInput() != nullptr && AHandler.PendingInput()->ByteCount() > 0) return true;
    return AHandler.SocketHandle() != nullptr && AHandler.SocketHandle()->WaitReadable(ATimeout);
}

// The control connection of a bind: a client of its own opens the handler straight to the
// proxy server. The client takes the handler's own settings first (time-outs, local binding,
// IP version, events), so attaching it changes nothing but the host and port. When it goes,
// the handler holds the proxy again, stays open and reports its work where it did before.
class TBindControl {
public:
    TBindControl(TKoCustomTransparentProxy& AProxy, TKoIOHandlerSocket& AHandler)
        : proxy_(AProxy), handler_(AHandler), workRelay_(AHandler.WorkRelay()) {}
    TBindControl(const TBindControl&) = delete;
    TBindControl& operator=(const TBindControl&) = delete;
    ~TBindControl() {
        client_.SetIOHandler(nullptr);
        handler_.SetWorkRelay(workRelay_);
        handler_.SetProxyBypassed(false);
        if (handler_.HeldProxy() != &proxy_) handler_.SetTransparentProxy(&proxy_);
    }

    void Open(bool AWithProxysIPVersion) {
        handler_.SetProxyBypassed(true);
        TakeHandlersSettings();
        client_.SetIOHandler(&handler_);
        client_.SetHost(proxy_.Host());
        client_.SetPort(proxy_.Port());
        if (AWithProxysIPVersion) client_.SetIPVersion(proxy_.IPVersion());
        client_.ConnectToServer();
    }

private:
    void TakeHandlersSettings() {
        client_.SetReadTimeout(handler_.ReadTimeout());
        client_.SetConnectTimeout(handler_.ConnectTimeout());
        client_.SetBoundIP(handler_.BoundIP());
        client_.SetBoundPort(handler_.BoundPort());
        client_.SetBoundPortLow(handler_.BoundPortLow());
        client_.SetBoundPortHigh(handler_.BoundPortHigh());
        client_.SetIPVersion(handler_.IPVersion());
        client_.SetOnBeforeBind(handler_.OnBeforeBind());
        client_.SetOnAfterBind(handler_.OnAfterBind());
    }

    TKoCustomTransparentProxy& proxy_;
    TKoIOHandlerSocket& handler_;
    TKoComponent* workRelay_;
    TKoTCPClient client_{nullptr};
};

}  // namespace

TKoSocksInfo::TKoSocksInfo(TComponent* AOwner) : TKoCustomTransparentProxy(AOwner) {
    SetUpComponent();
}

TKoSocksInfo::~TKoSocksInfo() = default;

void TKoSocksInfo::SetUpComponent() {
    authentication_ = saNoAuthentication;
    version_ = svNoSocks;
    SetPort(1080);
    SetIPVersion(Ko_IPv4);
    relayControl_ = std::make_unique<TKoIOHandlerStack>(nullptr);
}

std::unique_ptr<TKoCustomTransparentProxy> TKoSocksInfo::NewInstance() const {
    return std::make_unique<TKoSocksInfo>(nullptr);
}

bool TKoSocksInfo::IsActive() const {
    return version_ == svSocks4 || version_ == svSocks4A || version_ == svSocks5;
}

void TKoSocksInfo::TunnelConnect(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                                 TKoIPVersion, std::int32_t APort) {
    if (IsSocks4())
        Socks4Connect(*AHandler, AHost, APort);
    else if (version_ == svSocks5)
        Socks5Connect(*AHandler, AHost, APort);
}

void TKoSocksInfo::TunnelBind(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                              std::int32_t APort, TKoIPVersion) {
    if (IsSocks4())
        Socks4Bind(*AHandler, AHost, APort);
    else if (version_ == svSocks5)
        Socks5Bind(*AHandler, AHost, APort);
}

bool TKoSocksInfo::TunnelListen(TKoIOHandlerSocket* AHandler, std::int32_t ATimeout) {
    if (IsSocks4()) return Socks4Listen(*AHandler, ATimeout);
    if (version_ == svSocks5) return Socks5Listen(*AHandler, ATimeout);
    return false;
}

// SOCKS 4 and 4A

void TKoSocksInfo::SendSocks4Request(TKoIOHandlerSocket& AHandler, std::uint8_t ACommand,
                                     const std::string& AHost, std::int32_t APort) {
    // SOCKS 4 knows only IPv4 addresses, found here; 4A leaves the name to the proxy.
    std::string address =
        version_ == svSocks4 ? ActiveStack()->ResolveToAddress(AHost, Ko_IPv4) : std::string();
    AHandler.WriteBytes(socks::Socks4Request(static_cast<socks::TCommand>(ACommand), address, AHost,
                                             APort, Username()));
}

void TKoSocksInfo::Socks4Connect(TKoIOHandlerSocket& AHandler, const std::string& AHost,
                                 std::int32_t APort) {
    SendSocks4Request(AHandler, socks::cmdConnect, AHost, APort);
    CheckSocks4Reply(Read(AHandler, 8));
    ReportTunnel("connect", AHost, APort);
}

void TKoSocksInfo::Socks4Bind(TKoIOHandlerSocket& AHandler, const std::string& AHost,
                              std::int32_t APort) {
    TBindControl control(*this, AHandler);
    control.Open(false);
    SendSocks4Request(AHandler, socks::cmdBind, AHost, APort);
    TEndpoint bound = ReadSocks4Reply(AHandler);
    AHandler.SocketHandle()->SetLocalEndpoint(AnnouncedAddress(bound.Address, AHandler), bound.Port,
                                              Ko_IPv4);
}

bool TKoSocksInfo::Socks4Listen(TKoIOHandlerSocket& AHandler, std::int32_t ATimeout) {
    if (!AnswerWaiting(AHandler, ATimeout)) return false;
    TEndpoint peer = ReadSocks4Reply(AHandler);
    AHandler.SocketHandle()->SetPeerEndpoint(peer.Address, peer.Port, Ko_IPv4);
    return true;
}

// SOCKS 5

void TKoSocksInfo::NegotiateSocks5Method(TKoIOHandlerSocket& AHandler) {
    const bool withPassword = authentication_ == saUsernamePassword;
    const std::uint8_t method = withPassword ? 2 : 0;
    // Made first: a user name or password too long for its length byte fails with nothing sent.
    TBytes credentials = withPassword ? socks::Socks5Credentials(Username(), Password()) : TBytes();
    TBytes offer = socks::Socks5MethodOffer(method);
    AHandler.TransmitBytes(offer);
    const TBytes chosen = ReadOrRespondError(AHandler, 2);
    socks::CheckReplyVersion(chosen[0], socks::rpSocks5);
    if (chosen[1] != method) EKoSocksAuthMethodError::RaiseNew(RSSocksAuthMethodError);
    if (!withPassword) return;
    AHandler.TransmitBytes(credentials);
    const TBytes verdict = ReadOrRespondError(AHandler, 2);
    socks::CheckReplyVersion(verdict[0], socks::rpUsernamePassword);
    if (verdict[1] != 0) EKoSocksAuthError::RaiseNew(RSSocksAuthError);
}

void TKoSocksInfo::Socks5Connect(TKoIOHandlerSocket& AHandler, const std::string& AHost,
                                 std::int32_t APort) {
    TBytes request = socks::Socks5Request(socks::cmdConnect, AHost, APort);
    NegotiateSocks5Method(AHandler);
    AHandler.TransmitBytes(request);
    ReadSocks5Reply(AHandler);
    ReportTunnel("connect", AHost, APort);
}

void TKoSocksInfo::Socks5Bind(TKoIOHandlerSocket& AHandler, const std::string& AHost,
                              std::int32_t APort) {
    TBytes request = socks::Socks5Request(socks::cmdBind, AHost, APort);
    TBindControl control(*this, AHandler);
    control.Open(true);
    NegotiateSocks5Method(AHandler);
    AHandler.WriteBytes(request);
    TEndpoint bound = ReadSocks5Reply(AHandler);
    AHandler.SocketHandle()->SetLocalEndpoint(AnnouncedAddress(AddressOf(bound), AHandler),
                                              bound.Port, VersionOf(bound, AHandler.IPVersion()));
}

bool TKoSocksInfo::Socks5Listen(TKoIOHandlerSocket& AHandler, std::int32_t ATimeout) {
    if (!AnswerWaiting(AHandler, ATimeout)) return false;
    TEndpoint peer = ReadSocks5Reply(AHandler);
    AHandler.SocketHandle()->SetPeerEndpoint(AddressOf(peer), peer.Port,
                                             VersionOf(peer, AHandler.IPVersion()));
    return true;
}

// The UDP relay

void TKoSocksInfo::OpenRelay(TKoSocketHandle* ASocket, const std::string&, std::int32_t,
                             TKoIPVersion) {
    RejectUDPForSocks4();
    if (version_ == svSocks5) Socks5Associate(*ASocket);
}

void TKoSocksInfo::Socks5Associate(TKoSocketHandle& ASocket) {
    TKoIOHandlerStack& control = *relayControl_;
    control.SetHost(Host());
    control.SetPort(Port());
    control.SetIPVersion(IPVersion());
    control.OpenHandler();
    // The control connection is closed again unless the association is made.
    const TScopeFail closeControl([&control] { control.CloseHandler(); });
    NegotiateSocks5Method(control);
    const bool v6 = IPVersion() == Ko_IPv6;
    control.WriteBytes(socks::Socks5Request(socks::cmdUdpAssociate, v6 ? "::0" : "0.0.0.0", 0));
    TEndpoint relay = ReadSocks5Reply(control);
    // Datagrams go to the address the control connection reached, whatever the reply named
    // (a proxy often answers with an address of its own side, or with 0.0.0.0), and so in the
    // IP version of that address.
    ASocket.SetPeerEndpoint(control.SocketHandle()->RemoteIP(), relay.Port,
                            control.SocketHandle()->IPVersion());
    ASocket.OpenConnection();
}

void TKoSocksInfo::CloseRelay(TKoSocketHandle*) {
    RejectUDPForSocks4();
    if (version_ == svSocks5) relayControl_->CloseHandler();
}

std::int32_t TKoSocksInfo::RelayReceive(TKoSocketHandle* ASocket, TBytes& ABuffer,
                                        std::int32_t ATimeout, TKoIPVersion AIPVersion,
                                        std::string& VPeerIP, std::int32_t& VPeerPort) {
    RejectUDPForSocks4();
    VPeerIP.clear();
    VPeerPort = 0;
    if (!ASocket->WaitReadable(ATimeout)) return 0;
    // Room for the longest header (a name of 255 bytes) besides what the caller takes.
    TBytes datagram(ABuffer.size() + socks::MaxDatagramHeader);
    std::int32_t length = ASocket->ReceiveDatagramFrom(datagram, VPeerIP, VPeerPort, AIPVersion);
    socks::TDatagram parsed =
        socks::ParseDatagram(datagram.data(), static_cast<std::size_t>(std::max(length, 0)));
    if (!parsed.Whole) return 0;
    VPeerIP = parsed.Sender.Address;
    VPeerPort = parsed.Sender.Port;
    std::size_t count =
        std::min(ABuffer.size(), static_cast<std::size_t>(length) - parsed.DataOffset);
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(parsed.DataOffset), count,
                ABuffer.begin());
    return static_cast<std::int32_t>(count);
}

void TKoSocksInfo::RelaySend(TKoSocketHandle* ASocket, const std::string& AHost, std::int32_t APort,
                             TKoIPVersion, const TBytes& AData) {
    RejectUDPForSocks4();
    TBytes datagram = socks::DatagramHeader(AHost, APort);
    datagram.insert(datagram.end(), AData.begin(), AData.end());
    ASocket->SendBytes(datagram, 0, -1);
}

void TKoSocksInfo::AssignTo(TPersistent* Dest) const {
    TKoCustomTransparentProxy::AssignTo(Dest);
    if (auto* socks = dynamic_cast<TKoSocksInfo*>(Dest)) {
        socks->authentication_ = authentication_;
        socks->version_ = version_;
    }
}

void TKoSocksInfo::RejectUDPForSocks4() const {
    if (IsSocks4())
        EKoSocksUDPNotSupportedBySOCKSVersion::RaiseNew(RSSocksUDPNotSupportedBySOCKSVersion);
}

void TKoSocksInfo::ReportTunnel(const std::string& AWhat, const std::string& AHost,
                                std::int32_t APort) {
    const char* version = version_ == svSocks4 ? "4" : version_ == svSocks4A ? "4A" : "5";
    ReportStatus(hsStatusText, "SOCKS " + std::string(version) + " proxy " + Host() + ":" +
                                   std::to_string(Port()) + " opened a " + AWhat + " tunnel to " +
                                   AHost + ":" + std::to_string(APort));
}

}  // namespace ko
