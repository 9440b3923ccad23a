// The SOCKS 4, 4A and 5 wire formats, without any I/O: the requests a client sends, the result
// codes it decides on, the addresses of a SOCKS 5 reply and the header of a relayed UDP
// datagram. Ports go on the wire most significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ko/core/KoGlobal.h"

namespace ko::socks {

enum TCommand : std::uint8_t { cmdConnect = 1, cmdBind = 2, cmdUdpAssociate = 3 };
enum TAddressType : std::uint8_t { atIPv4 = 1, atName = 3, atIPv6 = 4 };
/// What an answer of the proxy belongs to, for the version byte it must carry.
enum TReplyProtocol { rpSocks4, rpSocks5, rpUsernamePassword };

/// The SOCKS 4 request for AIPv4 (dotted text) or, with an empty AIPv4, the SOCKS 4A request
/// (address 0.0.0.1) that names AHost for the server to resolve.
TBytes Socks4Request(TCommand ACommand, const std::string& AIPv4, const std::string& AHost,
                     std::int32_t APort, const std::string& AUserId);
/// Raises the failure a SOCKS 4 result code stands for; 90 (granted) returns.
void CheckSocks4Result(std::uint8_t ACode);
/// Raises EKoSocksReplyVersionError unless AVersion is what an answer of AProtocol carries (a
/// SOCKS 4 reply 0, a SOCKS 5 answer 5, the user name and password answer 1): a peer that is
/// no SOCKS server must not pass for one.
void CheckReplyVersion(std::uint8_t AVersion, TReplyProtocol AProtocol);

/// Version 5 offering the one method (0: none, 2: user name and password).
TBytes Socks5MethodOffer(std::uint8_t AMethod);
/// The user name and password sub-negotiation. Raises EKoRangeException when either is longer
/// than 255 bytes.
TBytes Socks5Credentials(const std::string& AUsername, const std::string& APassword);
/// The address type for AHost: IPv6 for an IPv6 literal, IPv4 for a dotted address, else a name.
TAddressType Socks5AddressTypeOf(const std::string& AHost);
/// The address type byte and the address of AHost, as a request and a datagram header carry
/// them. Raises EKoRangeException for a name longer than 255 bytes.
TBytes Socks5Address(const std::string& AHost);
/// The SOCKS 5 request for AHost:APort.
TBytes Socks5Request(TCommand ACommand, const std::string& AHost, std::int32_t APort);
/// Raises the failure a SOCKS 5 result code stands for; 0 (success) returns.
void CheckSocks5Result(std::uint8_t ACode);

/// How many bytes the address of type AType takes after the type byte, given the first of them
/// (a name's length byte). Raises EKoSocksUnknownError for a type that is none of 1, 3 and 4.
std::size_t Socks5AddressLength(std::uint8_t AType, std::uint8_t AFirstByte);

/// An address and port as a SOCKS 5 reply or datagram header names them.
struct TEndpoint {
    TAddressType Type = atIPv4;
    std::string Address;  // dotted text, the name as sent, or the IPv6 text
    std::int32_t Port = 0;
};
/// Reads the address of type AType and the port from the ALength bytes at AData (which must be
/// exactly Socks5AddressLength + 2 of them).
TEndpoint Socks5Endpoint(std::uint8_t AType, const std::uint8_t* AData, std::size_t ALength);

/// The port and IPv4 address of a SOCKS 4 reply, from its 6 bytes at AData.
TEndpoint Socks4Endpoint(const std::uint8_t* AData);

/// The longest datagram header: reserved, fragment, type, a name of 255 bytes, port.
inline constexpr std::size_t MaxDatagramHeader = 4 + 1 + 255 + 2;

/// The header in front of a datagram relayed to AHost:APort.
TBytes DatagramHeader(const std::string& AHost, std::int32_t APort);
/// A relayed datagram taken apart: its sender and where its data starts.
struct TDatagram {
    bool Whole = false;  // false: shorter than its header, or a fragment: no data
    TEndpoint Sender;
    std::size_t DataOffset = 0;
};
TDatagram ParseDatagram(const std::uint8_t* AData, std::size_t ALength);

}  // namespace ko::socks
