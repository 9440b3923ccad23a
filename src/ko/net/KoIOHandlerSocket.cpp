#include "ko/net/KoIOHandlerSocket.h"

#include <typeinfo>

#include "ko/core/KoSys.h"
#include "ko/net/KoCustomTransparentProxy.h"
#include "ko/net/KoSocks.h"
#include "ko/sockets/KoHostAndPort.h"
#include "ko/sockets/KoStack.h"

namespace ko {

namespace {

constexpr std::int32_t StreamSocket = 1;
constexpr std::size_t MaxPortTextLength = 255;

}  // namespace

TKoIOHandlerSocket::TKoIOHandlerSocket(TComponent* AOwner) : TKoIOHandler(AOwner) {
    SetUpComponent();
}

TKoIOHandlerSocket::~TKoIOHandlerSocket() {
    proxy_.FreeIfOwned();
    socketHandle_.reset();
}

void TKoIOHandlerSocket::SetUpComponent() {
    useNagle_ = true;
    ipVersion_ = Ko_IPv4;
}

std::string TKoIOHandlerSocket::Destination() const {
    if (Port() > 0 && Port() != defaultPort_) return Host() + ":" + IntToText(Port());
    return Host();
}

void TKoIOHandlerSocket::SetDestination(const std::string& AValue) {
    TKoHostAndPort parts = SplitHostAndPort(AValue);
    if (!parts.Bracketed) {
        // Without brackets the port has always followed the last ":" ("a:b:c:99"); an IPv6
        // literal with a port is written in brackets.
        const std::size_t colon = AValue.rfind(':');
        if (colon == std::string::npos) return;
        parts.Host = AValue.substr(0, colon);
        parts.Port = AValue.substr(colon + 1);
    } else if (!parts.HasPort) {
        return;
    }
    SetHost(parts.Host);
    SetPort(ParseIntDef(TrimText(parts.Port.substr(0, MaxPortTextLength)), defaultPort_));
}

bool TKoIOHandlerSocket::IsConnected() {
    return (HasOpenSocket() && TKoIOHandler::IsConnected()) || !HasNoInput();
}

void TKoIOHandlerSocket::CloseHandler() {
    if (socketHandle_) socketHandle_->ReleaseSocket();
    TKoIOHandler::CloseHandler();
}

void TKoIOHandlerSocket::OpenHandler() {
    TKoIOHandler::OpenHandler();
    if (socketHandle_) {
        // Resetting forgets the socket without closing it; a live one would leak.
        socketHandle_->ReleaseSocket();
        socketHandle_->ResetEndpoints(true);
    } else {
        socketHandle_ = std::make_unique<TKoSocketHandle>();
    }
    socketHandle_->SetClientPortMin(boundPortLow_);
    socketHandle_->SetClientPortMax(boundPortHigh_);
    if (!Host().empty() && Port() > 0) EstablishConnection();
}

std::int64_t TKoIOHandlerSocket::WriteFileContents(const std::string& AFile,
                                                   bool AEnableTransferFile) {
    return TKoIOHandler::WriteFileContents(AFile, AEnableTransferFile);
}

void TKoIOHandlerSocket::EstablishConnection() {
    if (!socketHandle_) socketHandle_ = std::make_unique<TKoSocketHandle>();  // called unopened
    FireBeforeBind();
    socketHandle_->SetIPVersion(SocketIPVersion());
    socketHandle_->AllocateHandle(StreamSocket, 0);
    FireSocketCreated();
    if (!boundIP_.empty()) socketHandle_->SetIP(boundIP_);
    socketHandle_->SetPort(boundPort_);
    socketHandle_->SetClientPortMin(boundPortLow_);
    socketHandle_->SetClientPortMax(boundPortHigh_);
    socketHandle_->BindLocal();
    ApplyNagle(useNagle_);
    FireAfterBind();
}

void TKoIOHandlerSocket::FireBeforeBind() {
    if (onBeforeBind_) onBeforeBind_(this);
}

void TKoIOHandlerSocket::FireAfterBind() {
    if (onAfterBind_) onAfterBind_(this);
}

void TKoIOHandlerSocket::FireSocketCreated() {
    if (onSocketCreated_) onSocketCreated_(this);
}

bool TKoIOHandlerSocket::HasOpenSocket() const {
    return socketHandle_ && socketHandle_->HasSocket();
}

void TKoIOHandlerSocket::ApplyNagle(bool AUseNagle) {
    if (!HasOpenSocket()) return;
    // The TCP level and its no-delay option have these numbers on every system.
    constexpr int TcpLevel = 6;
    constexpr int NoDelayOption = 1;
    ActiveStack()->WriteIntOption(socketHandle_->OsSocket(), TcpLevel, NoDelayOption,
                                  AUseNagle ? 0 : 1);
}

void TKoIOHandlerSocket::SetUseNagle(bool AValue) {
    if (AValue == useNagle_) return;
    useNagle_ = AValue;
    ApplyNagle(AValue);
}

TKoCustomTransparentProxy* TKoIOHandlerSocket::TransparentProxy() {
    if (proxy_ == nullptr) proxy_.Own(new TKoSocksInfo(nullptr));
    return proxy_.Get();
}

TKoCustomTransparentProxy* TKoIOHandlerSocket::ProxyToGoThrough() const {
    TKoCustomTransparentProxy* proxy = HeldProxy();  // read directly: never makes a proxy
    return proxy && proxy->IsActive() && !ProxyBypassed() ? proxy : nullptr;
}

void TKoIOHandlerSocket::SetTransparentProxy(TKoCustomTransparentProxy* AProxy) {
    if (!AProxy) {
        DropProxy();
    } else if (AProxy->Owner()) {
        ReferenceProxy(AProxy);
    } else {
        CopyProxy(AProxy);
    }
}

void TKoIOHandlerSocket::DropProxy() {
    proxy_.Borrow(nullptr);
}

void TKoIOHandlerSocket::ReferenceProxy(TKoCustomTransparentProxy* AProxy) {
    proxy_.Borrow(AProxy);
    FreeNotification(AProxy);
}

void TKoIOHandlerSocket::CopyProxy(TKoCustomTransparentProxy* AProxy) {
    if (proxy_.Get() == AProxy) return;
    const TKoCustomTransparentProxy& value = *AProxy;
    const TKoCustomTransparentProxy* held = proxy_.Get();
    if (!proxy_.Owns() || typeid(*held) != typeid(value)) {
        DropProxy();
        proxy_.Own(AProxy->NewInstance().release());
    }
    proxy_->Assign(AProxy);
}

void TKoIOHandlerSocket::Notification(TComponent* AComponent, TOperation Operation) {
    if (Operation == opRemove && AComponent == proxy_.Get() && !proxy_.Owns()) proxy_.Forget();
    TKoIOHandler::Notification(AComponent, Operation);
}

}  // namespace ko
