// A connection: the component that owns or borrows one I/O handler and gives it a life cycle
// (attach, connected test, orderly close with status events), plus a command/reply layer for
// protocols whose replies begin with a three-digit code.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ko/net/KoComponent.h"
#include "ko/net/KoReply.h"
#include "ko/platform/OwnedOrBorrowed.h"

namespace ko {

class TKoIOHandler;
class TKoIOHandlerSocket;

/// An event that carries only its sender.
using TKoConnectionNotifyEvent = std::function<void(TComponent* ASender)>;
/// An exception class as a value: its RaiseNew, e.g. &EKoSocksError::RaiseNew.
using TKoExceptionRaiser = void (*)(const std::string& AMsg);

class TKoTCPConnection : public TKoComponent {
public:
    /// Makes the connection with no handler and empty WelcomeReply and LastReply.
    explicit TKoTCPConnection(TComponent* AOwner);
    /// Closes the handler and lets it go (freeing an owned one) while the connection is whole.
    ~TKoTCPConnection() override;

    /// The handler in use, or nullptr.
    TKoIOHandler* IOHandler() const { return ioHandler_.Get(); }
    /// Attaches AHandler (nullptr: none). An owned handler being replaced is freed; a borrowed
    /// one only has its WorkRelay cleared. The new handler's work is relayed to this connection,
    /// and the connection forgets it when it is freed elsewhere.
    virtual void SetIOHandler(TKoIOHandler* AHandler);
    /// IOHandler when it is a socket handler, else nullptr.
    TKoIOHandlerSocket* SocketHandler() const { return socketHandler_; }
    /// Whether the connection made the handler itself and frees it.
    bool OwnsIOHandler() const { return ioHandler_.Owns(); }
    void SetOwnsIOHandler(bool AOwns) { ioHandler_.SetOwns(AOwns); }

    /// The reply the server greeted with (never filled here) and the last one ReadReply read.
    TKoReply* WelcomeReply() const { return welcomeReply_.get(); }
    TKoReply* LastReply() const { return lastReply_.get(); }
    /// The reply class chosen when the connection was made.
    const TKoReplyClass& ReplyType() const { return replyType_; }

    const TKoConnectionNotifyEvent& OnDisconnected() const { return onDisconnected_; }
    void SetOnDisconnected(TKoConnectionNotifyEvent AHandler) {
        onDisconnected_ = std::move(AHandler);
    }

    /// False without a handler, else the handler's IsConnected (which may pull in bytes).
    virtual bool IsConnected();
    /// Closes the connection: tells the peer first (NotifyPeerOfClose) when asked and still
    /// connected; then, when the handler is open, reports hsDisconnecting, closes the handler,
    /// fires OnDisconnected and reports hsDisconnected. The handler is kept for reuse.
    virtual void EndConnection(bool ANotifyPeer);
    void EndConnection() { EndConnection(true); }
    /// Asks the handler whether the peer has gone (raising EKoConnClosedGracefully when asked
    /// to). Without a handler, raises EKoException "Not Connected" when asked to raise.
    virtual void CheckPeerClosed(bool ARaiseIfClosed);
    /// Raises EKoNotConnected "Not connected." when there is no handler.
    void RequireHandler() const;

    /// Reads one reply into LastReply: the first non-empty line (trimmed), then lines until one
    /// that IsLastLine accepts. Raises EKoNotConnected without a handler, EKoReadTimeout when a
    /// line does not come within the handler's ReadTimeout, and what the reads raise.
    virtual void ReadReply();
    /// Answers ACode when AAllowed is empty or holds it; else raises LastReply as an error.
    virtual std::int16_t VerifyReplyCode(std::int16_t ACode,
                                         const std::vector<std::int16_t>& AAllowed);
    /// ReadReply, then VerifyReplyCode with LastReply's numeric code.
    virtual std::int16_t AwaitReplyCode(const std::vector<std::int16_t>& AAllowed);
    /// Answers ACode when AExpected is empty or equals it ignoring case; else raises LastReply.
    virtual std::string VerifyReplyText(const std::string& ACode, const std::string& AExpected);
    /// ReadReply, then VerifyReplyText with LastReply's Code.
    virtual std::string AwaitReplyText(const std::string& AExpected);
    /// Raises LastReply as its own error (EKoReplyRFCError with code and text for RFC replies).
    virtual void RaiseLastReply();
    /// Raises the class of ARaise with LastReply's Text lines, each followed by CR LF.
    virtual void RaiseLastReplyAs(TKoExceptionRaiser ARaise);
    /// Writes ACommand as a line (after PrepareCommand) and awaits a reply whose code is one of
    /// AAllowed (any code for an empty list); answers the code.
    virtual std::int16_t SendCommand(const std::string& ACommand,
                                     const std::vector<std::int16_t>& AAllowed = {});
    /// The form for a braced list of codes, e.g. SendCommand("NOOP", {250}).
    std::int16_t SendCommand(const std::string& ACommand,
                             std::initializer_list<std::int16_t> AAllowed) {
        return SendCommand(ACommand, std::vector<std::int16_t>(AAllowed));
    }
    /// As above, awaiting the reply code AExpected as text; answers the code text.
    virtual std::string SendCommand(const std::string& ACommand, const std::string& AExpected);

protected:
    void SetUpComponent();
    /// Fires OnDisconnected when assigned.
    virtual void FireDisconnected();
    /// The reply class of this connection: TKoReplyRFC. Called once, by the constructor, where
    /// only this class's answer is reachable.
    virtual TKoReplyClass ChooseReplyType();
    /// A hook that may rewrite a command line before it is sent; the base leaves it.
    virtual void PrepareCommand(std::string& ACommand);
    /// A hook run before the handler closes when the peer is to be told; the base does nothing.
    virtual void NotifyPeerOfClose();
    /// Forgets the handler when it is freed elsewhere (nothing is freed then).
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    /// RequireHandler, PrepareCommand, then the handler's WriteLine.
    void WriteCommand(const std::string& ACommand);
    /// The handler's ReadLine, raising EKoReadTimeout when it timed out.
    std::string ReadReplyLine();
    std::string ReadFirstReplyLine();

    std::unique_ptr<TKoReply> welcomeReply_;
    TOwnedOrBorrowed<TKoIOHandler> ioHandler_;
    std::unique_ptr<TKoReply> lastReply_;
    TKoConnectionNotifyEvent onDisconnected_;
    TKoIOHandlerSocket* socketHandler_ = nullptr;
    TKoReplyClass replyType_;
};

}  // namespace ko
