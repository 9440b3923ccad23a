#include "ko/platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace ko {

namespace {

thread_local std::string lastLoadError;

}  // namespace

TLibraryHandle LoadDynamicLibrary(const std::string& AFileName) {
    // Local symbols: two versions of a library in one process must not see each other's.
    TLibraryHandle library = ::dlopen(AFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        lastLoadError = reason != nullptr ? reason : "cannot load " + AFileName;
    }
    return library;
}

void* FindExport(TLibraryHandle ALibrary, const char* AName) {
    return ALibrary != nullptr ? ::dlsym(ALibrary, AName) : nullptr;
}

void FreeDynamicLibrary(TLibraryHandle ALibrary) {
    if (ALibrary != nullptr) ::dlclose(ALibrary);
}

std::string LastLoadError() {
    return lastLoadError;
}

}  // namespace ko
