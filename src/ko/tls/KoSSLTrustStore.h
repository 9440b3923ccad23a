// The trusted roots of a handler's connections, loaded once and shared by the context of each
// connection: reading the system's bundle takes tens of milliseconds, which a run of fresh
// connections must not pay every time.
#pragma once

#include <filesystem>
#include <string>

namespace ko {

namespace ossl {
struct X509_STORE;
}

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
    /// Forgets the loaded roots.
    void Clear();

private:
    ossl::X509_STORE* store_ = nullptr;
    std::string rootCertFile_;
    std::string verifyDirs_;
    bool useSystemBundle_ = true;
    std::filesystem::file_time_type rootCertTime_;
};

}  // namespace ko
