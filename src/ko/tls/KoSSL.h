// The base of the TLS-capable I/O handlers: a TCP handler that can switch between clear text and
// TLS on an open connection, and that knows the URI of the peer it talks to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ko/net/KoIOHandlerStack.h"
#include "ko/platform/Persistent.h"

namespace ko {

/// A TCP handler the HTTP client may run TLS through; the client drives any TLS handler through
/// ClearText, TargetUri, StartTls and UpgradeToTls.
class TKoSSLIOHandlerSocketBase : public TKoIOHandlerStack {
public:
    explicit TKoSSLIOHandlerSocketBase(TComponent* AOwner);

    /// False (on creation) while the connection is to carry TLS. A TLS handler's setter starts
    /// TLS on an open connection when set to false, through UpgradeToTls.
    bool ClearText() const { return clearText_; }
    virtual void SetClearText(bool AValue) { clearText_ = AValue; }
    /// The URI of the peer, without user information and fragment: the TLS layer checks the
    /// server's certificate against its host.
    const std::string& TargetUri() const { return targetUri_; }
    virtual void SetTargetUri(const std::string& AValue) { targetUri_ = AValue; }
    /// A new unconnected handler of the same class and settings, without an owner.
    virtual std::unique_ptr<TKoSSLIOHandlerSocketBase> MakeCopy() const = 0;
    /// Makes TLS ready (raising when it cannot be had) and, on an open connection that is not
    /// in clear text, runs the handshake.
    virtual void StartTls() = 0;
    /// The open connection, in clear so far (a proxy's tunnel, say), carries TLS from now on:
    /// the handshake runs here and ClearText is false afterwards. Raises what the handshake
    /// raises, and EKoException "Not Connected" without an open connection.
    virtual void UpgradeToTls() = 0;

protected:
    void SetUpComponent();
    /// Stores the flag without the setter's effects.
    void StoreClearText(bool AValue) { clearText_ = AValue; }

private:
    bool clearText_;  // SetUpComponent sets the default
    std::string targetUri_;
};

/// A class reference to a TLS handler class, creating handlers with an owner.
using TKoSSLHandlerClass = TClassRef<TKoSSLIOHandlerSocketBase, TComponent*>;

/// One TLS provider: its texts and its handler classes.
struct TKoSSLRegEntry {
    std::string ProductName;
    std::string Vendor;
    std::string LegalNotice;
    std::string Description;
    std::string WebAddress;
    TKoSSLHandlerClass ClientClass;
    TKoSSLHandlerClass ServerClass;
};

/// The process-wide list of TLS providers, in the order they registered.
const std::vector<TKoSSLRegEntry>& TlsProviders();
/// Appends a provider; answers true, so a unit can register from a static initialiser.
bool RegisterTlsProvider(const std::string& AProduct, const std::string& AVendor,
                         const std::string& ALegalNotice, TKoSSLHandlerClass AServerClass,
                         TKoSSLHandlerClass AClientClass, const std::string& AWebAddress,
                         const std::string& ADescription);

}  // namespace ko
