/*
 * Holds the settings of a SOCKS proxy and lets the version alone decide whether a tunnel or relay
 * call returns quietly or raises. Connecting, binding and listening test IsActive. The datagram
 * calls first turn away versions 4 and 4A through RejectUDPForSocks4. Calls that would need the
 * negotiation end in RaiseNotBuilt, which puts the operation and the version text into one
 * message.
 */
#include "net/KoSocks.h"

#include "core/KoException.h"
#include "core/KoResourceStrings.h"
#include "core/KoSys.h"
#include "net/KoIOHandlerStack.h"

namespace ko {

namespace {

const char* VersionText(TSocksVersion AVersion) {
    switch (AVersion) {
        case svSocks4:
            return "4";
        case svSocks4A:
            return "4A";
        case svSocks5:
            return "5";
        case svNoSocks:
            break;
    }
    return "";
}

}  // namespace

TKoSocksInfo::TKoSocksInfo(TComponent* AOwner) : TKoCustomTransparentProxy(AOwner) {
    SetUpComponent();
}

// Defined here because the header only forward-declares TKoIOHandlerStack, and the unique_ptr
// needs the complete type to delete it.
TKoSocksInfo::~TKoSocksInfo() = default;

void TKoSocksInfo::SetUpComponent() {
    authentication_ = saNoAuthentication;
    version_ = svNoSocks;
    SetPort(1080);
    SetIPVersion(Ko_IPv4);
    // CloseRelay uses this handler without a null check, so it must exist from construction on.
    relayControl_ = std::make_unique<TKoIOHandlerStack>(nullptr);
}

// The new proxy has the default settings, not this one's; AssignTo carries those over.
std::unique_ptr<TKoCustomTransparentProxy> TKoSocksInfo::NewInstance() const {
    return std::make_unique<TKoSocksInfo>(nullptr);
}

bool TKoSocksInfo::IsActive() const {
    return version_ == svSocks4 || version_ == svSocks4A || version_ == svSocks5;
}

void TKoSocksInfo::TunnelConnect(TKoIOHandlerSocket*, const std::string&, TKoIPVersion,
                                 std::int32_t) {
    if (IsActive()) RaiseNotBuilt("connecting");
}

void TKoSocksInfo::TunnelBind(TKoIOHandlerSocket*, const std::string&, std::int32_t, TKoIPVersion) {
    if (IsActive()) RaiseNotBuilt("binding");
}

bool TKoSocksInfo::TunnelListen(TKoIOHandlerSocket*, std::int32_t) {
    if (IsActive()) RaiseNotBuilt("listening");
    return false;
}

void TKoSocksInfo::OpenRelay(TKoSocketHandle*, const std::string&, std::int32_t, TKoIPVersion) {
    RejectUDPForSocks4();
    if (version_ == svSocks5) RaiseNotBuilt("UDP relaying");
}

void TKoSocksInfo::CloseRelay(TKoSocketHandle*) {
    RejectUDPForSocks4();
    if (version_ == svSocks5) relayControl_->CloseHandler();
}

std::int32_t TKoSocksInfo::RelayReceive(TKoSocketHandle*, TBytes&, std::int32_t, TKoIPVersion,
                                        std::string&, std::int32_t&) {
    RejectUDPForSocks4();
    // Reached with svNoSocks too, unlike in OpenRelay. RaiseNotBuilt is noreturn, so no result
    // follows.
    RaiseNotBuilt("UDP relaying");
}

void TKoSocksInfo::RelaySend(TKoSocketHandle*, const std::string&, std::int32_t, TKoIPVersion,
                             const TBytes&) {
    RejectUDPForSocks4();
    RaiseNotBuilt("UDP relaying");
}

void TKoSocksInfo::AssignTo(TPersistent* Dest) const {
    TKoCustomTransparentProxy::AssignTo(Dest);
    // The relay connection is not copied: the target keeps its own.
    if (auto* socks = dynamic_cast<TKoSocksInfo*>(Dest)) {
        socks->authentication_ = authentication_;
        socks->version_ = version_;
    }
}

void TKoSocksInfo::RaiseNotBuilt(const char* AOperation) const {
    // svNoSocks reaches this only for the datagram header, which SOCKS 5 defines.
    const char* version = version_ == svNoSocks ? "5" : VersionText(version_);
    // With svSocks4A, TunnelBind arrives here with "binding", and the message is filled with
    // "binding" and "4A".
    EKoSocksUnknownError::RaiseNew(FormatText(RSSocksNegotiationNotBuilt, AOperation, version));
}

void TKoSocksInfo::RejectUDPForSocks4() const {
    if (IsSocks4())
        EKoSocksUDPNotSupportedBySOCKSVersion::RaiseNew(RSSocksUDPNotSupportedBySOCKSVersion);
}

}  // namespace ko
