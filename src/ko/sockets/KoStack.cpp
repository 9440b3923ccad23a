// The process-wide socket stack and the address-text helpers of the abstract stack.
#include "ko/sockets/KoStack.h"

#include <atomic>
#include <mutex>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/ConfiguredClass.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/platform/Sync.h"
#include "ko/sockets/KoIPAddress.h"
#include "ko/sockets/KoPlatformSockets.h"

namespace ko {

namespace {

// The usage count and the class choice live in function-local statics, so they exist before the
// first AcquireStack whatever the order in which static objects are initialised. Neither is ever
// destroyed: a component freed during process exit may still release the stack.
struct TStackState {
    TCriticalSection UsageLock;
    std::int32_t UsageCount = 0;
    std::atomic<TKoStack*> Instance{nullptr};
};

TStackState& StackState() {
    static TStackState* state = new TStackState();
    return *state;
}

TConfiguredClass<TKoStackClass>& StackClass() {
    static auto* setting = new TConfiguredClass<TKoStackClass>(PlatformStackClass());
    return *setting;
}

}  // namespace

TKoStack::TKoStack() = default;

TKoStack::~TKoStack() = default;

TStringList& TKoStack::LocalAddresses() {
    if (!localAddresses_) localAddresses_ = std::make_unique<TStringList>();
    return *localAddresses_;
}

TKoIPv6Address TKoStack::HostToNetIPv6(const TKoIPv6Address& AAddress) {
    TKoIPv6Address result{};
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = HostToNet16(AAddress[i]);
    return result;
}

TKoIPv6Address TKoStack::NetToHostIPv6(const TKoIPv6Address& AAddress) {
    TKoIPv6Address result{};
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = NetToHost16(AAddress[i]);
    return result;
}

std::uint16_t TKoStack::OnesComplementChecksum(const TBytes& ABytes) {
    std::uint32_t sum = 0;
    const std::size_t evenLength = ABytes.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < evenLength; i += 2) sum += WordAt(ABytes, i);
    if (evenLength < ABytes.size()) sum += ABytes.back();
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::string TKoStack::ResolveToAddress(const std::string& AHost, TKoIPVersion AIPVersion) {
    switch (AIPVersion) {
        case Ko_IPv4:
            if (TextEquals(AHost, "LOCALHOST")) return "127.0.0.1";
            if (IsIPv4Text(AHost)) return AHost;
            return LookupHostAddress(AHost, Ko_IPv4);
        case Ko_IPv6: {
            std::string canonical = CanonicalIPv6(AHost);
            return canonical.empty() ? LookupHostAddress(AHost, Ko_IPv6) : canonical;
        }
    }
    return "";
}

bool TKoStack::IsIPText(const std::string& AText) {
    return IsIPv4Text(AText) || !CanonicalIPv6(AText).empty();
}

bool TKoStack::IsIPv4Text(const std::string& AText) {
    std::string rest = AText;
    for (int part = 0; part < 4; ++part) {
        const std::int32_t value = ParseIntDef(TakeToken(rest, "."), -1);
        if (value < 0 || value > 255) return false;
    }
    return rest.empty();
}

std::string TKoStack::CanonicalIPv6(const std::string& AText) {
    return CanonicalIPv6Text(AText);
}

bool TKoStack::IsIPv4MulticastGroup(const std::string& AText) {
    if (!IsIPv4Text(AText)) return false;
    std::string rest = AText;
    const std::int32_t first = ParseInt(TakeToken(rest, "."));
    return first >= 224 && first <= 239;
}

bool TKoStack::IsIPv6MulticastGroup(const std::string& AText) {
    return CanonicalIPv6(AText).starts_with("FF");
}

void TKoStack::RejectIPVersion() {
    EKoIPVersionUnsupported::RaiseNew(RSIPVersionUnsupported);
}

void SetConfiguredStackClass(const TKoStackClass& AClass) {
    StackClass().Set(AClass);
}

TKoStackClass ConfiguredStackClass() {
    return StackClass().Get();
}

void AcquireStack() {
    TStackState& state = StackState();
    std::lock_guard guard(state.UsageLock);
    if (++state.UsageCount != 1) return;
    const TKoStackClass stackClass = ConfiguredStackClass();
    EKoException::RaiseIf(stackClass.IsEmpty(), RSStackClassUndefined);
    EKoException::RaiseIfSet(state.Instance.load(), RSStackAlreadyCreated);
    std::unique_ptr<TKoStack> stack = stackClass.Create();
    stack->hostNameText_ = stack->QueryHostName();
    state.Instance.store(stack.release());
}

void ReleaseStack() {
    TStackState& state = StackState();
    std::lock_guard guard(state.UsageLock);
    if (--state.UsageCount != 0) return;
    delete state.Instance.exchange(nullptr);
}

TKoStack* ActiveStack() {
    return StackState().Instance.load();
}

TKoStackUse::TKoStackUse() {
    // No destructor runs for a constructor that raised, yet AcquireStack raised the count.
    TScopeFail giveBack([] { ReleaseStack(); });
    AcquireStack();
}

void TKoStack::SetSendTimeout(TKoSocket, std::int32_t) {}

}  // namespace ko
