#include "ko/net/KoSocksWire.h"

#include <iterator>
#include <memory>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/sockets/KoIPAddress.h"
#include "ko/sockets/KoStack.h"

namespace ko::socks {

namespace {

constexpr std::uint8_t kSocks4 = 4;
constexpr std::uint8_t kSocks5 = 5;
constexpr std::size_t kMaxField = 255;

void AppendPort(TBytes& VBytes, std::int32_t APort) {
    const std::uint8_t port[2] = {static_cast<std::uint8_t>((APort >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(APort & 0xFF)};
    VBytes.insert(VBytes.end(), std::begin(port), std::end(port));
}

void AppendText(TBytes& VBytes, const std::string& AText) {
    VBytes.insert(VBytes.end(), AText.begin(), AText.end());
}

// One length byte and the text; longer than a byte can count is refused before anything goes.
void AppendCounted(TBytes& VBytes, const std::string& AText, const char* AWhat) {
    if (AText.size() > kMaxField)
        EKoRangeException::RaiseNew(
            FormatText(RSSocksFieldTooLong, AWhat, static_cast<int>(AText.size())));
    VBytes.push_back(static_cast<std::uint8_t>(AText.size()));
    AppendText(VBytes, AText);
}

// The address bytes of a literal in network order; bytes that cannot be parsed stay 0.
void AppendLiteral(TBytes& VBytes, const std::string& AHost, std::size_t ASize) {
    std::unique_ptr<TKoIPAddress> address = TKoIPAddress::FromText(AHost);
    TBytes bytes = address ? address->NetworkOrderBytes() : TBytes();
    bytes.resize(ASize, 0);
    VBytes.insert(VBytes.end(), bytes.begin(), bytes.end());
}

std::int32_t PortAt(const std::uint8_t* AData) {
    return (AData[0] << 8) | AData[1];
}

std::string IPv6TextAt(const std::uint8_t* AData) {
    TKoIPv6Address words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>((AData[2 * i] << 8) | AData[2 * i + 1]);
    return IPv6WordsToText(words);
}

std::string IPv4TextAt(const std::uint8_t* AData) {
    return std::to_string(AData[0]) + "." + std::to_string(AData[1]) + "." +
           std::to_string(AData[2]) + "." + std::to_string(AData[3]);
}

}  // namespace

TBytes Socks4Request(TCommand ACommand, const std::string& AIPv4, const std::string& AHost,
                     std::int32_t APort, const std::string& AUserId) {
    TBytes request{kSocks4, ACommand};
    request.reserve(9 + AUserId.size() + AHost.size() + 1);
    AppendPort(request, APort);
    if (AIPv4.empty())
        request.insert(request.end(), {0, 0, 0, 1});
    else
        AppendLiteral(request, AIPv4, 4);
    AppendText(request, AUserId);
    request.push_back(0);
    if (AIPv4.empty()) {
        AppendText(request, AHost);
        request.push_back(0);
    }
    return request;
}

void CheckSocks4Result(std::uint8_t ACode) {
    switch (ACode) {
        case 90:
            return;
        case 91:
            EKoSocksRequestFailed::RaiseNew(RSSocksRequestFailed);
        case 92:
            EKoSocksRequestServerFailed::RaiseNew(RSSocksRequestServerFailed);
        case 93:
            EKoSocksRequestIdentFailed::RaiseNew(RSSocksRequestIdentFailed);
        default:
            EKoSocksUnknownError::RaiseNew(RSSocksUnknownError);
    }
}

void CheckReplyVersion(std::uint8_t AVersion, TReplyProtocol AProtocol) {
    switch (AProtocol) {
        case rpSocks4:
            if (AVersion != 0)
                EKoSocksReplyVersionError::RaiseNew(
                    FormatText(RSSocks4ReplyVersion, int{AVersion}));
            return;
        case rpSocks5:
            if (AVersion != kSocks5)
                EKoSocksReplyVersionError::RaiseNew(
                    FormatText(RSSocks5ReplyVersion, int{AVersion}));
            return;
        case rpUsernamePassword:
            if (AVersion != 1)
                EKoSocksReplyVersionError::RaiseNew(
                    FormatText(RSSocksCredentialsReplyVersion, int{AVersion}));
            return;
    }
}

TBytes Socks5MethodOffer(std::uint8_t AMethod) {
    return {kSocks5, 1, AMethod};
}

TBytes Socks5Credentials(const std::string& AUsername, const std::string& APassword) {
    TBytes bytes{1};
    AppendCounted(bytes, AUsername, "user name");
    AppendCounted(bytes, APassword, "password");
    return bytes;
}

TAddressType Socks5AddressTypeOf(const std::string& AHost) {
    if (!TKoStack::CanonicalIPv6(AHost).empty()) return atIPv6;
    if (TKoStack::IsIPv4Text(AHost)) return atIPv4;
    return atName;
}

TBytes Socks5Address(const std::string& AHost) {
    TAddressType type = Socks5AddressTypeOf(AHost);
    TBytes bytes{type};
    if (type == atIPv6)
        AppendLiteral(bytes, AHost, 16);
    else if (type == atIPv4)
        AppendLiteral(bytes, AHost, 4);
    else
        AppendCounted(bytes, AHost, "host name");
    return bytes;
}

TBytes Socks5Request(TCommand ACommand, const std::string& AHost, std::int32_t APort) {
    TBytes request{kSocks5, ACommand, 0};
    TBytes address = Socks5Address(AHost);
    request.insert(request.end(), address.begin(), address.end());
    AppendPort(request, APort);
    return request;
}

void CheckSocks5Result(std::uint8_t ACode) {
    switch (ACode) {
        case 0:
            return;
        case 1:
            EKoSocksServerGeneralError::RaiseNew(RSSocksServerGeneralError);
        case 2:
            EKoSocksServerPermissionError::RaiseNew(RSSocksServerPermissionError);
        case 3:
            EKoSocksServerNetUnreachableError::RaiseNew(RSSocksServerNetUnreachableError);
        case 4:
            EKoSocksServerHostUnreachableError::RaiseNew(RSSocksServerHostUnreachableError);
        case 5:
            EKoSocksServerConnectionRefusedError::RaiseNew(RSSocksServerConnectionRefusedError);
        case 6:
            EKoSocksServerTTLExpiredError::RaiseNew(RSSocksServerTTLExpiredError);
        case 7:
            EKoSocksServerCommandError::RaiseNew(RSSocksServerCommandError);
        case 8:
            EKoSocksServerAddressError::RaiseNew(RSSocksServerAddressError);
        default:
            EKoSocksUnknownError::RaiseNew(RSSocksUnknownError);
    }
}

std::size_t Socks5AddressLength(std::uint8_t AType, std::uint8_t AFirstByte) {
    switch (AType) {
        case atIPv4:
            return 4;
        case atName:
            return 1 + static_cast<std::size_t>(AFirstByte);
        case atIPv6:
            return 16;
        default:
            // Without its length, nothing after the type can be read, nor can the tunnel be
            // trusted to start where the reply ends.
            EKoSocksUnknownError::RaiseNew(FormatText(RSSocksReplyAddressType, int{AType}));
    }
}

TEndpoint Socks5Endpoint(std::uint8_t AType, const std::uint8_t* AData, std::size_t ALength) {
    TEndpoint endpoint;
    endpoint.Type = static_cast<TAddressType>(AType);
    std::size_t addressLength = ALength - 2;
    if (AType == atIPv4)
        endpoint.Address = IPv4TextAt(AData);
    else if (AType == atIPv6)
        endpoint.Address = IPv6TextAt(AData);
    else
        endpoint.Address.assign(reinterpret_cast<const char*>(AData) + 1, addressLength - 1);
    endpoint.Port = PortAt(AData + addressLength);
    return endpoint;
}

TEndpoint Socks4Endpoint(const std::uint8_t* AData) {
    TEndpoint endpoint;
    endpoint.Address = IPv4TextAt(AData + 2);
    endpoint.Port = PortAt(AData);
    return endpoint;
}

TBytes DatagramHeader(const std::string& AHost, std::int32_t APort) {
    TBytes header{0, 0, 0};
    TBytes address = Socks5Address(AHost);
    header.insert(header.end(), address.begin(), address.end());
    AppendPort(header, APort);
    return header;
}

TDatagram ParseDatagram(const std::uint8_t* AData, std::size_t ALength) {
    // Reserved (2), fragment (1), type (1), then at least the address's first byte.
    TDatagram datagram;
    if (ALength <= 4) return datagram;
    // Fragments are not put together; a client that does not must drop them (RFC 1928).
    if (AData[2] != 0) return datagram;
    // A type other than 1 and 3 is read as an IPv6 address, as the other end may send it.
    const std::uint8_t type = AData[3];
    const std::uint8_t readAs =
        type == atIPv4 || type == atName ? type : static_cast<std::uint8_t>(atIPv6);
    const std::size_t addressLength = Socks5AddressLength(readAs, AData[4]);
    const std::size_t headerLength = 4 + addressLength + 2;
    if (ALength < headerLength) return datagram;
    datagram.Whole = true;
    datagram.Sender = Socks5Endpoint(readAs, AData + 4, addressLength + 2);
    datagram.DataOffset = headerLength;
    return datagram;
}

}  // namespace ko::socks
