#include "ko/tls/KoSSLTrustStore.h"

#include <cstdlib>
#include <system_error>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/OSFiles.h"
#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko {

namespace {

const char* TextOrNull(const std::string& AText) {
    return AText.empty() ? nullptr : AText.c_str();
}

// Whether AFolder holds roots in the library's hashed layout ("5ad8a5d6.0"), so that they can be
// read one at a time as a chain needs them.
bool HoldsHashedRoots(const std::string& AFolder) {
    std::error_code unreadable;
    for (std::filesystem::directory_iterator entry(AFolder, unreadable), end;
         !unreadable && entry != end; entry.increment(unreadable)) {
        const std::string name = entry->path().filename().string();
        if (name.size() >= 10 && name[8] == '.' &&
            name.find_first_not_of("0123456789abcdef") == 8 &&
            name.find_first_not_of("0123456789", 9) == std::string::npos)
            return true;
    }
    return false;
}

// The system's roots. Where they lie in the hashed folder, that is where they are looked up:
// reading the whole bundle file up front takes tens of milliseconds and a megabyte that a
// connection to one server does not need. A bundle named in the environment, or a folder
// without hashed roots, falls back to the library's own default paths, file and folder both,
// unless the caller has ruled the bundle out: then the folder is all there is, hashed or not.
void AddSystemRoots(ossl::X509_STORE* AStore, bool AUseSystemBundle) {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    const char* namedFolder = std::getenv(api.X509_get_default_cert_dir_env());
    const std::string folders = namedFolder ? namedFolder : api.X509_get_default_cert_dir();
    const std::string first = folders.substr(0, folders.find(PathListSeparator()));
    const bool folderAlone =
        !AUseSystemBundle ||
        (std::getenv(api.X509_get_default_cert_file_env()) == nullptr && HoldsHashedRoots(first));
    ossl::X509_LOOKUP* lookup = nullptr;
    if (folderAlone) lookup = api.X509_STORE_add_lookup(AStore, api.X509_LOOKUP_hash_dir());
    const bool added =
        lookup != nullptr && api.X509_LOOKUP_ctrl(lookup, ossl::LookupAddDir, folders.c_str(),
                                                  ossl::FileTypePem, nullptr) == 1;
    if (!added && AUseSystemBundle) api.X509_STORE_set_default_paths(AStore);
}

std::filesystem::file_time_type ModifiedAt(const std::string& AFile) {
    std::error_code unreadable;
    if (AFile.empty()) return {};
    const auto time = std::filesystem::last_write_time(AFile, unreadable);
    return unreadable ? std::filesystem::file_time_type{} : time;
}

}  // namespace

TKoSSLTrustStore::~TKoSSLTrustStore() {
    ClearLocked();
}

void TKoSSLTrustStore::Clear() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ClearLocked();
}

void TKoSSLTrustStore::InstallInto(ossl::SSL_CTX* AContext, const std::string& ARootCertFile,
                                   const std::string& AVerifyDirs, bool AUseSystemBundle) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ossl::Api().SSL_CTX_set1_cert_store(AContext,
                                        StoreFor(ARootCertFile, AVerifyDirs, AUseSystemBundle));
}

void TKoSSLTrustStore::ClearLocked() {
    // After the library's teardown at exit there is nothing left to free it with.
    if (store_ != nullptr && ossl::TlsLibraryStarted()) ossl::Api().X509_STORE_free(store_);
    store_ = nullptr;
}

ossl::X509_STORE* TKoSSLTrustStore::StoreFor(const std::string& ARootCertFile,
                                             const std::string& AVerifyDirs,
                                             bool AUseSystemBundle) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const auto modified = ModifiedAt(ARootCertFile);
    if (store_ != nullptr && ARootCertFile == rootCertFile_ && AVerifyDirs == verifyDirs_ &&
        AUseSystemBundle == useSystemBundle_ && modified == rootCertTime_)
        return store_;
    ClearLocked();
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    ossl::X509_STORE* store = api.X509_STORE_new();
    EKoOSSLCreatingContextError::RaiseIfUnset(store, RSOSSLCreatingContextError);
    AddSystemRoots(store, AUseSystemBundle);
    const bool named = !ARootCertFile.empty() || !AVerifyDirs.empty();
    if (named && api.X509_STORE_load_locations(store, TextOrNull(ARootCertFile),
                                               TextOrNull(AVerifyDirs)) <= 0) {
        api.X509_STORE_free(store);
        api.ERR_clear_error();
        EKoOSSLLoadingRootCertError::RaiseNew(RSOSSLLoadingRootCertError);
    }
    api.ERR_clear_error();
    store_ = store;
    rootCertFile_ = ARootCertFile;
    verifyDirs_ = AVerifyDirs;
    useSystemBundle_ = AUseSystemBundle;
    rootCertTime_ = modified;
    return store_;
}

}  // namespace ko
