// A stand-in for the IPv6 support library: exports the lookups by name, all three or (with
// KO_STUB_WITHOUT_GETNAMEINFO) all but getnameinfo. Its lookups answer nothing; the tests only
// see which library the binding keeps.
#include <winsock2.h>
#include <ws2tcpip.h>

extern "C" {

__declspec(dllexport) int WSAAPI
    getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** VResult) {
    *VResult = nullptr;
    return WSAHOST_NOT_FOUND;
}

#ifndef KO_STUB_WITHOUT_GETNAMEINFO
__declspec(dllexport) int WSAAPI
    getnameinfo(const sockaddr*, socklen_t, char*, DWORD, char*, DWORD, int) {
    return WSAHOST_NOT_FOUND;
}
#endif

__declspec(dllexport) void WSAAPI freeaddrinfo(addrinfo*) {}
}
