// The socket set on Linux, waited on with poll().
#include "ko/sockets/posix/KoSocketListPosix.h"

#include <poll.h>

#include <algorithm>
#include <mutex>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/sockets/KoStackBSDBase.h"
#include "ko/sockets/posix/KoSocketBinding.h"

namespace ko {

namespace {

// What counts as ready for each kind of wait. A hang-up or an error makes a socket readable,
// so that the receive which follows reports the close or the failure.
constexpr short ReadableEvents = POLLIN | POLLHUP | POLLERR;
constexpr short WritableEvents = POLLOUT | POLLHUP | POLLERR;
constexpr short ExceptionalEvents = POLLPRI | POLLERR;

// Socket errors of a wait go through the process-wide stack when there is one, so they read as
// every other socket error does.
[[noreturn]] void RaiseWaitError(std::int32_t AErrorNumber) {
    if (TKoStackBSDBase* stack = ActiveBSDStack()) stack->ThrowSocketError(AErrorNumber);
    RaiseSocketError(AErrorNumber);
}

void AddEntries(std::vector<pollfd>& VEntries, const std::vector<TKoSocket>& ASockets,
                short AEvents) {
    for (TKoSocket socket : ASockets)
        VEntries.push_back(pollfd{static_cast<int>(socket), AEvents, 0});
}

// Polls the entries. Like select, a wait on nothing fails with 10022 and a descriptor that is
// not open with 10038. A negative time-out waits without a limit.
void PollEntries(std::vector<pollfd>& VEntries, int ATimeout) {
    if (VEntries.empty()) RaiseWaitError(SocketError::InvalidArgument);
    const int result =
        binding::Poll(VEntries.data(), VEntries.size(), ATimeout < 0 ? -1 : ATimeout);
    if (result == -1) RaiseWaitError(binding::LastOsError());
    for (const pollfd& entry : VEntries) {
        if (entry.revents & POLLNVAL) RaiseWaitError(SocketError::NotASocket);
    }
}

// The sockets of the entries [AFirst, AFirst + ACount) whose events match AReady.
std::vector<TKoSocket> ReadySockets(const std::vector<pollfd>& AEntries, std::size_t AFirst,
                                    std::size_t ACount, short AReady) {
    std::vector<TKoSocket> ready;
    for (std::size_t i = AFirst; i < AFirst + ACount; ++i) {
        if (AEntries[i].revents & AReady) ready.push_back(static_cast<TKoSocket>(AEntries[i].fd));
    }
    return ready;
}

}  // namespace

std::unique_ptr<TKoSocketList> TKoSocketListPosix::CloneList() const {
    auto clone = std::make_unique<TKoSocketListPosix>();
    clone->SetRecord(CopyRecord());
    return clone;
}

bool TKoSocketListPosix::WaitReadable(int ATimeout) {
    std::vector<pollfd> entries;
    AddEntries(entries, Snapshot(), POLLIN);
    PollEntries(entries, ATimeout);
    return !ReadySockets(entries, 0, entries.size(), ReadableEvents).empty();
}

bool TKoSocketListPosix::WaitReadableInto(std::unique_ptr<TKoSocketList>& VReadySet, int ATimeout) {
    std::vector<pollfd> entries;
    AddEntries(entries, Snapshot(), POLLIN);
    PollEntries(entries, ATimeout);
    const std::vector<TKoSocket> ready = ReadySockets(entries, 0, entries.size(), ReadableEvents);
    if (ready.empty()) return false;
    if (!VReadySet) VReadySet = NewSocketList();
    ReplaceSockets(*VReadySet, ready);
    return true;
}

bool TKoSocketListPosix::WaitAny(TKoSocketList* AReadSet, TKoSocketList* AWriteSet,
                                 TKoSocketList* AErrorSet, int ATimeout) {
    const std::vector<TKoSocket> read = SocketsOf(AReadSet);
    const std::vector<TKoSocket> write = SocketsOf(AWriteSet);
    const std::vector<TKoSocket> error = SocketsOf(AErrorSet);
    std::vector<pollfd> entries;
    AddEntries(entries, read, POLLIN);
    AddEntries(entries, write, POLLOUT);
    AddEntries(entries, error, POLLPRI);
    PollEntries(entries, ATimeout);
    const std::vector<TKoSocket> readyRead = ReadySockets(entries, 0, read.size(), ReadableEvents);
    const std::vector<TKoSocket> readyWrite =
        ReadySockets(entries, read.size(), write.size(), WritableEvents);
    const std::vector<TKoSocket> readyError =
        ReadySockets(entries, read.size() + write.size(), error.size(), ExceptionalEvents);
    if (AReadSet) ReplaceSockets(*AReadSet, readyRead);
    if (AWriteSet) ReplaceSockets(*AWriteSet, readyWrite);
    if (AErrorSet) ReplaceSockets(*AErrorSet, readyError);
    return !readyRead.empty() || !readyWrite.empty() || !readyError.empty();
}

}  // namespace ko
