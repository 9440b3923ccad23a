#include "ko/net/KoCustomTransparentProxy.h"

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"

namespace ko {

TKoCustomTransparentProxy::TKoCustomTransparentProxy(TComponent* AOwner) : TKoComponent(AOwner) {
    SetUpComponent();
}

TKoCustomTransparentProxy::~TKoCustomTransparentProxy() = default;

void TKoCustomTransparentProxy::SetActive(bool) {}

void TKoCustomTransparentProxy::OpenRelay(TKoSocketHandle*, const std::string&, std::int32_t,
                                          TKoIPVersion) {
    EKoTransparentProxyUDPNotSupported::RaiseNew(RSTransparentProxyUDPNotSupported);
}

void TKoCustomTransparentProxy::CloseRelay(TKoSocketHandle*) {
    EKoTransparentProxyUDPNotSupported::RaiseNew(RSTransparentProxyUDPNotSupported);
}

std::int32_t TKoCustomTransparentProxy::RelayReceive(TKoSocketHandle*, TBytes&, std::int32_t,
                                                     TKoIPVersion, std::string&, std::int32_t&) {
    EKoTransparentProxyUDPNotSupported::RaiseNew(RSTransparentProxyUDPNotSupported);
}

void TKoCustomTransparentProxy::RelaySend(TKoSocketHandle*, const std::string&, std::int32_t,
                                          TKoIPVersion, const TBytes&) {
    EKoTransparentProxyUDPNotSupported::RaiseNew(RSTransparentProxyUDPNotSupported);
}

void TKoCustomTransparentProxy::TunnelBind(TKoIOHandlerSocket*, const std::string&, std::int32_t,
                                           TKoIPVersion) {
    EKoTransparentProxyCantBind::RaiseNew(RSTransparentProxyCannotBind);
}

bool TKoCustomTransparentProxy::TunnelListen(TKoIOHandlerSocket*, std::int32_t) {
    EKoTransparentProxyCantBind::RaiseNew(RSTransparentProxyCannotBind);
}

void TKoCustomTransparentProxy::ConnectThrough(TKoIOHandlerSocket* AHandler,
                                               const std::string& AHost, TKoIPVersion AIPVersion,
                                               std::int32_t APort) {
    if (chainedProxy_ && chainedProxy_->IsActive()) {
        // The hop to the next proxy is always addressed over IPv4, as the chain's settings say
        // nothing about how this proxy reaches the next one.
        TunnelConnect(AHandler, chainedProxy_->Host(), Ko_IPv4, chainedProxy_->Port());
        chainedProxy_->ConnectThrough(AHandler, AHost, AIPVersion, APort);
    } else {
        TunnelConnect(AHandler, AHost, AIPVersion, APort);
    }
}

void TKoCustomTransparentProxy::SetChainedProxy(TKoCustomTransparentProxy* AProxy) {
    for (const TKoCustomTransparentProxy* link = AProxy; link; link = link->chainedProxy_) {
        if (link == this)
            EKoTransparentProxyCircularLink::RaiseNew(
                FormatText(RSTransparentProxyCircularLink, ClassName()));
    }
    chainedProxy_ = AProxy;
    FreeNotification(AProxy);
}

void TKoCustomTransparentProxy::AssignTo(TPersistent* Dest) const {
    auto* proxy = dynamic_cast<TKoCustomTransparentProxy*>(Dest);
    if (!proxy) return TKoComponent::AssignTo(Dest);
    proxy->host_ = host_;
    proxy->password_ = password_;
    proxy->port_ = port_;
    proxy->ipVersion_ = ipVersion_;
    proxy->username_ = username_;
}

void TKoCustomTransparentProxy::Notification(TComponent* AComponent, TOperation Operation) {
    TKoComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == chainedProxy_) chainedProxy_ = nullptr;
}

}  // namespace ko
