// The TCP I/O handler over the process-wide socket stack: name resolution, the connect (with an
// optional time-out run on a worker thread), receiving with the read time-out, and sending. It
// is the default handler class of the clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ko/net/KoIOHandlerSocket.h"

namespace ko {

class EKoSocketError;

/// A TCP handler. A receive of 0 bytes is the peer's orderly close; socket failures (a reset
/// connection, for one) pass through as EKoSocketError with their error number.
class TKoIOHandlerStack : public TKoIOHandlerSocket {
public:
    explicit TKoIOHandlerStack(TComponent* AOwner);

    /// Waits up to ATimeout (-1: ReadTimeout, where -1 and 0 mean no limit; 0: one receive that
    /// does not wait) and takes up to RecvBufferSize bytes into PendingInput through
    /// ReceiveFromTransport: one receive through the intercept, or without one straight into
    /// PendingInput's free tail, in receives of at most 64 KiB that go on without waiting while
    /// each comes back full. A receive after a wait that brings nothing waits again. Answers
    /// the count, 0 once the connection is gone, -1 on a time-out. Raises EKoException "Not
    /// Connected" without a socket, EKoReadTimeout with ARaiseExceptionOnTimeout,
    /// EKoConnClosedGracefully with ARaiseExceptionIfDisconnected once the peer closed and the
    /// buffer is empty.
    int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                        bool ARaiseExceptionOnTimeout) override;
    /// One look without waiting (pulling in waiting bytes, noticing a close), then the socket
    /// part's answer.
    bool IsConnected() override;
    /// Closes the handler and reports hsDisconnected once the peer's close was seen; raises as
    /// FillInputBuffer describes.
    void DetectDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) override;
    /// When connected, one FillInputBuffer(QuietIfDisconnected, ATimeout, QuietOnTimeout).
    void PollSource(int ATimeout) override;
    /// Sends all of VBytes (after the intercept) through SendToTransport, in as many sends as it
    /// takes, counting wmWrite work. A send of 0 bytes counts as the peer's close.
    void TransmitBytes(TBytes& VBytes) override;
    /// Forgets what the last connection left, then opens as the socket part does.
    void OpenHandler() override;
    /// True at once when TransportHoldsInput, else whether the socket becomes readable within
    /// ATimeout (-2: no limit); raises EKoConnClosedGracefully without a socket.
    bool WaitForData(int ATimeout) override;
    /// Chooses the target (the active proxy's, else Host:Port, as OnResolveTarget leaves it),
    /// makes the socket for it as the socket part does, resolves and connects
    /// (ConnectWithTimeout when ConnectTimeout is not 0) and lets an active proxy open the
    /// tunnel.
    void EstablishConnection() override;
    /// The target of the last connect, as EstablishConnection chose it (an IPv4 name whose
    /// IPv6 address was taken after all shows Ko_IPv6).
    const TKoConnectTarget& ConnectTarget() const { return target_; }

    /// Connects on a worker thread, looking every ConnectPollStep ms. ATimeout -1 or -2: no
    /// limit. Raises EKoConnectTimeout "Connect timed out." when the time is up (the socket is
    /// released and the worker has ended), EKoSocketError with the worker's error number, or
    /// EKoConnectException with its message when it had no error number.
    void ConnectWithTimeout(std::int32_t ATimeout);

protected:
    void SetUpComponent() {}
    /// The version of the chosen target while a connect runs; before the first, the active
    /// proxy's IP version when the connection goes to it first, else IPVersion.
    TKoIPVersion SocketIPVersion() const override;
    /// A wait that timed out: raises EKoReadTimeout with ARaiseExceptionOnTimeout, else -1.
    static int TimedOut(bool ARaiseExceptionOnTimeout);
    /// The wait of a fill: -1 means ReadTimeout, where -1 and 0 mean no limit (WaitInfinite).
    int FillTimeout(int ATimeout) const;
    /// What every fill does first: notices the peer's close, then answers whether there is a
    /// socket to read from; without one it raises EKoException "Not Connected" when
    /// ARaiseExceptionIfDisconnected.
    bool ReadyToFill(bool ARaiseExceptionIfDisconnected);

    // The transport's two steps, which the fill and send loops above run on. The TCP handler
    // receives and sends on the socket; a TLS handler decrypts and encrypts. A step may raise
    // the transport's failure; neither calls the loops back.

    /// One receive into ALength bytes (above 0) at ABuffer: the count, 0 once the input has
    /// ended (the peer's close), -1 when nothing could be had without waiting (AWithoutWaiting,
    /// or a transport that found too little after the wait to hand anything on).
    virtual std::int32_t ReceiveFromTransport(std::uint8_t* ABuffer, std::size_t ALength,
                                              bool AWithoutWaiting);
    /// One send of up to ALength bytes (above 0) of AData: the count sent, 0 when the peer is
    /// gone.
    virtual std::int32_t SendToTransport(const std::uint8_t* AData, std::size_t ALength);
    /// Whether the transport already holds bytes a receive can take that the socket's
    /// readiness does not show (a TLS session reads ahead of the socket), so a wait must not
    /// go to the socket. The socket holds nothing of its own: false.
    virtual bool TransportHoldsInput() const { return false; }

private:
    /// The receive of a fill once the wait is over: ReceiveChunk while the handler is open;
    /// without its buffers 0, or EKoException "Not Connected" with ARaiseExceptionIfDisconnected.
    std::int32_t ReceiveIfOpen(bool ARaiseExceptionIfDisconnected, bool AWithoutWaiting);
    /// One fill of PendingInput: one receive through the intercept, or ReceiveIntoInput without
    /// one; the count kept, 0 for a close, -1 when nothing could be had. A failure the last
    /// fill kept is raised first.
    std::int32_t ReceiveChunk(bool AWithoutWaiting);
    /// Up to ASize bytes straight into PendingInput's free tail, in pieces: the count kept, 0
    /// for a close, -1 when nothing could be had.
    std::int32_t ReceiveIntoInput(std::size_t ASize, bool AWithoutWaiting);
    /// One receive that does not wait, behind a full piece: the count, 0 for a close, -1 when
    /// nothing is waiting or it failed (the failure is kept for the next receive).
    std::int32_t ReceiveWaitingPiece(std::uint8_t* ABuffer, std::size_t ALength);
    /// The first receive of a fill, as ReceiveFromTransport answers; a look runs idle work as a
    /// wait would.
    std::int32_t ReceiveOnce(std::uint8_t* ABuffer, std::size_t ALength, bool AWithoutWaiting);
    /// The active proxy's target, or Host:Port, for IPVersion, then as OnResolveTarget
    /// changes it; an address literal it gives decides the version.
    TKoConnectTarget ChooseTarget(const TKoCustomTransparentProxy* AProxy);
    std::string ResolveTarget(const std::string& AHost, TKoIPVersion AIPVersion);
    /// Resolves AHost for AIPVersion and connects the socket made for it.
    void ConnectTo(const std::string& AHost, std::int32_t APort, TKoIPVersion AIPVersion);
    /// Whether AFailure of a connect to AHost over IPv4 is one the IPv6 address may not share.
    bool MayTryIPv6(const EKoSocketError& AFailure, const std::string& AHost) const;
    /// A new socket for IPv6 and a connect to AHost's IPv6 address; when the name has none, or
    /// that connect fails too, AFirstFailure is raised.
    void ConnectOverIPv6(const std::string& AHost, std::int32_t APort,
                         std::exception_ptr AFirstFailure);

    TKoConnectTarget target_;  // chosen by the last EstablishConnection
    bool targetChosen_ = false;
    TBytes receiveBuffer_;                // reused by every receive that an intercept sees
    std::exception_ptr deferredFailure_;  // met by a fill behind bytes it took; raised next
};

/// Records TKoIOHandlerStack as the default handler class, once per process; later calls do
/// nothing. Runs at start-up from every unit that needs the default (a static library would
/// otherwise drop a registration that no code refers to).
bool RegisterStackHandlerAsDefault();

}  // namespace ko
