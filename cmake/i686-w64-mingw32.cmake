# Cross build for 32-bit Windows with the distribution's mingw-w64 compiler (POSIX thread model,
# so std::thread and std::mutex work). Libraries built for the target are looked for under
# KO_WINDOWS_DEPS (scripts/windows-deps.sh prints it) and in the compiler's own sysroot, never
# in the build machine's folders.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KO_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KO_MINGW_PREFIX}-windres)

if(NOT KO_WINDOWS_DEPS)
    message(FATAL_ERROR "KO_WINDOWS_DEPS must name the target's libraries: "
        "-DKO_WINDOWS_DEPS=$(scripts/windows-deps.sh | tail -n 1)")
endif()
# Kept for try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KO_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${KO_MINGW_PREFIX} ${KO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files, with their paths as written.
set(ENV{PKG_CONFIG_LIBDIR} ${KO_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The programs carry the compiler's run-time libraries and zlib, so only the OpenSSL DLLs ship
# beside them.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
