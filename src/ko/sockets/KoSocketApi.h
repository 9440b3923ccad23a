// The system's own declarations of the BSD-style socket records and constants (sockaddr_in,
// AF_INET6, IP_ADD_MEMBERSHIP...), whose values differ between Linux and Windows. Only the
// records and constants are used from them: on Windows every socket function is reached through
// the run-time binding, never through the import library these headers declare.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
