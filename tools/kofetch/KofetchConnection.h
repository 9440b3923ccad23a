// Where kofetch connects: --resolve and --connect-to entries, the address family of -4 and -6,
// and the local end of --interface and --local-port, read from their text and applied to a
// connection's handler.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KofetchOptions.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/platform/Exception.h"

namespace ko {
class TKoIOHandlerSocket;
class TKoProxyConnectionInfo;
}  // namespace ko

namespace ko::kofetch {

/// --interface names no interface, address or host this machine can send from, or one without
/// an address of the connection's family (curl's exit code 45, "Couldn't bind to ..."). The
/// message names the text as given.
KO_PLATFORM_EXCEPTION(EKofetchInterface, Exception);

/// --resolve HOST:PORT:ADDR[,ADDR...]; HOST "*" matches every host. Addresses keep no brackets.
struct TResolveEntry {
    std::string Host;
    int Port = 0;
    std::vector<std::string> Addresses;
};

/// --connect-to HOST1:PORT1:HOST2:PORT2; an empty HOST1 or PORT1 (0) matches any, an empty
/// HOST2 or PORT2 (0) keeps the URL's.
struct TConnectToEntry {
    std::string FromHost;
    int FromPort = 0;
    std::string ToHost;
    int ToPort = 0;
};

/// Raise EKofetchUsage naming AOption and the text for a malformed entry. A host may be an IPv6
/// address in brackets; ports are 1 to 65535; every ADDR must be an IP address. A leading "+"
/// of a --resolve entry (curl's mark for an entry that may expire) is read past.
TResolveEntry ParseResolveEntry(const std::string& AOption, const std::string& AText);
TConnectToEntry ParseConnectToEntry(const std::string& AOption, const std::string& AText);
/// --local-port N[-M]: the first and last port (equal for N alone), 1 to 65535, M not below N.
std::pair<int, int> ParseLocalPortRange(const std::string& AOption, const std::string& AText);

/// AHost:APort as --resolve and -4/-6 steer a name that is resolved here for a SOCKS proxy
/// (--connect-to steers the first connect alone): an address to hand over, or the name still to
/// look up, with its IP version. Raises as a steered connect does.
TKoConnectTarget SteeredName(const TKofetchOptions& AOptions, const std::string& AHost,
                             int APort);

/// Applies the connection options of AOptions to AHandler through its OnResolveTarget and
/// OnSocketCreated events, which it takes over: before each connect, --connect-to (not to a
/// proxy), then --resolve (to the origin's name or a proxy's; the first ADDR of the family
/// allowed), then -4/-6 (one family, no fallback); at each socket, the local end for the
/// socket's family. The HTTP proxy of a connect is the one AHttpProxy holds at that time (the
/// client's ProxyParams, which must then outlive the handler's connects), or -x's without it.
/// Raises EKofetchUsage for malformed entries. At a connect, a --resolve entry with no address
/// of the family fails as a lookup (EKoSocketError 11001), an address of the other family as a
/// connect (EKoConnectException), and --interface as EKofetchInterface.
void ApplyConnectionOptions(const TKofetchOptions& AOptions, TKoIOHandlerSocket& AHandler,
                            const TKoProxyConnectionInfo* AHttpProxy = nullptr);

}  // namespace ko::kofetch
