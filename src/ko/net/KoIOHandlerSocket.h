// The I/O handler bound to one TCP socket: it makes and binds the socket when it opens, derives
// the destination text, holds an optional transparent proxy and applies the no-delay option.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/OwnedOrBorrowed.h"
#include "ko/sockets/KoSocketHandle.h"

namespace ko {

class TKoCustomTransparentProxy;

/// A plain notification with the handler as sender.
using TKoSocketNotifyEvent = std::function<void(TComponent* ASender)>;

/// Where one connect goes: a host (a name, or an address literal) and port, the IP version a
/// name is looked up for, and whether its IPv6 address may follow a failed IPv4 one.
struct TKoConnectTarget {
    std::string Host;
    std::int32_t Port = 0;
    TKoIPVersion IPVersion = Ko_IPv4;
    bool FallbackToIPv6 = false;
    /// The target is the transparent proxy the connection goes through first, not Host:Port.
    bool IsProxy = false;
};

/// Asked by TKoIOHandlerStack before each connection's socket is made, with the target the
/// handler would connect to. It may change Host (to another name, or to an address literal,
/// whose own version then makes the socket), Port, IPVersion and FallbackToIPv6; it raises to
/// refuse the connect.
using TKoResolveTargetEvent = std::function<void(TComponent* ASender, TKoConnectTarget& VTarget)>;

/// The socket part of a TCP handler; TKoIOHandlerStack adds the transport. The socket handle is
/// made by the first OpenHandler and reused by later ones.
class TKoIOHandlerSocket : public TKoIOHandler {
public:
    explicit TKoIOHandlerSocket(TComponent* AOwner);
    /// Frees a proxy the handler made or copied itself, and the socket handle.
    ~TKoIOHandlerSocket() override;

    // --- Operations of the base, completed for a socket. ---

    /// Host, plus ":" and the port when Port > 0 and differs from DefaultPort.
    std::string Destination() const override;
    /// Splits at the last ":" into Host and Port (the port text trimmed, at most 255 characters,
    /// DefaultPort when it is no number); a text without ":" changes nothing. A bracketed IPv6
    /// literal ("[::1]:8080") loses its brackets and needs its ":port" to change anything.
    void SetDestination(const std::string& AValue) override;
    /// True while the socket is open and the base agrees, and also while unread bytes remain
    /// after the peer closed.
    bool IsConnected() override;
    /// Releases the socket, then closes as the base does; buffered input stays readable.
    void CloseHandler() override;
    /// Fresh buffers; the socket handle is made or reset, given the port range, and, when Host
    /// and Port are set, EstablishConnection runs. Without a target it opens unconnected.
    void OpenHandler() override;
    std::int64_t WriteFileContents(const std::string& AFile,
                                   bool AEnableTransferFile = false) override;

    // --- Operations this class adds, in slot order. ---

    /// Makes the socket for IPVersion, binds it locally (BoundIP, BoundPort or the range) and
    /// applies UseNagle, firing OnBeforeBind, OnSocketCreated and OnAfterBind on the way.
    /// Subclasses continue with resolving and connecting.
    virtual void EstablishConnection();
    virtual void FireBeforeBind();
    virtual void FireAfterBind();
    virtual void FireSocketCreated();
    /// The held proxy; a handler without one makes (and keeps) an inactive TKoSocksInfo.
    virtual TKoCustomTransparentProxy* TransparentProxy();
    /// nullptr drops the proxy. A proxy with an owner is referenced and watched; one without an
    /// owner is copied into a proxy of its class that the handler owns (the caller keeps it).
    virtual void SetTransparentProxy(TKoCustomTransparentProxy* AProxy);

    // --- Helpers and fields. ---

    /// Whether the handle exists and holds a live socket.
    bool HasOpenSocket() const;
    /// Sets TCP_NODELAY on the open socket: off when AUseNagle, on when not. Without an open
    /// socket nothing happens (the next bind applies UseNagle).
    void ApplyNagle(bool AUseNagle);

    /// The socket handle; nullptr until the first OpenHandler. Owned by the handler.
    TKoSocketHandle* SocketHandle() const { return socketHandle_.get(); }
    const std::string& BoundIP() const { return boundIP_; }
    void SetBoundIP(const std::string& AValue) { boundIP_ = AValue; }
    std::int32_t BoundPort() const { return boundPort_; }
    void SetBoundPort(std::int32_t AValue) { boundPort_ = AValue; }
    std::int32_t BoundPortHigh() const { return boundPortHigh_; }
    void SetBoundPortHigh(std::int32_t AValue) { boundPortHigh_ = AValue; }
    std::int32_t BoundPortLow() const { return boundPortLow_; }
    void SetBoundPortLow(std::int32_t AValue) { boundPortLow_ = AValue; }
    /// The port left out of Destination.
    std::int32_t DefaultPort() const { return defaultPort_; }
    void SetDefaultPort(std::int32_t AValue) { defaultPort_ = AValue; }
    bool UseNagle() const { return useNagle_; }
    /// A changed value is applied to an open socket at once.
    void SetUseNagle(bool AValue);
    TKoIPVersion IPVersion() const { return ipVersion_; }
    void SetIPVersion(TKoIPVersion AValue) { ipVersion_ = AValue; }
    /// Whether a host name whose IPv4 address refuses or cannot be reached is tried at its IPv6
    /// address before the connect fails, as curl does (off by default: IPVersion is then the
    /// only version tried). Never for an address, nor through a proxy; after such a connect,
    /// IPVersion is Ko_IPv6.
    bool FallbackToIPv6() const { return fallbackToIPv6_; }
    void SetFallbackToIPv6(bool AValue) { fallbackToIPv6_ = AValue; }
    /// The proxy field as it stands, without making one (nullptr when none is held).
    TKoCustomTransparentProxy* HeldProxy() const { return proxy_.Get(); }
    /// While set, a connect goes straight to Host:Port past the proxy held: the control
    /// connection of a SOCKS bind is one to the proxy server itself.
    bool ProxyBypassed() const { return proxyBypassed_; }
    void SetProxyBypassed(bool AValue) { proxyBypassed_ = AValue; }
    /// The held proxy when it is active and not bypassed (the one a connect goes through), else
    /// nullptr.
    TKoCustomTransparentProxy* ProxyToGoThrough() const;

    const TKoSocketNotifyEvent& OnBeforeBind() const { return onBeforeBind_; }
    void SetOnBeforeBind(TKoSocketNotifyEvent AHandler) { onBeforeBind_ = std::move(AHandler); }
    const TKoSocketNotifyEvent& OnAfterBind() const { return onAfterBind_; }
    void SetOnAfterBind(TKoSocketNotifyEvent AHandler) { onAfterBind_ = std::move(AHandler); }
    /// Unset: every connect goes to the target as it stands (the proxy's or Host:Port).
    const TKoResolveTargetEvent& OnResolveTarget() const { return onResolveTarget_; }
    void SetOnResolveTarget(TKoResolveTargetEvent AHandler) {
        onResolveTarget_ = std::move(AHandler);
    }
    /// Fired for every socket made, before it is bound: the socket's IP version is known there
    /// (SocketHandle()->IPVersion()), so the bound address may be chosen for it.
    const TKoSocketNotifyEvent& OnSocketCreated() const { return onSocketCreated_; }
    void SetOnSocketCreated(TKoSocketNotifyEvent AHandler) {
        onSocketCreated_ = std::move(AHandler);
    }

protected:
    void SetUpComponent();
    /// The IP version of the socket EstablishConnection makes: IPVersion here; a handler that
    /// connects through a proxy first makes it for the proxy's.
    virtual TKoIPVersion SocketIPVersion() const { return ipVersion_; }
    /// Forgets a referenced proxy when it is freed, then the base's notification.
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void DropProxy();
    void ReferenceProxy(TKoCustomTransparentProxy* AProxy);
    void CopyProxy(TKoCustomTransparentProxy* AProxy);

    std::unique_ptr<TKoSocketHandle> socketHandle_;
    std::string boundIP_;
    std::int32_t boundPort_ = 0;
    std::int32_t boundPortHigh_ = 0;
    std::int32_t boundPortLow_ = 0;
    std::int32_t defaultPort_ = 0;
    TKoSocketNotifyEvent onBeforeBind_;
    TKoSocketNotifyEvent onAfterBind_;
    TKoSocketNotifyEvent onSocketCreated_;
    TKoResolveTargetEvent onResolveTarget_;
    TOwnedOrBorrowed<TKoCustomTransparentProxy> proxy_;  // the proxy in use
    bool useNagle_;                                      // set by SetUpComponent
    bool fallbackToIPv6_ = false;
    bool proxyBypassed_ = false;
    TKoIPVersion ipVersion_;  // set by SetUpComponent
};

}  // namespace ko
