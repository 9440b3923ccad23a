// The Winsock 2 library, bound at run time. Nothing here links against the system's socket
// library: "WS2_32.DLL" is loaded by the first stack's start-up, and every socket function is
// reached through an entry that looks the function up by name on its first call and goes
// straight to it from then on. An entry called before the library is loaded raises
// EKoWinsockStubError "Error on call Winsock2 library function <name>" with error 10093.
#pragma once

#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>

// The system headers map these names onto their ANSI or wide forms; here each is an entry of
// its own (bound to the ANSI form), so the mapping must not rename them.
#undef WSADuplicateSocket
#undef WSAEnumProtocols
#undef WSASocket
#undef WSAAddressToString
#undef WSAStringToAddress
#undef WSALookupServiceBegin
#undef WSALookupServiceNext
#undef WSAInstallServiceClass
#undef WSAGetServiceClassInfo
#undef WSAEnumNameSpaceProviders
#undef WSAGetServiceClassNameByClassId
#undef WSASetService

namespace ko::winsock {

/// The socket library's file.
inline constexpr char SocketLibraryName[] = "WS2_32.DLL";

/// Loads the socket library when it is not loaded yet and calls its WSAStartup with AVersion
/// and VData, answering WSAStartup's result; 0 at once, without a call, when the library is
/// already loaded. Raises EKoWinsockStubError "Error on loading Winsock2 library (WS2_32.DLL)"
/// with the system's error when it cannot be loaded. The library is never unloaded.
int StartSocketLibrary(std::uint16_t AVersion, WSADATA& VData);
/// Whether StartSocketLibrary has loaded the library.
bool SocketLibraryLoaded();

/// The address of AExport in the loaded socket library; raises EKoWinsockStubError naming
/// AName (10093 when the library is not loaded, 127 when it lacks the export).
void* ResolveSocketFunction(const char* AName, const char* AExport);

/// One socket function, called with its standard signature. The first call resolves it; two
/// threads resolving at once store the same address.
template <class TFunction>
class TEntry {
public:
    constexpr TEntry(const char* AName, const char* AExport) : name_(AName), export_(AExport) {}
    TEntry(const TEntry&) = delete;
    TEntry& operator=(const TEntry&) = delete;

    template <class... TArguments>
    auto operator()(TArguments... AArguments) const {
        return Function()(AArguments...);
    }

    /// The bound function, resolved now when it is not yet.
    TFunction Function() const {
        TFunction function = address_.load(std::memory_order_acquire);
        if (function != nullptr) return function;
        function = reinterpret_cast<TFunction>(ResolveSocketFunction(name_, export_));
        address_.store(function, std::memory_order_release);
        return function;
    }
    bool IsBound() const { return address_.load(std::memory_order_acquire) != nullptr; }
    const char* Name() const { return name_; }

private:
    const char* name_;
    const char* export_;
    mutable std::atomic<TFunction> address_{nullptr};
};

// Every bound function once: its entry's name, the export it resolves, and the declaration
// its signature is taken from. Entries without a character-set suffix resolve the ANSI form.
#define KO_WINSOCK_ENTRIES(X)                                                               \
    X(WSACleanup, "WSACleanup", WSACleanup)                                                 \
    X(accept, "accept", accept)                                                             \
    X(bind, "bind", bind)                                                                   \
    X(closesocket, "closesocket", closesocket)                                              \
    X(connect, "connect", connect)                                                          \
    X(ioctlsocket, "ioctlsocket", ioctlsocket)                                              \
    X(getpeername, "getpeername", getpeername)                                              \
    X(getsockname, "getsockname", getsockname)                                              \
    X(getsockopt, "getsockopt", getsockopt)                                                 \
    X(htonl, "htonl", htonl)                                                                \
    X(htons, "htons", htons)                                                                \
    X(inet_addr, "inet_addr", inet_addr)                                                    \
    X(inet_ntoa, "inet_ntoa", inet_ntoa)                                                    \
    X(listen, "listen", listen)                                                             \
    X(ntohl, "ntohl", ntohl)                                                                \
    X(ntohs, "ntohs", ntohs)                                                                \
    X(recv, "recv", recv)                                                                   \
    X(recvfrom, "recvfrom", recvfrom)                                                       \
    X(select, "select", select)                                                             \
    X(send, "send", send)                                                                   \
    X(sendto, "sendto", sendto)                                                             \
    X(setsockopt, "setsockopt", setsockopt)                                                 \
    X(shutdown, "shutdown", shutdown)                                                       \
    X(socket, "socket", socket)                                                             \
    X(gethostbyaddr, "gethostbyaddr", gethostbyaddr)                                        \
    X(gethostbyname, "gethostbyname", gethostbyname)                                        \
    X(gethostname, "gethostname", gethostname)                                              \
    X(getservbyport, "getservbyport", getservbyport)                                        \
    X(getservbyname, "getservbyname", getservbyname)                                        \
    X(getprotobynumber, "getprotobynumber", getprotobynumber)                               \
    X(getprotobyname, "getprotobyname", getprotobyname)                                     \
    X(WSASetLastError, "WSASetLastError", WSASetLastError)                                  \
    X(WSAGetLastError, "WSAGetLastError", WSAGetLastError)                                  \
    X(WSAIsBlocking, "WSAIsBlocking", WSAIsBlocking)                                        \
    X(WSAUnhookBlockingHook, "WSAUnhookBlockingHook", WSAUnhookBlockingHook)                \
    X(WSASetBlockingHook, "WSASetBlockingHook", WSASetBlockingHook)                         \
    X(WSACancelBlockingCall, "WSACancelBlockingCall", WSACancelBlockingCall)                \
    X(WSAAsyncGetServByName, "WSAAsyncGetServByName", WSAAsyncGetServByName)                \
    X(WSAAsyncGetServByPort, "WSAAsyncGetServByPort", WSAAsyncGetServByPort)                \
    X(WSAAsyncGetProtoByName, "WSAAsyncGetProtoByName", WSAAsyncGetProtoByName)             \
    X(WSAAsyncGetProtoByNumber, "WSAAsyncGetProtoByNumber", WSAAsyncGetProtoByNumber)       \
    X(WSAAsyncGetHostByName, "WSAAsyncGetHostByName", WSAAsyncGetHostByName)                \
    X(WSAAsyncGetHostByAddr, "WSAAsyncGetHostByAddr", WSAAsyncGetHostByAddr)                \
    X(WSACancelAsyncRequest, "WSACancelAsyncRequest", WSACancelAsyncRequest)                \
    X(WSAAsyncSelect, "WSAAsyncSelect", WSAAsyncSelect)                                     \
    X(WSAFDIsSet, "__WSAFDIsSet", __WSAFDIsSet)                                             \
    X(WSAAccept, "WSAAccept", WSAAccept)                                                    \
    X(WSACloseEvent, "WSACloseEvent", WSACloseEvent)                                        \
    X(WSAConnect, "WSAConnect", WSAConnect)                                                 \
    X(WSACreateEvent, "WSACreateEvent", WSACreateEvent)                                     \
    X(WSADuplicateSocketA, "WSADuplicateSocketA", WSADuplicateSocketA)                      \
    X(WSADuplicateSocketW, "WSADuplicateSocketW", WSADuplicateSocketW)                      \
    X(WSADuplicateSocket, "WSADuplicateSocketA", WSADuplicateSocketA)                       \
    X(WSAEnumNetworkEvents, "WSAEnumNetworkEvents", WSAEnumNetworkEvents)                   \
    X(WSAEnumProtocolsA, "WSAEnumProtocolsA", WSAEnumProtocolsA)                            \
    X(WSAEnumProtocolsW, "WSAEnumProtocolsW", WSAEnumProtocolsW)                            \
    X(WSAEnumProtocols, "WSAEnumProtocolsA", WSAEnumProtocolsA)                             \
    X(WSAEventSelect, "WSAEventSelect", WSAEventSelect)                                     \
    X(WSAGetOverlappedResult, "WSAGetOverlappedResult", WSAGetOverlappedResult)             \
    X(WSAGetQOSByName, "WSAGetQOSByName", WSAGetQOSByName)                                  \
    X(WSAHtonl, "WSAHtonl", WSAHtonl)                                                       \
    X(WSAHtons, "WSAHtons", WSAHtons)                                                       \
    X(WSAIoctl, "WSAIoctl", WSAIoctl)                                                       \
    X(WSAJoinLeaf, "WSAJoinLeaf", WSAJoinLeaf)                                              \
    X(WSANtohl, "WSANtohl", WSANtohl)                                                       \
    X(WSANtohs, "WSANtohs", WSANtohs)                                                       \
    X(WSARecv, "WSARecv", WSARecv)                                                          \
    X(WSARecvDisconnect, "WSARecvDisconnect", WSARecvDisconnect)                            \
    X(WSARecvFrom, "WSARecvFrom", WSARecvFrom)                                              \
    X(WSAResetEvent, "WSAResetEvent", WSAResetEvent)                                        \
    X(WSASend, "WSASend", WSASend)                                                          \
    X(WSASendDisconnect, "WSASendDisconnect", WSASendDisconnect)                            \
    X(WSASendTo, "WSASendTo", WSASendTo)                                                    \
    X(WSASetEvent, "WSASetEvent", WSASetEvent)                                              \
    X(WSASocketA, "WSASocketA", WSASocketA)                                                 \
    X(WSASocketW, "WSASocketW", WSASocketW)                                                 \
    X(WSASocket, "WSASocketA", WSASocketA)                                                  \
    X(WSAWaitForMultipleEvents, "WSAWaitForMultipleEvents", WSAWaitForMultipleEvents)       \
    X(WSAAddressToStringA, "WSAAddressToStringA", WSAAddressToStringA)                      \
    X(WSAAddressToStringW, "WSAAddressToStringW", WSAAddressToStringW)                      \
    X(WSAAddressToString, "WSAAddressToStringA", WSAAddressToStringA)                       \
    X(WSAStringToAddressA, "WSAStringToAddressA", WSAStringToAddressA)                      \
    X(WSAStringToAddressW, "WSAStringToAddressW", WSAStringToAddressW)                      \
    X(WSAStringToAddress, "WSAStringToAddressA", WSAStringToAddressA)                       \
    X(WSALookupServiceBeginA, "WSALookupServiceBeginA", WSALookupServiceBeginA)             \
    X(WSALookupServiceBeginW, "WSALookupServiceBeginW", WSALookupServiceBeginW)             \
    X(WSALookupServiceBegin, "WSALookupServiceBeginA", WSALookupServiceBeginA)              \
    X(WSALookupServiceNextA, "WSALookupServiceNextA", WSALookupServiceNextA)                \
    X(WSALookupServiceNextW, "WSALookupServiceNextW", WSALookupServiceNextW)                \
    X(WSALookupServiceNext, "WSALookupServiceNextA", WSALookupServiceNextA)                 \
    X(WSALookupServiceEnd, "WSALookupServiceEnd", WSALookupServiceEnd)                      \
    X(WSAInstallServiceClassA, "WSAInstallServiceClassA", WSAInstallServiceClassA)          \
    X(WSAInstallServiceClassW, "WSAInstallServiceClassW", WSAInstallServiceClassW)          \
    X(WSAInstallServiceClass, "WSAInstallServiceClassA", WSAInstallServiceClassA)           \
    X(WSARemoveServiceClass, "WSARemoveServiceClass", WSARemoveServiceClass)                \
    X(WSAGetServiceClassInfoA, "WSAGetServiceClassInfoA", WSAGetServiceClassInfoA)          \
    X(WSAGetServiceClassInfoW, "WSAGetServiceClassInfoW", WSAGetServiceClassInfoW)          \
    X(WSAGetServiceClassInfo, "WSAGetServiceClassInfoA", WSAGetServiceClassInfoA)           \
    X(WSAEnumNameSpaceProvidersA, "WSAEnumNameSpaceProvidersA", WSAEnumNameSpaceProvidersA) \
    X(WSAEnumNameSpaceProvidersW, "WSAEnumNameSpaceProvidersW", WSAEnumNameSpaceProvidersW) \
    X(WSAEnumNameSpaceProviders, "WSAEnumNameSpaceProvidersA", WSAEnumNameSpaceProvidersA)  \
    X(WSAGetServiceClassNameByClassIdA, "WSAGetServiceClassNameByClassIdA",                 \
      WSAGetServiceClassNameByClassIdA)                                                     \
    X(WSAGetServiceClassNameByClassIdW, "WSAGetServiceClassNameByClassIdW",                 \
      WSAGetServiceClassNameByClassIdW)                                                     \
    X(WSAGetServiceClassNameByClassId, "WSAGetServiceClassNameByClassIdA",                  \
      WSAGetServiceClassNameByClassIdA)                                                     \
    X(WSASetServiceA, "WSASetServiceA", WSASetServiceA)                                     \
    X(WSASetServiceW, "WSASetServiceW", WSASetServiceW)                                     \
    X(WSASetService, "WSASetServiceA", WSASetServiceA)                                      \
    X(WSAProviderConfigChange, "WSAProviderConfigChange", WSAProviderConfigChange)          \
    X(TransmitFile, "TransmitFile", TransmitFile)

#define KO_WINSOCK_DECLARE_ENTRY(AName, AExport, ADeclaration) \
    extern TEntry<decltype(&::ADeclaration)> AName;
KO_WINSOCK_ENTRIES(KO_WINSOCK_DECLARE_ENTRY)
#undef KO_WINSOCK_DECLARE_ENTRY

/// The number of entries above.
extern const int EntryCount;

/// WSARecvMsg, reached through the extension pointer WSAIoctl gives for its identifier, which
/// is fetched on every call. -1 without receiving when WSAIoctl cannot give it.
int ReceiveMessage(SOCKET ASocket, WSAMSG* VMessage, DWORD* VCount, WSAOVERLAPPED* AOverlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE ACompletion);

/// The control-message walk over a WSAMSG's control buffer: Winsock's 12-byte header (length,
/// level, type) before each message's data, each aligned to 4 bytes.
WSACMSGHDR* FirstControlHeader(const WSAMSG& AMessage);
WSACMSGHDR* NextControlHeader(const WSAMSG& AMessage, const WSACMSGHDR* AHeader);
std::uint8_t* ControlData(WSACMSGHDR* AHeader);
/// The room a control message with ADataLength bytes of data takes.
std::size_t ControlSpace(std::size_t ADataLength);

}  // namespace ko::winsock
