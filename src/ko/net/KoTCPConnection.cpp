#include "ko/net/KoTCPConnection.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobal.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/net/KoIOHandler.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/platform/ScopeGuard.h"

namespace ko {

TKoTCPConnection::TKoTCPConnection(TComponent* AOwner) : TKoComponent(AOwner) {
    SetUpComponent();
}

TKoTCPConnection::~TKoTCPConnection() {
    // The handler is closed and let go here, while the connection is whole: an owned handler
    // relays its work to this connection, and ~TComponent would free it too late for that.
    if (ioHandler_ != nullptr) {
        try {
            ioHandler_->CloseHandler();
        } catch (...) {
            // A destructor must not raise: an intercept failing to hear of the close is dropped.
        }
        TKoTCPConnection::SetIOHandler(nullptr);
    }
}

void TKoTCPConnection::SetUpComponent() {
    replyType_ = ChooseReplyType();
    welcomeReply_ = replyType_.Create(nullptr);
    lastReply_ = replyType_.Create(nullptr);
}

TKoReplyClass TKoTCPConnection::ChooseReplyType() {
    return TKoReplyClass::Of<TKoReplyRFC>();
}

void TKoTCPConnection::SetIOHandler(TKoIOHandler* AHandler) {
    if (AHandler == ioHandler_.Get()) return;
    if (ioHandler_.Owns() && ioHandler_ != nullptr) socketHandler_ = nullptr;
    ioHandler_.FreeIfOwned();
    if (TKoIOHandler* borrowed = ioHandler_.Get(); borrowed != nullptr) {
        borrowed->SetWorkRelay(nullptr);
        RemoveFreeNotification(borrowed);
    }
    if (AHandler != nullptr) AHandler->SetWorkRelay(this);
    socketHandler_ = dynamic_cast<TKoIOHandlerSocket*>(AHandler);
    if (AHandler != nullptr) FreeNotification(AHandler);
    ioHandler_.Borrow(AHandler);
}

void TKoTCPConnection::Notification(TComponent* AComponent, TOperation Operation) {
    TKoComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent != nullptr && AComponent == ioHandler_.Get()) {
        // Freed elsewhere: nothing to free here, and whether it was owned stays on record.
        ioHandler_.Forget();
        socketHandler_ = nullptr;
    }
}

bool TKoTCPConnection::IsConnected() {
    return ioHandler_ != nullptr && ioHandler_->IsConnected();
}

void TKoTCPConnection::EndConnection(bool ANotifyPeer) {
    // The handler is closed, and the close announced, even when telling the peer fails.
    const TScopeExit close([this] {
        if (ioHandler_ == nullptr || !ioHandler_->OpenFlag()) return;
        ReportStatus(hsDisconnecting);
        ioHandler_->CloseHandler();
        FireDisconnected();
        ReportStatus(hsDisconnected);
    });
    if (ANotifyPeer && IsConnected()) NotifyPeerOfClose();
}

void TKoTCPConnection::NotifyPeerOfClose() {}

void TKoTCPConnection::FireDisconnected() {
    if (onDisconnected_) onDisconnected_(this);
}

void TKoTCPConnection::CheckPeerClosed(bool ARaiseIfClosed) {
    if (ioHandler_ != nullptr) {
        ioHandler_->DetectDisconnect(ARaiseIfClosed, TKoIOHandler::UnlessBuffered);
    } else if (ARaiseIfClosed) {
        EKoException::RaiseNew(RSNotConnected);
    }
}

void TKoTCPConnection::RequireHandler() const {
    EKoNotConnected::RaiseIfUnset(ioHandler_.Get(), RSNotConnectedWithoutHandler);
}

void TKoTCPConnection::ReadReply() {
    RequireHandler();
    TStringList lines;
    lines.Add(ReadFirstReplyLine());
    while (!lastReply_->IsLastLine(lines.Strings(lines.Count() - 1))) {
        lines.Add(ReadReplyLine());
    }
    lastReply_->ParseFormattedReply(lines);
}

std::string TKoTCPConnection::ReadFirstReplyLine() {
    // Blank lines before a reply are skipped for as long as the peer sends them; a silent peer
    // ends the wait at the read time-out instead of being asked again and again.
    for (;;) {
        std::string line = TrimText(ReadReplyLine());
        if (!line.empty()) return line;
    }
}

std::string TKoTCPConnection::ReadReplyLine() {
    std::string line = ioHandler_->ReadLine();
    // An empty line from a time-out would end the reply as if the peer had sent it.
    if (ioHandler_->LastLineTimedOut()) EKoReadTimeout::RaiseNew(RSReadTimeout);
    return line;
}

std::int16_t TKoTCPConnection::VerifyReplyCode(std::int16_t ACode,
                                               const std::vector<std::int16_t>& AAllowed) {
    if (!AAllowed.empty() && std::find(AAllowed.begin(), AAllowed.end(), ACode) == AAllowed.end())
        RaiseLastReply();
    return ACode;
}

std::int16_t TKoTCPConnection::AwaitReplyCode(const std::vector<std::int16_t>& AAllowed) {
    ReadReply();
    const std::int32_t code = lastReply_->ParseNumericCode();
    EKoRangeException::RaiseIfOutside(code, std::numeric_limits<std::int16_t>::min(),
                                      std::numeric_limits<std::int16_t>::max(),
                                      FormatText(RSReplyCodeNotValid, lastReply_->Code()));
    return VerifyReplyCode(static_cast<std::int16_t>(code), AAllowed);
}

std::string TKoTCPConnection::VerifyReplyText(const std::string& ACode,
                                              const std::string& AExpected) {
    if (!AExpected.empty() && !TextEquals(AExpected, ACode)) RaiseLastReply();
    return ACode;
}

std::string TKoTCPConnection::AwaitReplyText(const std::string& AExpected) {
    ReadReply();
    return VerifyReplyText(lastReply_->Code(), AExpected);
}

void TKoTCPConnection::RaiseLastReply() {
    lastReply_->RaiseAsError();
}

void TKoTCPConnection::RaiseLastReplyAs(TKoExceptionRaiser ARaise) {
    const std::string text = lastReply_->Text().Text();
    if (ARaise != nullptr) ARaise(text);
    // Reached only with no raiser, or one that returned: the reply still fails.
    EKoReplyError::RaiseNew(text);
}

std::int16_t TKoTCPConnection::SendCommand(const std::string& ACommand,
                                           const std::vector<std::int16_t>& AAllowed) {
    WriteCommand(ACommand);
    return AwaitReplyCode(AAllowed);
}

std::string TKoTCPConnection::SendCommand(const std::string& ACommand,
                                          const std::string& AExpected) {
    WriteCommand(ACommand);
    return AwaitReplyText(AExpected);
}

void TKoTCPConnection::WriteCommand(const std::string& ACommand) {
    RequireHandler();
    std::string line = ACommand;
    PrepareCommand(line);
    ioHandler_->WriteLine(line);
}

void TKoTCPConnection::PrepareCommand(std::string&) {}

}  // namespace ko
