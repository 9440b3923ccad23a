#include "ko/net/KoIntercept.h"

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"

namespace ko {

TKoConnectionIntercept::TKoConnectionIntercept(TComponent* AOwner) : TKoBaseComponent(AOwner) {
    SetUpComponent();
}

void TKoConnectionIntercept::HandleConnect(TComponent* AConnection) {
    attachedConnection_ = AConnection;
    // Watched so that a connection freed without a disconnect leaves no dangling pointer.
    FreeNotification(AConnection);
    if (onConnect_) onConnect_(this);
    if (intercept_) intercept_->HandleConnect(AConnection);
}

void TKoConnectionIntercept::HandleDisconnect() {
    if (intercept_) intercept_->HandleDisconnect();
    if (onDisconnect_) onDisconnect_(this);
    attachedConnection_ = nullptr;
}

void TKoConnectionIntercept::HandleReceive(TBytes& VBuffer) {
    if (intercept_) intercept_->HandleReceive(VBuffer);
    if (onReceive_) onReceive_(this, VBuffer);
}

void TKoConnectionIntercept::HandleSend(TBytes& VBuffer) {
    if (onSend_) onSend_(this, VBuffer);
    if (intercept_) intercept_->HandleSend(VBuffer);
}

void TKoConnectionIntercept::SetIntercept(TKoConnectionIntercept* AValue) {
    for (const TKoConnectionIntercept* link = AValue; link; link = link->intercept_) {
        if (link == this)
            EKoInterceptCircularLink::RaiseNew(FormatText(RSInterceptCircularLink, ClassName()));
    }
    intercept_ = AValue;
    FreeNotification(AValue);
}

void TKoConnectionIntercept::Notification(TComponent* AComponent, TOperation Operation) {
    TKoBaseComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == intercept_) intercept_ = nullptr;
    if (AComponent == attachedConnection_) attachedConnection_ = nullptr;
}

}  // namespace ko
