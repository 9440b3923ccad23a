// The buffered I/O handler: reading and writing over the abstract transport, write buffering,
// and the default handler class registry.
#include "ko/net/KoIOHandler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/net/KoIntercept.h"
#include "ko/platform/ByteOrder.h"
#include "ko/platform/ConfiguredClass.h"
#include "ko/platform/ScopeGuard.h"

namespace ko {

namespace {

constexpr char LF[] = "\n";
constexpr char CRLF[] = "\r\n";

void CheckStream(const TStream* AStream) {
    if (!AStream) EKoObjectTypeNotSupported::RaiseNew(RSObjectTypeNotSupported);
}


/// Receives once when nothing is buffered. A graceful close is answered, not raised, so the
/// caller can store what arrived before it and then decide whether the close ends its read.
std::exception_ptr ReceiveIfEmpty(TKoIOHandler& AHandler) {
    try {
        if (AHandler.HasNoInput()) {
            AHandler.FillInputBuffer(TKoIOHandler::QuietIfDisconnected, UseReadTimeout,
                                     TKoIOHandler::RaiseOnTimeout);
            AHandler.DetectDisconnect(TKoIOHandler::RaiseIfDisconnected,
                                      TKoIOHandler::EvenIfBuffered);
        }
        return nullptr;
    } catch (const EKoConnClosedGracefully&) {
        return std::current_exception();
    }
}

}  // namespace

// --- Life cycle ----------------------------------------------------------------------------

TKoIOHandler::TKoIOHandler(TComponent* AOwner) : TKoComponent(AOwner) {
    SetUpComponent();
}

TKoIOHandler::~TKoIOHandler() {
    try {
        TKoIOHandler::CloseHandler();
    } catch (...) {
        // A destructor must not raise: an intercept failing to hear of the close is dropped.
    }
    receiveStage_.reset();
    pendingInput_.reset();
    outgoingBuffer_.reset();
}

void TKoIOHandler::SetUpComponent() {
    recvBufferSize_ = 32768;
    sendBufferSize_ = 32768;
    maxLineLength_ = 16384;
    maxLineAction_ = maException;
    captureLineLimit_ = -1;
    wideStreamSizes_ = false;
    readTimeout_ = NoReadTimeout;
}

void TKoIOHandler::Notification(TComponent* AComponent, TOperation Operation) {
    TKoComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == intercept_) intercept_ = nullptr;
}

void TKoIOHandler::OpenHandler() {
    openFlag_ = false;
    peerClosed_ = false;
    receiveStage_.reset();
    receiveStage_ = std::make_unique<TKoBuffer>();
    pendingInput_.reset();
    pendingInput_ = std::make_unique<TKoBuffer>(
        [this](TKoBuffer& ABuffer, std::int64_t ACount) { InputConsumed(ABuffer, ACount); });
    openFlag_ = true;
}

void TKoIOHandler::CloseHandler() {
    if (intercept_) intercept_->HandleDisconnect();
    openFlag_ = false;
}

bool TKoIOHandler::IsConnected() {
    DetectDisconnect(QuietIfDisconnected, UnlessBuffered);
    if ((peerClosed_ || !pendingInput_) && HasNoInput()) return false;
    return openFlag_;
}

void TKoIOHandler::MarkPeerClosed() {
    peerClosed_ = true;
}

void TKoIOHandler::CompleteAccept() {}

bool TKoIOHandler::WaitForData(int) {
    return false;
}

// --- Plain fields --------------------------------------------------------------------------

std::string TKoIOHandler::Destination() const {
    return destination_;
}

void TKoIOHandler::SetDestination(const std::string& AValue) {
    destination_ = AValue;
}

void TKoIOHandler::SetHost(const std::string& AValue) {
    host_ = AValue;
}

void TKoIOHandler::SetPort(int AValue) {
    port_ = AValue;
}

void TKoIOHandler::SetIntercept(TKoConnectionIntercept* AValue) {
    intercept_ = AValue;
    FreeNotification(AValue);
}

// --- Input buffer helpers ------------------------------------------------------------------

void TKoIOHandler::InputConsumed(TKoBuffer&, std::int64_t ACount) {
    AddWork(wmRead, ACount);
}

void TKoIOHandler::ConsumeInput(std::int32_t ACount) {
    // Counted with a direct call: the callback PendingInput was made with would make the same
    // call through a std::function on every line.
    pendingInput_->ConsumeUnreported(ACount);
    InputConsumed(*pendingInput_, ACount);
}

std::string TKoIOHandler::TakeInputText() {
    return pendingInput_ ? pendingInput_->ExtractText(-1) : std::string();
}

bool TKoIOHandler::HasNoInput() const {
    return !pendingInput_ || pendingInput_->ByteCount() == 0;
}

void TKoIOHandler::RaisePeerClosed() const {
    EKoConnClosedGracefully::RaiseNew(RSConnectionClosedGracefully);
}

TKoBuffer& TKoIOHandler::InputBuffer() const {
    // Reads before the first OpenHandler have nothing to wait on.
    if (!pendingInput_) EKoException::RaiseNew(RSNotConnected);
    return *pendingInput_;
}

void TKoIOHandler::PresizeStream(TStream* AStream, std::int64_t ACount) {
    const std::int64_t position = AStream->Position();
    try {
        AStream->SetSize(position + ACount);
    } catch (const EStreamError&) {
        // Sizing ahead only saves growing the stream; a stream that cannot be sized (a device
        // such as /dev/null, a stream class without SetSize) still takes the bytes.
    }
    AStream->SetPosition(position);
}

// --- Reading -------------------------------------------------------------------------------

void TKoIOHandler::ReadIntoBytes(TBytes& VBytes, int ACount, bool AAppend) {
    if (ACount > 0) {
        while (InputBuffer().ByteCount() < ACount) {
            FillInputBuffer(QuietIfDisconnected, UseReadTimeout, RaiseOnTimeout);
            DetectDisconnect(RaiseIfDisconnected, EvenIfBuffered);
        }
        InputBuffer().ExtractBytes(VBytes, ACount, AAppend);
    } else if (ACount == -1) {
        // The handler's ReadTimeout, whose 0 means no limit for a default wait.
        FillInputBuffer(QuietIfDisconnected, UseReadTimeout, QuietOnTimeout);
        DetectDisconnect(RaiseIfDisconnected, EvenIfBuffered);
        InputBuffer().ExtractBytes(VBytes, -1, AAppend);
    }
}

char TKoIOHandler::ReadOneChar() {
    TBytes bytes;
    ReadIntoBytes(bytes, 1, false);
    return static_cast<char>(bytes[0]);
}

std::int32_t TKoIOHandler::ReadInt32Value(bool AConvert) {
    TBytes bytes;
    ReadIntoBytes(bytes, 4, false);
    auto value = static_cast<std::uint32_t>(LongIntAt(bytes, 0));
    if (AConvert) value = NetworkOrder32(value);
    return static_cast<std::int32_t>(value);
}

std::int64_t TKoIOHandler::ReadInt64Value(bool AConvert) {
    TBytes bytes;
    ReadIntoBytes(bytes, 8, false);
    auto value = static_cast<std::uint64_t>(Int64At(bytes, 0));
    if (AConvert) value = NetworkOrder64(value);
    return static_cast<std::int64_t>(value);
}

std::string TKoIOHandler::ReadLine(const std::string& ATerminator, int ATimeout,
                                   int AMaxLineLength) {
    std::string line;
    ReadLineInto(line, ATerminator, ATimeout, AMaxLineLength);
    return line;
}

bool TKoIOHandler::ReadLineInto(std::string& ALine, const std::string& ATerminator, int ATimeout,
                                int AMaxLength) {
    const int maxLength = AMaxLength < 0 ? maxLineLength_ : AMaxLength;
    const std::string_view terminator = ATerminator.empty() ? std::string_view(LF) : ATerminator;
    lastLineSplit_ = false;
    lastLineTimedOut_ = false;
    // Most lines are already buffered whole: one search of the unread bytes and no waiting.
    std::int32_t scanned = 0;
    if (pendingInput_ && pendingInput_->ByteCount() > 0) {
        const std::int32_t found = FindInInput(terminator);
        if (found >= 0 && (maxLength <= 0 || found <= maxLength))
            return TakeLine(ALine, found, terminator);
        // A line beyond the maximum is left to the full loop, which splits or refuses it.
        scanned = found >= 0 ? 0 : pendingInput_->ByteCount();
    }
    return WaitForLine(ALine, terminator, ATimeout, maxLength, scanned);
}

std::int32_t TKoIOHandler::FindInInput(std::string_view ATerminator, std::int32_t AStart) const {
    const TKoBuffer& input = *pendingInput_;
    if (ATerminator.size() != 1 || AStart != 0) return input.FindText(ATerminator, AStart);
    const auto* const bytes = input.UnreadBytes();
    const void* hit =
        std::memchr(bytes, ATerminator[0], static_cast<std::size_t>(input.ByteCount()));
    return hit ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - bytes) : -1;
}

bool TKoIOHandler::WaitForLine(std::string& ALine, std::string_view ATerminator, int ATimeout,
                               int AMaxLength, std::int32_t AScanned) {
    const auto overlap = static_cast<std::int32_t>(ATerminator.size()) - 1;
    TKoBuffer& input = InputBuffer();
    // Only a time-out of 0 or more is measured from the start: the default waits skip the clock.
    const std::uint32_t start = ATimeout >= 0 ? MillisecondTicks() : 0;
    std::int32_t found = -1;
    std::int32_t scanned = AScanned;
    for (;;) {
        const std::int32_t buffered = input.ByteCount();
        if (buffered > 0) {
            // Only bytes that arrived since the last search are new; the last few before them
            // may still begin a terminator.
            found =
                buffered > scanned ? FindInInput(ATerminator, std::max(0, scanned - overlap)) : -1;
            scanned = buffered;
        }
        if (AMaxLength > 0 && found > AMaxLength) return TakeOverlongLine(ALine, AMaxLength);
        if (found >= 0) return TakeLine(ALine, found, ATerminator);
        if (AMaxLength > 0 && scanned > AMaxLength) return TakeOverlongLine(ALine, AMaxLength);
        DetectDisconnect(RaiseIfDisconnected, EvenIfBuffered);
        lastLineTimedOut_ = FillInputBuffer(RaiseIfDisconnected, ATimeout, QuietOnTimeout) == -1;
        if (!lastLineTimedOut_ && ATimeout >= 0 &&
            TickSpan(start, MillisecondTicks()) >= static_cast<std::uint32_t>(ATimeout))
            lastLineTimedOut_ = true;
        if (lastLineTimedOut_) {
            ALine.clear();
            return false;
        }
    }
}

bool TKoIOHandler::TakeLine(std::string& ALine, std::int32_t AFound, std::string_view ATerminator) {
    TKoBuffer& input = *pendingInput_;
    const char* const line = reinterpret_cast<const char*>(input.UnreadBytes());
    std::int32_t length = AFound;
    if (ATerminator == LF && AFound > 0 && line[AFound - 1] == '\r') --length;
    // A plain copy into the string's storage, kept from the last line.
    ALine.assign(line, static_cast<std::size_t>(length));
    ConsumeInput(AFound + static_cast<std::int32_t>(ATerminator.size()));
    return true;
}

bool TKoIOHandler::TakeOverlongLine(std::string& ALine, int AMaxLineLength) {
    if (maxLineAction_ == maException)
        EKoReadLnMaxLineLengthExceeded::RaiseNew(RSReadLnMaxLineLengthExceeded);
    lastLineSplit_ = true;
    TKoBuffer& input = *pendingInput_;
    ALine.assign(reinterpret_cast<const char*>(input.UnreadBytes()),
                 static_cast<std::size_t>(AMaxLineLength));
    ConsumeInput(AMaxLineLength);
    return true;
}

std::string TKoIOHandler::ReadNonEmptyLine(int ATries) {
    std::string line;
    int tries = 0;
    do {
        line = TrimText(ReadLine());
        ++tries;
    } while (line.empty() && tries < ATries);
    return line;
}

void TKoIOHandler::ReadToStream(TStream* AStream, std::int64_t AByteCount,
                                bool AReadUntilDisconnect) {
    CheckStream(AStream);
    std::int64_t count = AByteCount;
    if (count == -1 && !AReadUntilDisconnect) {
        count = wideStreamSizes_ ? ReadInt64Value(true) : ReadInt32Value(true);
        if (count < 0) EKoRangeException::RaiseNew(FormatText(RSNegativeStreamSize, count));
    }
    std::int64_t remaining =
        AReadUntilDisconnect ? std::numeric_limits<std::int64_t>::max() : count;
    const TKoWorkScope work(*this, wmRead, AReadUntilDisconnect ? 0 : count);
    // Left by a failure too, so a presized stream never keeps bytes that did not arrive.
    const TScopeExit cutAtPosition([AStream] {
        if (AStream->Size() > AStream->Position()) AStream->SetSize(AStream->Position());
    });
    if (count >= 0) PresizeStream(AStream, count);
    remaining -= MoveInputToStream(AStream, remaining);
    ReadStreamChunks(AStream, remaining, AReadUntilDisconnect);
}

void TKoIOHandler::ReadStreamChunks(TStream* AStream, std::int64_t& VRemaining,
                                    bool AReadUntilDisconnect) {
    // Each pass waits for input as ReadIntoBytes does, then moves whatever arrived straight
    // from the input buffer to the stream: no chunk array, and a receive adopted by an empty
    // input buffer is written from where it landed. The connection is looked at only once the
    // buffer is empty: a look pulls in what is waiting, and looking while bytes are buffered let
    // the buffer grow by a receive per pass when a read takes less than one receive brings
    // (chunk after chunk of a chunked body), and with it the copying.
    while (VRemaining > 0 && (!HasNoInput() || IsConnected())) {
        std::exception_ptr closed;
        {
            // What arrived before any other failure is stored too.
            const TScopeFail storeArrived(
                [&] { VRemaining -= MoveInputToStream(AStream, VRemaining); });
            closed = ReceiveIfEmpty(*this);
        }
        VRemaining -= MoveInputToStream(AStream, VRemaining);
        if (closed) {
            // The close is the expected end of a read until the close.
            if (AReadUntilDisconnect) return;
            std::rethrow_exception(closed);
        }
    }
    // A counted read the connection ended early must not look complete, nor a read until the
    // close whose connection was cut rather than closed.
    if (!AReadUntilDisconnect && VRemaining > 0) RaisePeerClosed();
    if (AReadUntilDisconnect) CheckOrderlyEnd();
}

std::int64_t TKoIOHandler::MoveInputToStream(TStream* AStream, std::int64_t AMaxCount) {
    if (HasNoInput() || AMaxCount <= 0) return 0;
    const std::int64_t count = std::min<std::int64_t>(AMaxCount, pendingInput_->ByteCount());
    pendingInput_->MoveBytesToStream(AStream, count);
    return count;
}

std::string TKoIOHandler::ReadAll() {
    // Waits of this many ms that time out answer -1; 0 means the connection is gone.
    constexpr int pollInterval = 250;
    const TKoWorkScope work(*this, wmRead, 0);
    try {
        if (IsConnected())
            while (FillInputBuffer(QuietIfDisconnected, pollInterval, QuietOnTimeout) != 0) {
            }
    } catch (...) {
        // Whatever ended the connection, the caller gets what arrived before it.
    }
    return HasNoInput() ? std::string() : TakeInputText();
}

void TKoIOHandler::CaptureLines(TKoCaptureTarget ADestination, int& VLineCount,
                                const std::string& ADelimiter, bool AUsesDotTransparency) {
    VLineCount = 0;
    TStringList* const list = std::holds_alternative<TStringList*>(ADestination)
                                  ? std::get<TStringList*>(ADestination)
                                  : nullptr;
    TStream* const stream =
        std::holds_alternative<TStream*>(ADestination) ? std::get<TStream*>(ADestination) : nullptr;
    if (!list && !stream) EKoObjectTypeNotSupported::RaiseNew(RSObjectTypeNotSupported);
    const TKoWorkScope work(*this, wmRead, 0);
    for (;;) {
        std::string line = ReadLine();
        // An empty line from a time-out is not the peer's line: without this the capture would
        // store empty lines for as long as the peer stays silent.
        if (lastLineTimedOut_) EKoReadTimeout::RaiseNew(RSReadTimeout);
        if (line == ADelimiter) return;
        if (captureLineLimit_ > 0 && VLineCount > captureLineLimit_)
            EKoMaxCaptureLineExceeded::RaiseNew(RSMaxCaptureLineExceeded);
        if (AUsesDotTransparency && line.starts_with("..")) line.erase(0, 1);
        ++VLineCount;
        if (list)
            list->Add(line);
        else
            WriteTextToStream(stream, line + CRLF);
    }
}

std::string TKoIOHandler::InputLine(const std::string& AMask, bool AEcho, int ATabWidth,
                                    int AMaxLength) {
    const int maxLength = AMaxLength == -1 ? maxLineLength_ : AMaxLength;
    std::string line;
    char typed;
    do {
        typed = ReadOneChar();
        if (static_cast<std::int64_t>(line.size()) > maxLength) continue;
        AddTypedChar(line, typed, AMask, AEcho, ATabWidth);
    } while (typed != '\n');
    if (AEcho) WriteLine(std::string());
    return line;
}

void TKoIOHandler::AddTypedChar(std::string& VLine, char AChar, const std::string& AMask,
                                bool AEcho, int ATabWidth) {
    switch (AChar) {
        case '\b':
            if (VLine.empty()) return;
            VLine.pop_back();
            if (AEcho) WriteText("\b \b");
            return;
        case '\t': {
            const std::string expansion =
                ATabWidth > 0
                    ? std::string(static_cast<std::size_t>(
                                      ATabWidth - static_cast<int>(VLine.size() % ATabWidth)),
                                  ' ')
                    : std::string(1, '\t');
            VLine += expansion;
            if (AEcho) WriteText(expansion);
            return;
        }
        case '\n':
        case '\r':
        case '\x1b':
            return;
        default:
            VLine += AChar;
            if (AEcho) WriteText(AMask.empty() ? std::string(1, AChar) : AMask);
    }
}

// --- Writing -------------------------------------------------------------------------------

void TKoIOHandler::WriteBytes(const TBytes& ABytes) {
    if (ABytes.empty()) return;
    if (outgoingBuffer_) {
        outgoingBuffer_->Append(ABytes);
        if (flushThreshold_ > 0 && outgoingBuffer_->ByteCount() >= flushThreshold_)
            FlushWriteBuffer(flushThreshold_);
        return;
    }
    // The intercepts may rewrite the bytes they are handed; the caller's array stays as it is.
    TBytes bytes(ABytes);
    TransmitBytes(bytes);
}

void TKoIOHandler::TransmitBytes(TBytes& VBytes) {
    DetectDisconnect(RaiseIfDisconnected, EvenIfBuffered);
    if (intercept_) intercept_->HandleSend(VBytes);
}

void TKoIOHandler::WriteText(const std::string& AText) {
    if (AText.empty()) return;
    WriteBytes(TextToBytes(AText));
}

void TKoIOHandler::WriteLine(const std::string& AText) {
    WriteText(AText + CRLF);
}

void TKoIOHandler::WriteOneChar(char AValue) {
    WriteBytes(ValueToBytes(AValue));
}

void TKoIOHandler::WriteInt32Value(std::int32_t AValue, bool AConvert) {
    auto value = static_cast<std::uint32_t>(AValue);
    if (AConvert) value = NetworkOrder32(value);
    WriteBytes(ValueToBytes(value));
}

void TKoIOHandler::WriteInt64Value(std::int64_t AValue, bool AConvert) {
    auto value = static_cast<std::uint64_t>(AValue);
    if (AConvert) value = NetworkOrder64(value);
    WriteBytes(ValueToBytes(value));
}

void TKoIOHandler::WriteLines(const TStringList& ALines, bool AWriteLinesCount) {
    BeginWriteBuffering();
    // Ended on failure too, sending what was buffered before it.
    const TScopeExit endBuffering([this] { EndWriteBuffering(); });
    if (AWriteLinesCount) WriteInt32Value(ALines.Count(), true);
    for (const std::string& line : ALines) WriteLine(line);
}

void TKoIOHandler::WriteStream(TStream* AStream, std::int64_t AByteCount, bool AWriteByteCount) {
    CheckStream(AStream);
    std::int64_t size = AByteCount;
    if (size < 0) {
        size = AStream->Size() - AStream->Position();
    } else if (size == 0) {
        AStream->SetPosition(0);
        size = AStream->Size();
    }
    if (size > std::numeric_limits<std::int32_t>::max() && !wideStreamSizes_)
        EKoIoHandlerRequiresLargeStream::RaiseNew(RSIoHandlerRequiresLargeStream);
    if (AWriteByteCount) {
        if (wideStreamSizes_)
            WriteInt64Value(size, true);
        else
            WriteInt32Value(static_cast<std::int32_t>(size), true);
    }
    const TKoWorkScope work(*this, wmWrite, size);
    WriteStreamChunks(AStream, size);
}

void TKoIOHandler::WriteStreamChunks(TStream* AStream, std::int64_t AByteCount) {
    TBytes chunk;  // one array for every chunk: WriteBytes copies what it keeps
    for (std::int64_t left = AByteCount; left > 0;) {
        const std::int64_t wanted = std::min<std::int64_t>(left, sendBufferSize_);
        chunk.resize(static_cast<std::size_t>(std::max<std::int64_t>(wanted, 0)));
        const std::int64_t got = wanted > 0 ? AStream->Read(chunk.data(), wanted) : 0;
        if (got <= 0) EKoNoDataToRead::RaiseNew(RSNoDataToRead);
        chunk.resize(static_cast<std::size_t>(got));
        WriteBytes(chunk);
        left -= got;
    }
}

std::int64_t TKoIOHandler::WriteFileContents(const std::string& AFile, bool) {
    if (!FileExistsAt(AFile)) EKoFileNotFound::RaiseNew(FormatText(RSFileNotFound, AFile));
    TReadFileExclusiveStream stream(AFile);
    WriteStream(&stream, 0, false);
    return stream.Size();
}

// --- Write buffering -----------------------------------------------------------------------

void TKoIOHandler::BeginWriteBuffering(int AThreshold) {
    if (outgoingBuffer_)
        outgoingBuffer_->MakeEmpty();
    else
        outgoingBuffer_ = std::make_unique<TKoBuffer>();
    flushThreshold_ = AThreshold;
}

void TKoIOHandler::FlushWriteBuffer(int AByteCount) {
    if (!outgoingBuffer_ || outgoingBuffer_->ByteCount() == 0) return;
    TBytes bytes;
    outgoingBuffer_->ExtractBytes(bytes, AByteCount, true);
    if (!bytes.empty()) TransmitBytes(bytes);
}

void TKoIOHandler::EndWriteBuffering() {
    const TScopeExit endBuffering([this] { outgoingBuffer_.reset(); });
    FlushWriteBuffer();
}

void TKoIOHandler::DiscardWriteBuffer() {
    if (outgoingBuffer_) outgoingBuffer_->MakeEmpty();
}

void TKoIOHandler::CancelWriteBuffering() {
    DiscardWriteBuffer();
    EndWriteBuffering();
}

// --- Default handler class -----------------------------------------------------------------

namespace {

// Function-local statics made on first use and never destroyed, so registrations from other
// units' start-up code find them ready and handlers made during process exit still find them.
TConfiguredClass<TKoIOHandlerClass>& DefaultClass() {
    static auto* setting = new TConfiguredClass<TKoIOHandlerClass>();
    return *setting;
}

struct THandlerClassList {
    std::mutex Lock;
    std::vector<TKoIOHandlerClass> Classes;

    bool Contains(const TKoIOHandlerClass& AClass) const {
        return std::find(Classes.begin(), Classes.end(), AClass) != Classes.end();
    }
};

THandlerClassList& RegisteredClasses() {
    static auto* list = new THandlerClassList();
    return *list;
}

}  // namespace

void RegisterHandlerClass(const TKoIOHandlerClass& AClass) {
    THandlerClassList& list = RegisteredClasses();
    std::lock_guard guard(list.Lock);
    if (!list.Contains(AClass)) list.Classes.push_back(AClass);
}

bool IsHandlerClassRegistered(const TKoIOHandlerClass& AClass) {
    THandlerClassList& list = RegisteredClasses();
    std::lock_guard guard(list.Lock);
    return list.Contains(AClass);
}

void SetDefaultHandlerClass(const TKoIOHandlerClass& AClass) {
    DefaultClass().Set(AClass);
    if (AClass) RegisterHandlerClass(AClass);
}

TKoIOHandlerClass DefaultHandlerClass() {
    return DefaultClass().Get();
}

TKoIOHandler* MakeDefaultHandler(TComponent* AOwner) {
    if (!AOwner) EKoException::RaiseNew(RSHandlerOwnerRequired);
    const TKoIOHandlerClass handlerClass = DefaultHandlerClass();
    if (!handlerClass) EKoException::RaiseNew(RSNoDefaultHandlerClass);
    // The owner took the handler over in its constructor.
    return handlerClass.Create(AOwner).release();
}

std::unique_ptr<TKoIOHandler> MakeDefaultHandler() {
    const TKoIOHandlerClass handlerClass = DefaultHandlerClass();
    if (!handlerClass) EKoException::RaiseNew(RSNoDefaultHandlerClass);
    return handlerClass.Create(nullptr);
}

}  // namespace ko
