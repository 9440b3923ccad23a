// The base of the TLS-capable I/O handlers: a TCP handler that can switch between clear text and
// TLS on an open connection, and that knows the URI of the peer it talks to.
#pragma once

#include <string>

#include "net/KoIOHandlerStack.h"

namespace ko {

/// A TCP handler the HTTP client may run TLS through. This base carries no TLS: it only keeps
/// the two settings, so the client can drive any TLS handler through them.
class TKoSSLIOHandlerSocketBase : public TKoIOHandlerStack {
public:
    explicit TKoSSLIOHandlerSocketBase(TComponent* AOwner);

    /// True while the connection carries clear text (on creation). A TLS handler overrides the
    /// setter: setting false on an open connection starts TLS there.
    bool ClearText() const { return clearText_; }
    virtual void SetClearText(bool AValue) { clearText_ = AValue; }
    /// The URI of the peer, without user information and fragment (for the TLS layer's checks).
    const std::string& TargetUri() const { return targetUri_; }
    void SetTargetUri(const std::string& AValue) { targetUri_ = AValue; }

protected:
    void SetUpComponent();

private:
    bool clearText_ = true;
    std::string targetUri_;
};

}  // namespace ko
