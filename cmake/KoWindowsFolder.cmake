# The Windows programs as a user runs and ships them: one folder with Project1.exe, kofetch.exe,
# OpenSSL's two DLLs, which both load at run time and Windows looks for beside the program first,
# and a README.txt that says where the trusted roots go.
#
# - In the build tree the DLLs are copied beside each program, so both fetch over HTTPS from where
#   they were built.
# - `cmake --build <tree> --target package` (or `cpack` in the tree) makes that folder as one zip,
#   ko-<version>-win32.zip, holding the folder ko-<version>-win32/ and nothing else.
# - `cmake --install <tree> --component windows_folder --prefix <folder>` puts the same files in a
#   folder. A plain `cmake --install` leaves them out and installs the library's package alone,
#   as it does on Linux.
#
# Included by the top CMakeLists.txt for a Windows build of the programs; KO_WINDOWS_DEPS names
# the target's libraries (scripts/windows-deps.sh).

set(KO_OPENSSL_DLLS ${KO_WINDOWS_DEPS}/bin/libcrypto-3.dll ${KO_WINDOWS_DEPS}/bin/libssl-3.dll)
foreach(dll ${KO_OPENSSL_DLLS})
    if(NOT EXISTS ${dll})
        message(FATAL_ERROR "${dll} is missing: the Windows programs load it at run time "
            "(scripts/windows-deps.sh builds it into KO_WINDOWS_DEPS)")
    endif()
endforeach()

set(KO_WINDOWS_PROGRAMS)
foreach(program Project1 kofetch)
    if(TARGET ${program})
        list(APPEND KO_WINDOWS_PROGRAMS ${program})
    endif()
endforeach()

# Copied by the build rather than at configure time, so a DLL deleted from a program's folder, or
# a newer one in KO_WINDOWS_DEPS, is copied again by the next build. The folders are the ones
# the programs are linked into (a single-configuration generator, as the toolchain file is used).
set(KO_DLLS_BESIDE_PROGRAMS)
foreach(program ${KO_WINDOWS_PROGRAMS})
    get_target_property(program_dir ${program} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT program_dir)
        get_target_property(program_dir ${program} BINARY_DIR)
    endif()
    foreach(dll ${KO_OPENSSL_DLLS})
        get_filename_component(dll_name ${dll} NAME)
        add_custom_command(OUTPUT ${program_dir}/${dll_name}
            COMMAND ${CMAKE_COMMAND} -E copy ${dll} ${program_dir}/${dll_name}
            DEPENDS ${dll}
            COMMENT "Copying ${dll_name} beside ${program}" VERBATIM)
        list(APPEND KO_DLLS_BESIDE_PROGRAMS ${program_dir}/${dll_name})
    endforeach()
endforeach()
add_custom_target(ko_openssl_dlls ALL DEPENDS ${KO_DLLS_BESIDE_PROGRAMS})
foreach(program ${KO_WINDOWS_PROGRAMS})
    # Building a program alone (--target kofetch) brings its DLLs too.
    add_dependencies(${program} ko_openssl_dlls)
endforeach()

# Windows line ends, so Notepad of any age shows it as written.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-folder-README.txt.in
    ${PROJECT_BINARY_DIR}/windows-folder/README.txt @ONLY NEWLINE_STYLE CRLF)

# EXCLUDE_FROM_ALL: only the component's own install (and so the package) takes these files.
install(TARGETS ${KO_WINDOWS_PROGRAMS} RUNTIME DESTINATION .
    COMPONENT windows_folder EXCLUDE_FROM_ALL)
install(FILES ${KO_OPENSSL_DLLS} ${PROJECT_BINARY_DIR}/windows-folder/README.txt DESTINATION .
    COMPONENT windows_folder EXCLUDE_FROM_ALL)

# The zip holds that one component (not the library's package, which is for building against),
# inside one top folder of the zip's own name.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ko)
set(CPACK_PACKAGE_VENDOR ko)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ko-${PROJECT_VERSION}-win32)
# Read off before include(CPack), which leaves the source package's name in that variable.
set(KO_WINDOWS_ZIP_NAME ${CPACK_PACKAGE_FILE_NAME}.zip)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ko's window program and kofetch for 32-bit Windows")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};ko;windows_folder;/")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
