// Socket sets: a small lock-guarded collection of OS sockets on which a caller waits for
// readiness (how read time-outs work), and the process-wide choice of the set class.
#pragma once

#include <memory>

#include "ko/platform/Persistent.h"
#include "ko/platform/Sync.h"
#include "ko/sockets/KoStack.h"

namespace ko {

/// The time-out value of a readiness wait without a limit.
inline constexpr int WaitInfinite = -2;

/// The abstract socket set. Every access to the stored sockets holds the set's lock, so one set
/// may be used from several threads; a wait works on a copy and does not see later changes.
/// Time-outs are milliseconds: 0 polls once, WaitInfinite waits without a limit.
class TKoSocketList {
public:
    TKoSocketList() = default;
    virtual ~TKoSocketList() = default;
    TKoSocketList(const TKoSocketList&) = delete;
    TKoSocketList& operator=(const TKoSocketList&) = delete;

    /// The socket at AIndex; an index outside 0 to SocketCount()-1 raises
    /// EKoStackSetSizeExceeded "Set Size Exceeded.".
    virtual TKoSocket ItemAt(int AIndex) const = 0;
    /// Appends ASocket (again, when already present); a full set raises EKoStackSetSizeExceeded
    /// and stays unchanged.
    virtual void AddSocket(TKoSocket ASocket) = 0;
    /// A new set of the same class with the same sockets; the caller owns it.
    virtual std::unique_ptr<TKoSocketList> CloneList() const = 0;
    virtual int SocketCount() const = 0;
    /// Removes the first entry equal to ASocket by moving the last entry into its place (order
    /// is not kept); an absent socket changes nothing.
    virtual void RemoveSocket(TKoSocket ASocket) = 0;
    virtual void ClearAll() = 0;
    virtual bool ContainsSocket(TKoSocket ASocket) const = 0;
    /// Whether any socket of the set is readable (or closed, or failed) within ATimeout; the set
    /// itself is not changed.
    virtual bool WaitReadable(int ATimeout) = 0;
    /// As WaitReadable; when a socket is ready, VReadySet (created with NewSocketList when
    /// absent) is replaced by the ready sockets. Nothing ready leaves VReadySet as it was.
    virtual bool WaitReadableInto(std::unique_ptr<TKoSocketList>& VReadySet, int ATimeout) = 0;

    /// Waits on several sets at once; the abstract set has no way to wait and answers false.
    static bool WaitAny(TKoSocketList* AReadSet, TKoSocketList* AWriteSet, TKoSocketList* AErrorSet,
                        int ATimeout);

    /// A new, empty set of the configured class.
    static std::unique_ptr<TKoSocketList> NewSocketList();

    void EnterListLock() const { lock_.Acquire(); }
    void LeaveListLock() const { lock_.Release(); }
    // BasicLockable, so std::lock_guard holds the set's lock. The lock is re-entrant.
    void lock() const { EnterListLock(); }
    void unlock() const { LeaveListLock(); }

private:
    mutable TCriticalSection lock_;
};

/// A class reference that constructs a socket set.
using TKoSocketListClass = TClassRef<TKoSocketList>;

/// The class NewSocketList constructs; TKoSocketListPosix until changed.
void SetConfiguredSocketListClass(const TKoSocketListClass& AClass);
TKoSocketListClass ConfiguredSocketListClass();

}  // namespace ko
