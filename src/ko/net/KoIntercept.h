// Connection intercepts: a chain of filters that sees, and may rewrite, every byte a connection
// sends and receives, and hears of the connection's start and end.
#pragma once

#include <functional>

#include "ko/core/KoBaseComponent.h"
#include "ko/core/KoGlobal.h"

namespace ko {

class TKoConnectionIntercept;

using TKoInterceptNotifyEvent = std::function<void(TKoConnectionIntercept* ASender)>;
/// ABuffer holds the bytes passing through; the handler may change or replace them.
using TKoInterceptStreamEvent =
    std::function<void(TKoConnectionIntercept* ASender, TBytes& ABuffer)>;

/// One link of an intercept chain. Sent bytes pass the chain from the first link to the last,
/// received bytes from the last to the first, so transforming links undo on receipt what they
/// did on sending. Neither the next link nor the attached connection is owned.
class TKoConnectionIntercept : public TKoBaseComponent {
public:
    explicit TKoConnectionIntercept(TComponent* AOwner);

    /// Remembers AConnection, fires OnConnect, then passes the call down the chain.
    virtual void HandleConnect(TComponent* AConnection);
    /// Passes the call down the chain first, then fires OnDisconnect and forgets the connection.
    virtual void HandleDisconnect();
    /// Received bytes: the next link's HandleReceive first, then OnReceive.
    virtual void HandleReceive(TBytes& VBuffer);
    /// Bytes about to be sent: OnSend first, then the next link's HandleSend.
    virtual void HandleSend(TBytes& VBuffer);

    /// The component served while connected; nullptr otherwise.
    TComponent* AttachedConnection() const { return attachedConnection_; }

    /// The next link of the chain, or nullptr. Cleared when that link is freed.
    TKoConnectionIntercept* Intercept() const { return intercept_; }
    /// Links AValue (nullptr unlinks). Raises EKoInterceptCircularLink "<class name>: Circular
    /// links are not allowed", leaving the chain as it was, when AValue's chain leads back here.
    void SetIntercept(TKoConnectionIntercept* AValue);

    const TKoInterceptNotifyEvent& OnConnect() const { return onConnect_; }
    void SetOnConnect(TKoInterceptNotifyEvent AHandler) { onConnect_ = std::move(AHandler); }
    const TKoInterceptNotifyEvent& OnDisconnect() const { return onDisconnect_; }
    void SetOnDisconnect(TKoInterceptNotifyEvent AHandler) { onDisconnect_ = std::move(AHandler); }
    const TKoInterceptStreamEvent& OnReceive() const { return onReceive_; }
    void SetOnReceive(TKoInterceptStreamEvent AHandler) { onReceive_ = std::move(AHandler); }
    const TKoInterceptStreamEvent& OnSend() const { return onSend_; }
    void SetOnSend(TKoInterceptStreamEvent AHandler) { onSend_ = std::move(AHandler); }

protected:
    void SetUpComponent() {}
    /// Forgets the next link, or the attached connection, when it is freed.
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TComponent* attachedConnection_ = nullptr;
    TKoConnectionIntercept* intercept_ = nullptr;
    TKoInterceptNotifyEvent onConnect_;
    TKoInterceptNotifyEvent onDisconnect_;
    TKoInterceptStreamEvent onReceive_;
    TKoInterceptStreamEvent onSend_;
};

}  // namespace ko
