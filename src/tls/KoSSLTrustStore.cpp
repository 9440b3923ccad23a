/*
 * Builds an OpenSSL store of trusted roots from the library's default paths plus the caller's file
 * and folders, and keeps it for later calls. StoreFor compares its arguments and the root file's
 * modification time with those of the kept store, and rebuilds on a difference. The store stays
 * owned by this class, and a rebuild or Clear releases that ownership.
 */
#include "tls/KoSSLTrustStore.h"

#include <system_error>

#include "core/KoException.h"
#include "core/KoResourceStrings.h"
#include "tls/KoSSLOpenSSLHeaders.h"

namespace ko {

namespace {

const char* TextOrNull(const std::string& AText) {
    return AText.empty() ? nullptr : AText.c_str();
}

std::filesystem::file_time_type ModifiedAt(const std::string& AFile) {
    std::error_code unreadable;
    // An empty name and an unreadable file both give the default time, so neither looks like a
    // change from one call to the next.
    if (AFile.empty()) return {};
    const auto time = std::filesystem::last_write_time(AFile, unreadable);
    return unreadable ? std::filesystem::file_time_type{} : time;
}

}  // namespace

TKoSSLTrustStore::~TKoSSLTrustStore() {
    Clear();
}

void TKoSSLTrustStore::Clear() {
    // After the library's teardown at exit there is nothing left to free it with.
    if (store_ != nullptr && ossl::TlsLibraryStarted()) ossl::Api().X509_STORE_free(store_);
    store_ = nullptr;
}

ossl::X509_STORE* TKoSSLTrustStore::StoreFor(const std::string& ARootCertFile,
                                             const std::string& AVerifyDirs) {
    // Read before loading, so a file rewritten during the load shows a different time on the next
    // call and is loaded again.
    const auto modified = ModifiedAt(ARootCertFile);
    if (store_ != nullptr && ARootCertFile == rootCertFile_ && AVerifyDirs == verifyDirs_ &&
        modified == rootCertTime_)
        return store_;
    Clear();
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    ossl::X509_STORE* store = api.X509_STORE_new();
    EKoOSSLCreatingContextError::RaiseIfUnset(store, RSOSSLCreatingContextError);
    api.X509_STORE_set_default_paths(store);
    const bool named = !ARootCertFile.empty() || !AVerifyDirs.empty();
    // The library reports failure when both locations are null, hence the test of named first.
    if (named && api.X509_STORE_load_locations(store, TextOrNull(ARootCertFile),
                                               TextOrNull(AVerifyDirs)) <= 0) {
        api.X509_STORE_free(store);
        api.ERR_clear_error();
        EKoOSSLLoadingRootCertError::RaiseNew(RSOSSLLoadingRootCertError);
    }
    api.ERR_clear_error();
    // Kept only after a successful load; a failed one leaves store_ null, so the next call tries
    // again.
    store_ = store;
    rootCertFile_ = ARootCertFile;
    verifyDirs_ = AVerifyDirs;
    rootCertTime_ = modified;
    return store_;
}

}  // namespace ko
