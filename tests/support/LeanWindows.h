// The Windows headers as the tests include them: without the printer, shell and OLE parts,
// whose A/W macros (SetPort, GetObject...) would rename the library's own members, and without
// min/max. Winsock's header first, or windows.h brings the old winsock.h with it.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#endif
