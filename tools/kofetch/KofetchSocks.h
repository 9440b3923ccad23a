// kofetch's SOCKS proxies: the chain that -x socks*:// or --proxy-chain names, attached to the
// connection's handler, with each hop shown under -v.
#pragma once

#include <memory>
#include <vector>

#include "KofetchOptions.h"
#include "ko/net/KoComponent.h"

namespace ko {
class TKoIOHandlerSocket;
}  // namespace ko

namespace ko::kofetch {

class TKofetchSocks {
public:
    /// Makes the chain (the first proxy is connected to, each opens the tunnel to the next, the
    /// last to the server) and attaches it to AHandler. AChain holds SOCKS proxies only; -U
    /// gives the credentials of a proxy named without any.
    TKofetchSocks(const TKofetchOptions& AOptions, const std::vector<TProxySetting>& AChain,
                  TKoIOHandlerSocket& AHandler);
    ~TKofetchSocks();
    TKofetchSocks(const TKofetchSocks&) = delete;
    TKofetchSocks& operator=(const TKofetchSocks&) = delete;

private:
    // Owns the proxies, so the handler refers to the first instead of copying it alone.
    TComponent owner_{nullptr};
};

}  // namespace ko::kofetch
