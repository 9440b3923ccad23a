#include "ko/sockets/windows/KoSocketListWindows.h"

#include <typeinfo>

#include "ko/sockets/KoStackBSDBase.h"
#include "ko/sockets/windows/KoWinSock2.h"

namespace ko {

namespace {

static_assert(sizeof(TKoSocketRecord) == sizeof(fd_set) &&
                  FD_SETSIZE == TKoSocketRecord::MaxSockets,
              "the set's record is Winsock's fd_set");

fd_set* AsFdSet(TKoSocketRecord* ARecord) {
    return reinterpret_cast<fd_set*>(ARecord);
}

TKoSocketRecord RecordOf(TKoSocketList* ASet) {
    if (auto* counted = dynamic_cast<TKoCountedSocketList*>(ASet)) return counted->CopyRecord();
    return TKoSocketRecord::Of(SocketsOf(ASet));
}

}  // namespace

std::unique_ptr<TKoSocketList> TKoSocketListWindows::CloneList() const {
    auto clone = std::make_unique<TKoSocketListWindows>();
    clone->SetRecord(CopyRecord());
    return clone;
}

bool TKoSocketListWindows::ContainsSocket(TKoSocket ASocket) const {
    TKoSocketRecord record = CopyRecord();
    return winsock::WSAFDIsSet(static_cast<SOCKET>(ASocket), AsFdSet(&record)) != 0;
}

bool TKoSocketListWindows::WaitReadable(int ATimeout) {
    TKoSocketRecord ready = CopyRecord();
    return SelectOnSets(&ready, nullptr, nullptr, ATimeout) && ready.Count > 0;
}

bool TKoSocketListWindows::WaitReadableInto(std::unique_ptr<TKoSocketList>& VReadySet,
                                            int ATimeout) {
    TKoSocketRecord ready = CopyRecord();
    if (!SelectOnSets(&ready, nullptr, nullptr, ATimeout) || ready.Count == 0) return false;
    if (!VReadySet) VReadySet = NewSocketList();
    ReplaceSockets(*VReadySet, ready.List());
    return true;
}

bool TKoSocketListWindows::WaitAny(TKoSocketList* AReadSet, TKoSocketList* AWriteSet,
                                   TKoSocketList* AErrorSet, int ATimeout) {
    TKoSocketRecord read = RecordOf(AReadSet);
    TKoSocketRecord write = RecordOf(AWriteSet);
    TKoSocketRecord error = RecordOf(AErrorSet);
    const bool ready = SelectOnSets(AReadSet ? &read : nullptr, AWriteSet ? &write : nullptr,
                                    AErrorSet ? &error : nullptr, ATimeout);
    if (AReadSet) ReplaceSockets(*AReadSet, read.List());
    if (AWriteSet) ReplaceSockets(*AWriteSet, write.List());
    if (AErrorSet) ReplaceSockets(*AErrorSet, error.List());
    return ready;
}

bool TKoSocketListWindows::SelectOnSets(TKoSocketRecord* VRead, TKoSocketRecord* VWrite,
                                        TKoSocketRecord* VError, int ATimeout) {
    timeval limit{ATimeout / 1000, (ATimeout % 1000) * 1000};
    const int result = winsock::select(
        0, VRead ? AsFdSet(VRead) : nullptr, VWrite ? AsFdSet(VWrite) : nullptr,
        VError ? AsFdSet(VError) : nullptr, ATimeout == WaitInfinite ? nullptr : &limit);
    TKoStackBSDBase* stack = ActiveBSDStack();
    if (stack == nullptr) throw std::bad_cast();
    return stack->CheckResult(result) > 0;
}

}  // namespace ko
