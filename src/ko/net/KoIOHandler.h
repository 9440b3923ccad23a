// The abstract transport of a connection: an input buffer cut into lines, counts, numbers and
// stream contents; text, number, stream and file writers with optional write buffering; the
// intercept chain on every byte; and the process-wide default handler class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ko/core/KoGlobal.h"
#include "ko/net/KoBuffer.h"
#include "ko/net/KoComponent.h"
#include "ko/platform/Persistent.h"
#include "ko/platform/Streams.h"
#include "ko/platform/StringList.h"

namespace ko {

class TKoConnectionIntercept;

/// What ReadLine does with a line longer than its maximum length.
enum TKoMaxLineAction { maException, maSplit };

/// Where CaptureLines puts the lines: a line list, or a stream (each line then ends in CR LF).
using TKoCaptureTarget = std::variant<TStringList*, TStream*>;

/// A time-out argument of the read operations that uses the handler's ReadTimeout.
inline constexpr int UseReadTimeout = -1;
/// A time-out argument that looks once, without waiting.
inline constexpr int LookOnce = 0;
/// The ReadTimeout that waits without limit (as does 0).
inline constexpr int NoReadTimeout = -1;

/// Time-out arguments of the read operations: UseReadTimeout (-1), -2 (WaitInfinite) waits
/// without limit, LookOnce (0), a positive value is milliseconds. A ReadTimeout of -1 or 0 waits
/// without limit. One thread uses a handler at a time.
class TKoIOHandler : public TKoComponent {
public:
    // Names for the flags of FillInputBuffer and DetectDisconnect at their call sites.
    static constexpr bool RaiseIfDisconnected = true;
    static constexpr bool QuietIfDisconnected = false;
    static constexpr bool RaiseOnTimeout = true;
    static constexpr bool QuietOnTimeout = false;
    /// DetectDisconnect raises even while unread bytes are buffered.
    static constexpr bool EvenIfBuffered = true;
    static constexpr bool UnlessBuffered = false;

    explicit TKoIOHandler(TComponent* AOwner);
    /// Closes the handler (the intercept hears of it) and frees the buffers.
    ~TKoIOHandler() override;

    // --- Virtual operations, in slot order. ---

    /// The target as host, colon and port; the base answers the stored text.
    virtual std::string Destination() const;
    /// Reads lines with ReadLine until one equals ADelimiter (not stored), into a line list or a
    /// stream (each line followed by CR LF). With AUsesDotTransparency a line beginning ".."
    /// loses its first ".". VLineCount answers the lines stored. Raises EKoObjectTypeNotSupported
    /// for a null target and EKoMaxCaptureLineExceeded when CaptureLineLimit is passed.
    virtual void CaptureLines(TKoCaptureTarget ADestination, int& VLineCount,
                              const std::string& ADelimiter, bool AUsesDotTransparency);
    virtual void SetDestination(const std::string& AValue);
    virtual void SetHost(const std::string& AValue);
    virtual void SetPort(int AValue);
    /// Attaches AValue (not owned; nullptr detaches); it is forgotten when freed.
    virtual void SetIntercept(TKoConnectionIntercept* AValue);
    /// Waits up to ATimeout for the transport, takes at most RecvBufferSize bytes, passes them
    /// through the Intercept's HandleReceive and appends them to PendingInput; answers their
    /// count, 0 when the transport is gone, -1 on a time-out (or raises EKoReadTimeout when
    /// ARaiseExceptionOnTimeout). A receive of 0 bytes sets PeerClosed.
    virtual int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                                bool ARaiseExceptionOnTimeout) = 0;
    /// Hook for handlers made by accepting a connection; the base does nothing.
    virtual void CompleteAccept();
    /// Whether the connection is open or still has unread bytes after a close was noticed.
    virtual bool IsConnected();
    /// Notices that the transport is gone (closing the handler, reporting hsDisconnected) and,
    /// with ARaiseExceptionIfDisconnected, raises EKoConnClosedGracefully when PendingInput is
    /// empty or AIgnoreBuffer is true.
    virtual void DetectDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) = 0;
    /// When connected, one FillInputBuffer(QuietIfDisconnected, ATimeout, QuietOnTimeout).
    virtual void PollSource(int ATimeout) = 0;
    /// Tells the Intercept (HandleDisconnect) and clears OpenFlag. Buffered input stays readable.
    virtual void CloseHandler();
    /// Raises when the connection ended in a way that may have cut what was read short; runs
    /// after a read until the close. A TCP close is always the end, so this does nothing.
    virtual void CheckOrderlyEnd() {}
    /// Records that the peer closed the connection.
    virtual void MarkPeerClosed();
    /// Sends ABytes, or with write buffering on appends them to the write buffer (sending
    /// FlushThreshold bytes once that many are buffered). An empty array does nothing.
    virtual void WriteBytes(const TBytes& ABytes);
    /// The base part of a send: DetectDisconnect(RaiseIfDisconnected, EvenIfBuffered), then the
    /// Intercept's HandleSend, which may replace VBytes. Concrete handlers continue with the actual
    /// send.
    virtual void TransmitBytes(TBytes& VBytes);
    /// Fresh input buffers (bytes of an earlier connection are dropped); PeerClosed cleared,
    /// OpenFlag set.
    virtual void OpenHandler();
    /// Whether the transport becomes readable within ATimeout; the base answers false.
    virtual bool WaitForData(int ATimeout);
    /// WriteBytes of the text's 8-bit bytes; nothing for empty text.
    virtual void WriteText(const std::string& AText);
    /// WriteText of AText followed by CR LF.
    virtual void WriteLine(const std::string& AText = {});
    /// Writes every line with WriteLine (preceded, with AWriteLinesCount, by the count as a
    /// 32-bit network-order number) in one buffered write; what was buffered before a failure
    /// is still sent.
    virtual void WriteLines(const TStringList& ALines, bool AWriteLinesCount = false);
    /// Writes AByteCount bytes from the position (negative: to the end; 0: the whole stream,
    /// rewinding it first), preceded with AWriteByteCount by the size in network order (64-bit
    /// with WideStreamSizes, else 32-bit). Raises EKoIoHandlerRequiresLargeStream for 2 GiB or
    /// more without WideStreamSizes, EKoNoDataToRead when the stream ends early.
    virtual void WriteStream(TStream* AStream, std::int64_t AByteCount = 0,
                             bool AWriteByteCount = false);
    /// Writes the whole file and answers its size; raises EKoFileNotFound "File \"%s\" not found"
    /// when it does not exist. AEnableTransferFile has no effect.
    virtual std::int64_t WriteFileContents(const std::string& AFile,
                                           bool AEnableTransferFile = false);
    /// Reads until the connection is gone and answers everything received; never raises.
    virtual std::string ReadAll();
    /// Reads a line typed interactively, one character at a time, up to LF: backspace deletes,
    /// a tab becomes spaces up to the next multiple of ATabWidth (kept as a tab for 0 or less),
    /// CR and escape are ignored; with AEcho the characters (or AMask for each) are echoed.
    /// AMaxLength -1 means MaxLineLength.
    virtual std::string InputLine(const std::string& AMask, bool AEcho, int ATabWidth,
                                  int AMaxLength = -1);
    /// For ACount > 0 waits (FillInputBuffer with ReadTimeout) until ACount bytes are buffered
    /// and takes them into VBytes (behind its content with AAppend, else from index 0); -1
    /// takes whatever one receive brings. Raises EKoReadTimeout, EKoConnClosedGracefully.
    virtual void ReadIntoBytes(TBytes& VBytes, int ACount, bool AAppend = true);
    /// Reads up to ATerminator (empty: LF), which is consumed but not returned; for the LF
    /// terminator a CR before it is dropped too. A negative AMaxLineLength means MaxLineLength. A
    /// time-out answers empty text with LastLineTimedOut set. A longer line raises
    /// EKoReadLnMaxLineLengthExceeded consuming nothing (maException) or is answered in parts
    /// with LastLineSplit set (maSplit). A close raises EKoConnClosedGracefully.
    virtual std::string ReadLine(const std::string& ATerminator = "\n",
                                 int ATimeout = UseReadTimeout, int AMaxLineLength = -1);
    /// ReadLine, trimmed of surrounding blanks, until a line is not empty or ATries lines were
    /// read (at least one is).
    virtual std::string ReadNonEmptyLine(int ATries);
    /// Reads AByteCount bytes into AStream at its position (-1 with AReadUntilDisconnect false:
    /// the count comes first from the peer as a network-order number). With
    /// AReadUntilDisconnect, reads until the peer closes and ends normally. The stream is cut
    /// at its final position. A counted read cut short by the peer raises
    /// EKoConnClosedGracefully after storing what arrived.
    virtual void ReadToStream(TStream* AStream, std::int64_t AByteCount = -1,
                              bool AReadUntilDisconnect = false);
    /// Drops the buffered bytes and ends write buffering.
    virtual void CancelWriteBuffering();
    /// Drops the buffered bytes; buffering stays on.
    virtual void DiscardWriteBuffer();
    /// Sends the buffered bytes and ends write buffering (ended on failure too).
    virtual void EndWriteBuffering();
    /// Sends AByteCount buffered bytes from the front (-1: all of them).
    virtual void FlushWriteBuffer(int AByteCount = -1);
    /// Turns write buffering on (a buffer already on is emptied, its bytes dropped unsent). With
    /// AThreshold > 0, that many bytes are sent whenever at least that many are buffered.
    virtual void BeginWriteBuffering(int AThreshold = -1);

    // --- Helpers built on the operations above. ---

    /// The base ReadLine into ALine, reusing its storage; answers false (ALine empty,
    /// LastLineTimedOut set) on a time-out, true with the line otherwise. ReadLine's algorithm,
    /// errors and flags.
    bool ReadLineInto(std::string& ALine, const std::string& ATerminator = "\n",
                      int ATimeout = UseReadTimeout, int AMaxLength = -1);
    /// One byte, read with ReadIntoBytes.
    char ReadOneChar();
    /// A 4- or 8-byte number; with AConvert taken from network to host order.
    std::int32_t ReadInt32Value(bool AConvert = true);
    std::int64_t ReadInt64Value(bool AConvert = true);
    void WriteOneChar(char AValue);
    /// A 4- or 8-byte number; with AConvert sent in network order.
    void WriteInt32Value(std::int32_t AValue, bool AConvert = true);
    void WriteInt64Value(std::int64_t AValue, bool AConvert = true);
    /// Takes every buffered input byte as 8-bit text (empty without an input buffer).
    std::string TakeInputText();
    /// Whether there is no input buffer or it is empty.
    bool HasNoInput() const;
    /// Raises EKoConnClosedGracefully "Connection Closed Gracefully.".
    [[noreturn]] void RaisePeerClosed() const;
    /// Whether write buffering is on.
    bool WriteBufferingActive() const { return outgoingBuffer_ != nullptr; }

    // --- Fields. ---

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    TKoConnectionIntercept* Intercept() const { return intercept_; }
    bool WideStreamSizes() const { return wideStreamSizes_; }
    void SetWideStreamSizes(bool AValue) { wideStreamSizes_ = AValue; }
    bool PeerClosed() const { return peerClosed_; }
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int AValue) { connectTimeout_ = AValue; }
    int CaptureLineLimit() const { return captureLineLimit_; }
    void SetCaptureLineLimit(int AValue) { captureLineLimit_ = AValue; }
    TKoMaxLineAction MaxLineAction() const { return maxLineAction_; }
    void SetMaxLineAction(TKoMaxLineAction AValue) { maxLineAction_ = AValue; }
    int MaxLineLength() const { return maxLineLength_; }
    void SetMaxLineLength(int AValue) { maxLineLength_ = AValue; }
    bool OpenFlag() const { return openFlag_; }
    bool LastLineSplit() const { return lastLineSplit_; }
    bool LastLineTimedOut() const { return lastLineTimedOut_; }
    int ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(int AValue) { readTimeout_ = AValue; }
    int RecvBufferSize() const { return recvBufferSize_; }
    void SetRecvBufferSize(int AValue) { recvBufferSize_ = AValue; }
    int SendBufferSize() const { return sendBufferSize_; }
    void SetSendBufferSize(int AValue) { sendBufferSize_ = AValue; }
    int FlushThreshold() const { return flushThreshold_; }
    /// Received bytes not yet consumed; nullptr until OpenHandler.
    TKoBuffer* PendingInput() const { return pendingInput_.get(); }
    /// The staging buffer made by OpenHandler; nullptr before.
    TKoBuffer* ReceiveStage() const { return receiveStage_.get(); }
    /// The write buffer; nullptr while write buffering is off.
    TKoBuffer* OutgoingBuffer() const { return outgoingBuffer_.get(); }

protected:
    void SetUpComponent();
    /// Forgets the Intercept when it is freed; a derived class that overrides this must call it.
    void Notification(TComponent* AComponent, TOperation Operation) override;
    /// The consumer callback of PendingInput: every consumed byte counts as wmRead work.
    void InputConsumed(TKoBuffer& ABuffer, std::int64_t ACount);
    /// Sets the stream's size to its position + ACount where it can be sized, keeping the
    /// position.
    static void PresizeStream(TStream* AStream, std::int64_t ACount);

private:
    /// PendingInput; raises EKoException "Not Connected" before the first OpenHandler.
    TKoBuffer& InputBuffer() const;
    /// Removes ACount bytes from PendingInput, counted as its callback counts them.
    void ConsumeInput(std::int32_t ACount);
    /// The position of ATerminator among the unread bytes from AStart, or -1 (PendingInput
    /// must exist).
    std::int32_t FindInInput(std::string_view ATerminator, std::int32_t AStart = 0) const;
    /// ReadLineInto once the buffered bytes hold no whole line: waits for more until a line,
    /// an overlong line or the time-out. The first AScanned unread bytes were searched already.
    bool WaitForLine(std::string& ALine, std::string_view ATerminator, int ATimeout, int AMaxLength,
                     std::int32_t AScanned);
    bool TakeLine(std::string& ALine, std::int32_t AFound, std::string_view ATerminator);
    bool TakeOverlongLine(std::string& ALine, int AMaxLineLength);
    void ReadStreamChunks(TStream* AStream, std::int64_t& VRemaining, bool AReadUntilDisconnect);
    std::int64_t MoveInputToStream(TStream* AStream, std::int64_t AMaxCount);
    void WriteStreamChunks(TStream* AStream, std::int64_t AByteCount);
    void AddTypedChar(std::string& VLine, char AChar, const std::string& AMask, bool AEcho,
                      int ATabWidth);

    // A field without an initialiser takes its published default in SetUpComponent.
    bool wideStreamSizes_;
    bool peerClosed_ = false;
    int connectTimeout_ = 0;
    std::string destination_;
    std::string host_;
    std::unique_ptr<TKoBuffer> pendingInput_;
    TKoConnectionIntercept* intercept_ = nullptr;
    int captureLineLimit_;
    TKoMaxLineAction maxLineAction_;
    int maxLineLength_;
    bool openFlag_ = false;
    int port_ = 0;
    bool lastLineSplit_ = false;
    bool lastLineTimedOut_ = false;
    int readTimeout_;
    std::unique_ptr<TKoBuffer> receiveStage_;
    int recvBufferSize_;
    int sendBufferSize_;
    std::unique_ptr<TKoBuffer> outgoingBuffer_;
    int flushThreshold_ = 0;
};

/// A class reference to a handler class, creating handlers with an owner.
using TKoIOHandlerClass = TClassRef<TKoIOHandler, TComponent*>;

/// Records the class the clients make their own handlers of, and registers it.
void SetDefaultHandlerClass(const TKoIOHandlerClass& AClass);
/// The recorded default class; empty until one is set.
TKoIOHandlerClass DefaultHandlerClass();
/// Adds a class to the process-wide list of handler classes, once.
void RegisterHandlerClass(const TKoIOHandlerClass& AClass);
/// Whether the class is in the list.
bool IsHandlerClassRegistered(const TKoIOHandlerClass& AClass);
/// A new handler of the default class owned by AOwner (which must not be null). Raises
/// EKoException when no default class is set.
TKoIOHandler* MakeDefaultHandler(TComponent* AOwner);
/// A new handler of the default class without owner. Raises EKoException when no default class
/// is set.
std::unique_ptr<TKoIOHandler> MakeDefaultHandler();

}  // namespace ko
