// The proxy options: one proxy of any kind, a chain of SOCKS proxies, and the proxy's
// credentials.
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

// curl's --socks4 HOST[:PORT] and its siblings: -x with the scheme the option stands for.
template <const char* Scheme>
void SetSocksProxy(TKofetchOptions& AOptions, const std::string& AOption,
                   const std::string& AText) {
    AOptions.Proxy = ParseProxy(AOption, std::string(Scheme) + "://" + AText);
    AOptions.ProxyGiven = true;
}

void SetProxy(TKofetchOptions& AOptions, const std::string& AOption, const std::string& AText) {
    AOptions.Proxy = ParseProxy(AOption, AText);
    AOptions.ProxyGiven = true;
}

void SetProxyChain(TKofetchOptions& AOptions, const std::string& AOption,
                   const std::string& AText) {
    AOptions.ProxyChain = ParseProxyChain(AOption, AText);
}

const TOptionEntry Entries[] = {
    {'x', "--proxy", "[SCHEME://][USER:PASS@]HOST[:PORT]", hsProxy,
     "send every request through the proxy at HOST (an IPv6 address in brackets), port 1080 "
     "unless PORT is given. USER and PASS are percent-decoded (%40 for \"@\", %3A for \":\") and "
     "win over -U's. SCHEME is one of:\n"
     "  http     (the default) http URLs go to it in absolute form,\n"
     "           https URLs through a CONNECT tunnel; USER:PASS are sent\n"
     "           as Basic credentials with every request\n"
     "  socks4   the server's name is resolved here (IPv4); USER is the\n"
     "           user id\n"
     "  socks4a  the proxy resolves the server's name\n"
     "  socks5   the name is resolved here; USER:PASS log in to the proxy\n"
     "  socks5h  the proxy resolves the name\n"
     "\"\" means no proxy",
     SetProxy},
    {0, "--socks4", "HOST[:PORT]", hsProxy, "the same as -x socks4://HOST[:PORT]",
     SetSocksProxy<Socks4Scheme>},
    {0, "--socks4a", "HOST[:PORT]", hsProxy, "the same as -x socks4a://HOST[:PORT]",
     SetSocksProxy<Socks4aScheme>},
    {0, "--socks5", "HOST[:PORT]", hsProxy, "the same as -x socks5://HOST[:PORT]",
     SetSocksProxy<Socks5Scheme>},
    {0, "--socks5-hostname", "HOST[:PORT]", hsProxy, "the same as -x socks5h://HOST[:PORT]",
     SetSocksProxy<Socks5hScheme>},
    {0, "--proxy-chain", "URL,URL,...", hsProxy,
     "go through several SOCKS proxies in order (each as -x takes it, SOCKS only): the first is "
     "connected to, each opens the tunnel to the next, the last to the server. With -x http://, "
     "the HTTP proxy is reached through the chain. -v shows each hop",
     SetProxyChain},
    {'p', "--proxytunnel", nullptr, hsProxy,
     "send http URLs through a CONNECT tunnel to their server as well",
     SetFlag<&TKofetchOptions::ProxyTunnel>},
    {'U', "--proxy-user", "USER:PASS", hsProxy,
     "credentials for the proxy (Basic for an HTTP proxy, the login of a SOCKS 5 proxy, the user "
     "id of a SOCKS 4 one) that names none itself",
     SetOptionalText<&TKofetchOptions::ProxyCredentials>},
};

}  // namespace

std::span<const TOptionEntry> ProxyOptions() {
    return Entries;
}

}  // namespace ko::kofetch
