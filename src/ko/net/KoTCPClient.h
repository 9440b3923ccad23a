// The TCP client: a connection with a target host and port, local binding settings and
// time-outs that it copies into its I/O handler, and the connect sequence.
#pragma once

#include <cstdint>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/net/KoTCPConnection.h"

namespace ko {

/// The client side of a connection. Without an attached handler, the first connect makes one of
/// the default handler class (TKoIOHandlerStack), owned by the client; a handler attached by the
/// user is borrowed. Every setting is copied into the handler when one is attached and again at
/// each connect.
class TKoTCPClientCustom : public TKoTCPConnection {
public:
    explicit TKoTCPClientCustom(TComponent* AOwner);

    /// Attaches AHandler as the connection does, then copies Port, Host, ConnectTimeout and
    /// ReadTimeout into it, and the binding settings and IPVersion into a socket handler.
    void SetIOHandler(TKoIOHandler* AHandler) override;

    /// Connects to Host:Port: makes an implicit handler when none is attached, copies the
    /// settings into it, opens it (resolve, bind, connect, and whatever the handler adds), runs
    /// the intercept's HandleConnect, reports hsConnected and fires OnConnected. Raises
    /// EKoAlreadyConnected "Already connected.", EKoHostRequired and EKoPortRequired (empty
    /// messages), and, after closing the handler and freeing an implicit one, the handler's
    /// failure unchanged.
    virtual void ConnectToServer();
    /// ConnectToServer, then everything the server sends until it closes; the connection is
    /// ended afterwards in every case.
    virtual std::string ConnectAndReadAll();

    /// The local address to bind (empty: any) and port (0: the system's choice).
    const std::string& BoundIP() const { return boundIP_; }
    void SetBoundIP(const std::string& AValue);
    std::int32_t BoundPort() const { return boundPort_; }
    void SetBoundPort(std::int32_t AValue);
    /// A local port range to bind in; 0 and 0 for none.
    std::int32_t BoundPortHigh() const { return boundPortHigh_; }
    void SetBoundPortHigh(std::int32_t AValue) { boundPortHigh_ = AValue; }
    std::int32_t BoundPortLow() const { return boundPortLow_; }
    void SetBoundPortLow(std::int32_t AValue) { boundPortLow_ = AValue; }
    /// Milliseconds the connect may take; 0 connects on the calling thread without a limit.
    std::int32_t ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(std::int32_t AValue);
    /// The server's host name or address, and its port.
    const std::string& Host() const { return host_; }
    virtual void SetHost(const std::string& AValue);
    std::int32_t Port() const { return port_; }
    virtual void SetPort(std::int32_t AValue);
    TKoIPVersion IPVersion() const { return ipVersion_; }
    virtual void SetIPVersion(TKoIPVersion AValue);
    /// Milliseconds per read wait (-1 or 0: no limit): the handler's value when there is one.
    std::int32_t ReadTimeout() const;
    void SetReadTimeout(std::int32_t AValue);

    const TKoConnectionNotifyEvent& OnConnected() const { return onConnected_; }
    void SetOnConnected(TKoConnectionNotifyEvent AHandler) { onConnected_ = std::move(AHandler); }
    /// Passed to a socket handler, which fires them around the local bind.
    const TKoConnectionNotifyEvent& OnBeforeBind() const { return onBeforeBind_; }
    void SetOnBeforeBind(TKoConnectionNotifyEvent AHandler);
    const TKoConnectionNotifyEvent& OnAfterBind() const { return onAfterBind_; }
    void SetOnAfterBind(TKoConnectionNotifyEvent AHandler);

protected:
    void SetUpComponent();
    /// Fires OnConnected when assigned.
    virtual void FireConnected();
    /// A new handler of the default handler class, owned by this client.
    virtual TKoIOHandler* MakeImplicitHandler();

private:
    void AttachImplicitHandler();
    void CopyBindingIntoSocketHandler();
    void OpenAndAnnounce();

    std::string boundIP_;
    std::int32_t boundPort_ = 0;
    std::int32_t boundPortHigh_ = 0;
    std::int32_t boundPortLow_ = 0;
    std::int32_t connectTimeout_ = 0;
    std::string host_;
    TKoIPVersion ipVersion_ = Ko_IPv4;
    TKoConnectionNotifyEvent onConnected_;
    std::int32_t port_ = 0;
    std::int32_t readTimeout_;  // SetUpComponent sets the published default
    TKoConnectionNotifyEvent onBeforeBind_;
    TKoConnectionNotifyEvent onAfterBind_;
};

/// The TCP client with its settings published; it adds nothing else.
class TKoTCPClient : public TKoTCPClientCustom {
public:
    explicit TKoTCPClient(TComponent* AOwner) : TKoTCPClientCustom(AOwner) {}
};

}  // namespace ko
