#include "ko/net/KoTCPClient.h"

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/net/KoIOHandler.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoIntercept.h"
#include "ko/platform/ScopeGuard.h"

namespace ko {

namespace {
// Implicit handlers are made from the default class: make sure it is recorded.
[[maybe_unused]] const bool defaultHandlerRecorded = RegisterStackHandlerAsDefault();
}  // namespace

TKoTCPClientCustom::TKoTCPClientCustom(TComponent* AOwner) : TKoTCPConnection(AOwner) {
    SetUpComponent();
}

// Every other field starts empty, 0, Ko_IPv4 or unassigned.
void TKoTCPClientCustom::SetUpComponent() {
    readTimeout_ = NoReadTimeout;
}

void TKoTCPClientCustom::SetIOHandler(TKoIOHandler* AHandler) {
    TKoTCPConnection::SetIOHandler(AHandler);
    if (IOHandler() == nullptr) return;
    SetPort(port_);
    SetHost(host_);
    IOHandler()->SetConnectTimeout(connectTimeout_);
    IOHandler()->SetReadTimeout(readTimeout_);
    CopyBindingIntoSocketHandler();
}

void TKoTCPClientCustom::CopyBindingIntoSocketHandler() {
    TKoIOHandlerSocket* socket = SocketHandler();
    if (socket == nullptr) return;
    socket->SetBoundIP(boundIP_);
    socket->SetBoundPort(boundPort_);
    socket->SetBoundPortLow(boundPortLow_);
    socket->SetBoundPortHigh(boundPortHigh_);
    socket->SetIPVersion(ipVersion_);
    socket->SetOnBeforeBind(onBeforeBind_);
    socket->SetOnAfterBind(onAfterBind_);
}

void TKoTCPClientCustom::ConnectToServer() {
    if (IsConnected()) EKoAlreadyConnected::RaiseNew(RSAlreadyConnected);
    EKoHostRequired::RaiseIf(host_.empty(), "");
    EKoPortRequired::RaiseIf(port_ == 0, "");
    if (IOHandler() == nullptr) AttachImplicitHandler();
    const TScopeFail closeFailedConnect([this] {
        if (IOHandler() != nullptr) IOHandler()->CloseHandler();
        // The implicit handler goes, so the next connect starts from a fresh one.
        if (OwnsIOHandler()) SetIOHandler(nullptr);
    });
    OpenAndAnnounce();
}

void TKoTCPClientCustom::AttachImplicitHandler() {
    TKoIOHandler* handler = MakeImplicitHandler();
    SetIOHandler(handler);
    handler->SetOnStatus(OnStatus());
    SetOwnsIOHandler(true);
}

void TKoTCPClientCustom::OpenAndAnnounce() {
    TKoIOHandler* handler = IOHandler();
    handler->SetPort(port_);
    handler->SetHost(host_);
    handler->SetConnectTimeout(connectTimeout_);
    handler->SetReadTimeout(ReadTimeout());
    CopyBindingIntoSocketHandler();
    handler->OpenHandler();
    if (handler->Intercept() != nullptr) handler->Intercept()->HandleConnect(this);
    ReportStatus(hsConnected, host_);
    FireConnected();
}

std::string TKoTCPClientCustom::ConnectAndReadAll() {
    ConnectToServer();
    const TScopeExit disconnect([this] { EndConnection(true); });
    RequireHandler();
    return IOHandler()->ReadAll();
}

TKoIOHandler* TKoTCPClientCustom::MakeImplicitHandler() {
    return MakeDefaultHandler(this);
}

void TKoTCPClientCustom::FireConnected() {
    if (onConnected_) onConnected_(this);
}

void TKoTCPClientCustom::SetBoundIP(const std::string& AValue) {
    boundIP_ = AValue;
    if (SocketHandler() != nullptr) SocketHandler()->SetBoundIP(AValue);
}

void TKoTCPClientCustom::SetBoundPort(std::int32_t AValue) {
    boundPort_ = AValue;
    if (SocketHandler() != nullptr) SocketHandler()->SetBoundPort(AValue);
}

void TKoTCPClientCustom::SetConnectTimeout(std::int32_t AValue) {
    connectTimeout_ = AValue;
    if (IOHandler() != nullptr) IOHandler()->SetConnectTimeout(AValue);
}

void TKoTCPClientCustom::SetHost(const std::string& AValue) {
    host_ = AValue;
    if (IOHandler() != nullptr) IOHandler()->SetHost(AValue);
}

void TKoTCPClientCustom::SetPort(std::int32_t AValue) {
    port_ = AValue;
    if (IOHandler() != nullptr) IOHandler()->SetPort(AValue);
}

void TKoTCPClientCustom::SetIPVersion(TKoIPVersion AValue) {
    ipVersion_ = AValue;
    if (SocketHandler() != nullptr) SocketHandler()->SetIPVersion(AValue);
}

std::int32_t TKoTCPClientCustom::ReadTimeout() const {
    return IOHandler() != nullptr ? IOHandler()->ReadTimeout() : readTimeout_;
}

void TKoTCPClientCustom::SetReadTimeout(std::int32_t AValue) {
    readTimeout_ = AValue;
    if (IOHandler() != nullptr) IOHandler()->SetReadTimeout(AValue);
}

void TKoTCPClientCustom::SetOnBeforeBind(TKoConnectionNotifyEvent AHandler) {
    onBeforeBind_ = std::move(AHandler);
    if (SocketHandler() != nullptr) SocketHandler()->SetOnBeforeBind(onBeforeBind_);
}

void TKoTCPClientCustom::SetOnAfterBind(TKoConnectionNotifyEvent AHandler) {
    onAfterBind_ = std::move(AHandler);
    if (SocketHandler() != nullptr) SocketHandler()->SetOnAfterBind(onAfterBind_);
}

}  // namespace ko
