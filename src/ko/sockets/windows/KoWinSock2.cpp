#include "ko/sockets/windows/KoWinSock2.h"

#include <atomic>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/platform/DynamicLibrary.h"
#include "ko/sockets/KoSocketErrors.h"

namespace ko::winsock {

namespace {

constexpr std::uint32_t ExportMissingError = 127;  // ERROR_PROC_NOT_FOUND
constexpr std::size_t ControlHeaderLength = 12;

// Set once, by the first start-up; never unloaded while the process runs.
std::atomic<TLibraryHandle> socketLibrary{nullptr};

std::size_t AlignControl(std::size_t ALength) {
    return (ALength + 3) & ~static_cast<std::size_t>(3);
}

}  // namespace

#define KO_WINSOCK_DEFINE_ENTRY(AName, AExport, ADeclaration) \
    TEntry<decltype(&::ADeclaration)> AName{#AName, AExport};
KO_WINSOCK_ENTRIES(KO_WINSOCK_DEFINE_ENTRY)
#undef KO_WINSOCK_DEFINE_ENTRY

#define KO_WINSOCK_COUNT_ENTRY(AName, AExport, ADeclaration) +1
const int EntryCount = 0 KO_WINSOCK_ENTRIES(KO_WINSOCK_COUNT_ENTRY);
#undef KO_WINSOCK_COUNT_ENTRY

int StartSocketLibrary(std::uint16_t AVersion, WSADATA& VData) {
    if (SocketLibraryLoaded()) return 0;
    const TLibraryHandle library = LoadDynamicLibrary(SocketLibraryName);
    if (library == nullptr)
        throw EKoWinsockStubError(FormatText(RSWinsockLoadError, SocketLibraryName),
                                  GetLastError());
    socketLibrary.store(library, std::memory_order_release);
    using TStartup = decltype(&::WSAStartup);
    const auto startup =
        reinterpret_cast<TStartup>(ResolveSocketFunction("WSAStartup", "WSAStartup"));
    return startup(AVersion, &VData);
}

bool SocketLibraryLoaded() {
    return socketLibrary.load(std::memory_order_acquire) != nullptr;
}

void* ResolveSocketFunction(const char* AName, const char* AExport) {
    const TLibraryHandle library = socketLibrary.load(std::memory_order_acquire);
    if (library == nullptr)
        throw EKoWinsockStubError(FormatText(RSWinsockCallError, AName),
                                  SocketError::NotInitialised);
    void* address = FindExport(library, AExport);
    if (address == nullptr)
        throw EKoWinsockStubError(FormatText(RSWinsockCallError, AName), ExportMissingError);
    return address;
}

int ReceiveMessage(SOCKET ASocket, WSAMSG* VMessage, DWORD* VCount, WSAOVERLAPPED* AOverlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE ACompletion) {
    GUID identifier = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG receive = nullptr;
    DWORD returned = 0;
    if (WSAIoctl(ASocket, SIO_GET_EXTENSION_FUNCTION_POINTER, &identifier, sizeof(identifier),
                 &receive, sizeof(receive), &returned, nullptr, nullptr) != 0 ||
        receive == nullptr)
        return SOCKET_ERROR;
    return receive(ASocket, VMessage, VCount, AOverlapped, ACompletion);
}

WSACMSGHDR* FirstControlHeader(const WSAMSG& AMessage) {
    if (AMessage.Control.len < ControlHeaderLength) return nullptr;
    return reinterpret_cast<WSACMSGHDR*>(AMessage.Control.buf);
}

WSACMSGHDR* NextControlHeader(const WSAMSG& AMessage, const WSACMSGHDR* AHeader) {
    if (AHeader == nullptr) return FirstControlHeader(AMessage);
    auto* start = reinterpret_cast<std::uint8_t*>(AMessage.Control.buf);
    const std::size_t next =
        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(AHeader) - start) +
        AlignControl(AHeader->cmsg_len);
    if (AHeader->cmsg_len == 0 || next + ControlHeaderLength > AMessage.Control.len) return nullptr;
    return reinterpret_cast<WSACMSGHDR*>(start + next);
}

std::uint8_t* ControlData(WSACMSGHDR* AHeader) {
    return reinterpret_cast<std::uint8_t*>(AHeader) + ControlHeaderLength;
}

std::size_t ControlSpace(std::size_t ADataLength) {
    return ADataLength + ControlHeaderLength;
}

}  // namespace ko::winsock

// libpsl, linked into the library for cookie domains, imports one socket function for a check
// this code base never calls. Its import slot is filled here, through the binding, so that no
// program of the library imports the socket library.
namespace {

int WSAAPI ForwardStringToAddressW(LPWSTR AText, INT AFamily, LPWSAPROTOCOL_INFOW AInfo,
                                   LPSOCKADDR VAddress, LPINT VLength) {
    return ko::winsock::WSAStringToAddressW(AText, AFamily, AInfo, VAddress, VLength);
}

}  // namespace

extern "C" {
decltype(&::WSAStringToAddressW) ko_psl_string_to_address __asm__("__imp__WSAStringToAddressW@20") =
    &ForwardStringToAddressW;
}
