// The trusted roots of a handler's connections, loaded once and shared by the context of each
// connection: reading the system's bundle takes tens of milliseconds, which a run of fresh
// connections must not pay every time. Handlers on several threads may share one.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace ko {

namespace ossl {
struct SSL_CTX;
struct X509_STORE;
}  // namespace ossl

class TKoSSLTrustStore {
public:
    TKoSSLTrustStore() = default;
    ~TKoSSLTrustStore();
    TKoSSLTrustStore(const TKoSSLTrustStore&) = delete;
    TKoSSLTrustStore& operator=(const TKoSSLTrustStore&) = delete;

    /// The system's trusted roots plus ARootCertFile and AVerifyDirs (either may be empty),
    /// loaded on the first call and again when the arguments differ or ARootCertFile changed on
    /// disk. Without AUseSystemBundle the system's roots come from its hashed folder alone.
    /// Raises EKoOSSLLoadingRootCertError "Could not load root certificate." when a file or
    /// folder cannot be loaded. The library must be started.
    ossl::X509_STORE* StoreFor(const std::string& ARootCertFile, const std::string& AVerifyDirs,
                               bool AUseSystemBundle);
    /// Gives AContext the roots StoreFor answers, under the store's lock, so that another
    /// thread's call cannot free them on the way. Raises as StoreFor does.
    void InstallInto(ossl::SSL_CTX* AContext, const std::string& ARootCertFile,
                     const std::string& AVerifyDirs, bool AUseSystemBundle);
    /// Forgets the loaded roots.
    void Clear();

private:
    void ClearLocked();

    std::recursive_mutex lock_;
    ossl::X509_STORE* store_ = nullptr;
    std::string rootCertFile_;
    std::string verifyDirs_;
    bool useSystemBundle_ = true;
    std::filesystem::file_time_type rootCertTime_;
};

}  // namespace ko
