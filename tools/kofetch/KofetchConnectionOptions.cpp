// The connection options: where a name is connected, which address family and local end are
// used, how fast the body may come, and which hosts skip the proxy.
#include "KofetchConnection.h"
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

// Keeps the text as given and drops the parsed entry, so the parse here is a check alone. Entries
// are appended in command-line order, and that order must survive: of two for the same host the
// later wins.
void AddResolve(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    ParseResolveEntry(AName, AValue);  // raises for a malformed entry, before anything is sent
    AOptions.Resolve.push_back(AValue);
}

// Checked and kept as text like a --resolve entry, but here the first match is used, so appending
// also decides which entry wins.
void AddConnectTo(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    ParseConnectToEntry(AName, AValue);
    AOptions.ConnectTo.push_back(AValue);
}

void SetLocalPort(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    ParseLocalPortRange(AName, AValue);
    // A plain assignment: a repeated --local-port replaces the earlier range instead of adding to
    // it.
    AOptions.LocalPort = AValue;
}

// Refuses only a value with no name in it. Whether the name exists on this machine shows at a
// connect, as EKofetchInterface.
void SetInterface(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    const std::size_t bang = AValue.find('!');
    // The "!" stays in the prefix: "if!eth0" gives "if!", and a value without "!" gives an empty
    // prefix.
    const std::string prefix = bang == std::string::npos ? "" : AValue.substr(0, bang + 1);
    const bool marked = prefix == "if!" || prefix == "host!";
    // Only the two known markers count as a prefix. "host!" has 5 characters, all of them marker,
    // and is refused, as is an empty value (0 equals 0); "if!eth0" has 7 against 3 and passes.
    // "x!" is unmarked, so it passes as a bare name.
    if (AValue.size() == (marked ? prefix.size() : 0))
        RaiseUsage(AName + " needs an interface name, an address or a host");
    AOptions.Interface = AValue;
}

// A row without a letter holds 0, and one without a value holds nullptr for its placeholder. -4
// and -6 write the same field, so the last one given decides the family.
const TOptionEntry Entries[] = {
    {0, "--resolve", "HOST:PORT:ADDR[,ADDR]", hsConnection,
     "connect to ADDR instead of looking HOST up, for connections to HOST and PORT (\"*\" as "
     "HOST: to every host); an IPv6 HOST or ADDR may be written in brackets. Of several ADDRs "
     "the first that -4 or -6 allows is used. The Host header and the certificate check keep "
     "HOST. A proxy's own host is looked up through the entries too. Several --resolve add up; "
     "one for the host itself wins over \"*\", and of two for the same the later",
     AddResolve},
    {0, "--connect-to", "HOST1:PORT1:HOST2:PORT2", hsConnection,
     "connect to HOST2:PORT2 instead, for URLs of HOST1 and PORT1 (an empty HOST1 or PORT1 "
     "matches any; an empty HOST2 or PORT2 keeps the URL's); HOST2 is looked up as usual, "
     "--resolve included. The Host header and the certificate check keep the URL's. Of several "
     "the first that matches is used; through a proxy none is",
     AddConnectTo},
    {'4', "--ipv4", nullptr, hsConnection,
     "connect to IPv4 addresses only: a name is looked up for IPv4 alone, with no IPv6 "
     "address tried after it",
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.IpFamily = ifIPv4Only; }},
    {'6', "--ipv6", nullptr, hsConnection,
     "connect to IPv6 addresses only: a name is looked up for IPv6 alone",
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.IpFamily = ifIPv6Only; }},
    {0, "--interface", "NAME", hsConnection,
     "send from this local address: a network interface's (\"if!NAME\" to say so), an "
     "address, or a host name's (\"host!NAME\"); a bare NAME is tried as an interface first. "
     "The address of the connection's family (IPv4 or IPv6) is the one used",
     SetInterface},
    {0, "--local-port", "N[-M]", hsConnection,
     "send from local port N, or a free one from N to M (1 to 65535)", SetLocalPort},
    {0, "--limit-rate", "BYTES", hsConnection,
     "move at most BYTES a second, each way (suffix k, m or g: 10M is ten MiB a second), so "
     "that any second or more of the transfer stays within 5% of it",
     SetSize<&TKofetchOptions::LimitRate>},
    {0, "--noproxy", "LIST", hsConnection,
     "the hosts reached without a proxy (that of -x too), in place of no_proxy: names (a name "
     "covers its subdomains; a leading \".\" too), addresses, \"*\" for all, separated by "
     "commas",
     SetOptionalText<&TKofetchOptions::NoProxy>},
};

}  // namespace

// The span views the static array, so it stays valid for the whole run and a new row needs no
// count changed.
std::span<const TOptionEntry> ConnectionOptions() {
    return Entries;
}

}  // namespace ko::kofetch
