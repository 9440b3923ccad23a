// The calling thread's name as the system keeps it, read past the library: what NameThread and
// the library's threads set is then checked against the system itself.
#pragma once

#include <string>

#ifdef _WIN32

#include "support/LeanWindows.h"

namespace ko::test {

/// The thread's description; "" when the system has none or cannot tell it.
inline std::string CurrentThreadName() {
    // Looked up, as the library does it: systems before Windows 10 lack it.
    using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto getter = reinterpret_cast<TGetThreadDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (getter == nullptr || FAILED(getter(::GetCurrentThread(), &wide)) || wide == nullptr)
        return {};
    const int length = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string name(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_ACP, 0, wide, -1, name.data(), length, nullptr, nullptr);
    ::LocalFree(wide);
    if (!name.empty()) name.pop_back();  // the terminating zero
    return name;
}

}  // namespace ko::test

#else

#include <pthread.h>

namespace ko::test {

/// The kernel's name of the thread (at most 15 characters); "" when it cannot tell.
inline std::string CurrentThreadName() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace ko::test

#endif
