#include "ko/platform/DynamicLibrary.h"

#include <windows.h>

#include "ko/platform/OSServices.h"

namespace ko {

namespace {

thread_local std::string lastLoadError;

}  // namespace

TLibraryHandle LoadDynamicLibrary(const std::string& AFileName) {
    // No "cannot find the DLL" box from the system: the caller reports the failure itself.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // A bare name is looked for beside the program and in the system's folder only, never in
    // the working folder or along PATH, where anyone could put a library of that name.
    const bool bareName = AFileName.find_first_of("\\/:") == std::string::npos;
    HMODULE library = LoadLibraryExA(
        AFileName.c_str(), nullptr,
        bareName ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
    const DWORD error = GetLastError();
    SetErrorMode(previousMode);
    if (library == nullptr) {
        lastLoadError =
            AFileName + ": " + SystemErrorText(error) + " (" + std::to_string(error) + ")";
        // Callers that report the system's number read it as the loader left it.
        SetLastError(error);
    }
    return reinterpret_cast<TLibraryHandle>(library);
}

void* FindExport(TLibraryHandle ALibrary, const char* AName) {
    if (ALibrary == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(ALibrary), AName));
}

void FreeDynamicLibrary(TLibraryHandle ALibrary) {
    if (ALibrary != nullptr) FreeLibrary(static_cast<HMODULE>(ALibrary));
}

std::string LastLoadError() {
    return lastLoadError;
}

}  // namespace ko
