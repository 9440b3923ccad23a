// The interfaces' addresses through GetAdaptersAddresses. The IP helper library is loaded for
// the call alone, as the socket library is, so nothing links against the system's libraries.
#include "ko/sockets/KoInterfaceAddresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <memory>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/platform/DynamicLibrary.h"

namespace ko {

namespace {

using TGetAdaptersAddresses = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

constexpr char HelperLibraryName[] = "IPHLPAPI.DLL";
// What the system's documentation advises to start with; a larger table is asked for again.
constexpr ULONG FirstTableSize = 15 * 1024;
constexpr int TableTries = 4;

struct TFreeLibrary {
    void operator()(void* ALibrary) const { FreeDynamicLibrary(ALibrary); }
};

std::string Utf8Of(const wchar_t* AText) {
    if (AText == nullptr) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, AText, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, AText, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

// The table of every adapter with its unicast addresses, in a buffer of its own.
std::vector<std::uint8_t> AdapterTable(TGetAdaptersAddresses AGetAdapters) {
    constexpr ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = FirstTableSize;
    for (int attempt = 0; attempt < TableTries; ++attempt) {
        std::vector<std::uint8_t> table(size);
        auto* first = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(table.data());
        const ULONG result = AGetAdapters(AF_UNSPEC, flags, nullptr, first, &size);
        if (result == ERROR_SUCCESS) return table;
        if (result == ERROR_NO_DATA) return {};
        if (result != ERROR_BUFFER_OVERFLOW) RaiseSocketError(static_cast<std::int32_t>(result));
    }
    RaiseSocketError(ERROR_BUFFER_OVERFLOW);  // the table kept growing while it was read
}

void AddAddresses(const IP_ADAPTER_ADDRESSES& AAdapter,
                  std::vector<TKoInterfaceAddress>& VAddresses) {
    const std::string name = Utf8Of(AAdapter.FriendlyName);
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = AAdapter.FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
        const sockaddr* address = unicast->Address.lpSockaddr;
        if (address == nullptr) continue;
        if (address->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
            VAddresses.push_back(InterfaceAddressOf(
                name, reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), Ko_IPv4, 0));
        } else if (address->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
            VAddresses.push_back(
                InterfaceAddressOf(name, reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr),
                                   Ko_IPv6, static_cast<std::uint32_t>(v6->sin6_scope_id)));
        }
    }
}

}  // namespace

std::vector<TKoInterfaceAddress> ListInterfaceAddresses() {
    const std::unique_ptr<void, TFreeLibrary> library(LoadDynamicLibrary(HelperLibraryName));
    if (!library)
        EKoSocketError::RaiseNew("Cannot load " + std::string(HelperLibraryName) + ": " +
                                 LastLoadError());
    const auto getAdapters =
        reinterpret_cast<TGetAdaptersAddresses>(FindExport(library.get(), "GetAdaptersAddresses"));
    if (getAdapters == nullptr)
        EKoSocketError::RaiseNew(std::string(HelperLibraryName) + " has no GetAdaptersAddresses");
    const std::vector<std::uint8_t> table = AdapterTable(getAdapters);
    std::vector<TKoInterfaceAddress> addresses;
    if (table.empty()) return addresses;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(table.data());
         adapter != nullptr; adapter = adapter->Next)
        AddAddresses(*adapter, addresses);
    return addresses;
}

}  // namespace ko
