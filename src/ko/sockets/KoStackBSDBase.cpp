// The BSD-style layer of the socket stack.
#include "ko/sockets/KoStackBSDBase.h"

#include <algorithm>
#include <cstring>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/ByteOrder.h"
#include "ko/sockets/KoIPAddress.h"
#include "ko/sockets/KoSocketApi.h"
#include "ko/sockets/KoSocketErrors.h"

namespace ko {

namespace {

constexpr int ICMPv6Protocol = 58;
constexpr std::size_t ICMPv6PseudoHeaderLength = 40;

}  // namespace

std::string TKoStackBSDBase::DescribeSocketError(std::int32_t AErrorNumber) {
    return SocketErrorMessage(AErrorNumber);
}

bool TKoStackBSDBase::IsWouldBlock(int AResult) {
    return CheckResultTolerating(AResult, {SocketError::WouldBlock}) != 0;
}

int TKoStackBSDBase::CheckResult(int AResult) {
    if (AResult == KoSocketError) RaiseLastError();
    return AResult;
}

std::int32_t TKoStackBSDBase::CheckResultTolerating(int AResult,
                                                    const std::vector<std::int32_t>& ATolerated) {
    if (AResult != KoSocketError) return 0;
    const std::int32_t error = LastOsError();
    if (std::find(ATolerated.begin(), ATolerated.end(), error) != ATolerated.end()) return error;
    ThrowSocketError(error);
}

void TKoStackBSDBase::RaiseLastError() {
    ThrowSocketError(LastOsError());
}

void TKoStackBSDBase::ThrowSocketError(std::int32_t AErrorNumber) {
    const std::string message = DescribeSocketError(AErrorNumber);
    if (AErrorNumber == SocketError::NotASocket) throw EKoNotASocket(AErrorNumber, message);
    throw EKoSocketError(AErrorNumber, message);
}

int TKoStackBSDBase::FamilyOf(TKoIPVersion AIPVersion) {
    switch (AIPVersion) {
        case Ko_IPv4:
            return AF_INET;
        case Ko_IPv6:
            return AF_INET6;
    }
    RejectIPVersion();
}

void TKoStackBSDBase::CheckPort(std::int32_t APort) {
    EKoRangeException::RaiseIfOutside(APort, 0, 65535, FormatText(RSPortOutOfRange, APort));
}

std::string TKoStackBSDBase::AddressToText(const TKoRawAddress& AAddress, TKoIPVersion AIPVersion) {
    std::string text;
    switch (AIPVersion) {
        case Ko_IPv4:
            for (std::size_t i = 0; i < 4; ++i) {
                if (i > 0) text += '.';
                text += IntToText(AAddress[i]);
            }
            return text;
        case Ko_IPv6:
            for (std::size_t i = 0; i < 8; ++i) {
                std::uint16_t word;
                std::memcpy(&word, &AAddress[i * 2], sizeof(word));
                if (i > 0) text += ':';
                text += IntToHexText(NetToHost16(word), 1);
            }
            return text;
    }
    RejectIPVersion();
}

void TKoStackBSDBase::TextToAddress(const std::string& AText, TKoIPVersion AIPVersion,
                                    TKoRawAddress& VAddress) {
    VAddress.fill(0);
    switch (AIPVersion) {
        case Ko_IPv4: {
            std::string rest = AText;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::int32_t part = ParseInt(TakeToken(rest, "."));
                EKoRangeException::RaiseIfOutside(part, 0, 255,
                                                  FormatText(RSAddressPartOutOfRange, part));
                VAddress[i] = static_cast<std::uint8_t>(part);
            }
            return;
        }
        case Ko_IPv6: {
            TKoIPv6Address words{};
            ParseIPv6Words(AText, words);
            const TKoIPv6Address network = HostToNetIPv6(words);
            std::memcpy(VAddress.data(), network.data(), 16);
            return;
        }
    }
    RejectIPVersion();
}

TKoSocket TKoStackBSDBase::CreateSocket(int ASocketType, int AProtocol, TKoIPVersion AIPVersion,
                                        bool AOverlapped) {
    const TKoSocket socket =
        OsCreateSocket(FamilyOf(AIPVersion), ASocketType, AProtocol, AOverlapped);
    if (socket == KoInvalidSocket) RaiseLastError();
    return socket;
}

std::string TKoStackBSDBase::FirstLocalAddress() {
    return LocalAddressList().Strings(0);
}

const TStringList& TKoStackBSDBase::LocalAddressList() {
    RefreshLocalAddresses();
    return LocalAddresses();
}

std::int32_t TKoStackBSDBase::ReadIntOption(TKoSocket ASocket, int ALevel, int AOptionName) {
    std::int32_t value = 0;
    int length = sizeof(value);
    ReadOptionBytes(ASocket, ALevel, AOptionName, &value, length);
    return value;
}

void TKoStackBSDBase::WriteIntOption(TKoSocket ASocket, int ALevel, int AOptionName,
                                     std::int32_t AValue) {
    WriteOptionBytes(ASocket, ALevel, AOptionName, &AValue, sizeof(AValue));
}

bool TKoStackBSDBase::IPVersionUsable(TKoIPVersion AIPVersion) {
    const TKoSocket socket = OsCreateSocket(FamilyOf(AIPVersion), SOCK_STREAM, 0, false);
    if (socket == KoInvalidSocket) return false;
    OsCloseSocket(socket);
    return true;
}

void TKoStackBSDBase::StoreChecksum(TKoSocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                                    std::int32_t APort, const std::string& AIP, int AOffset) {
    const int family = FamilyOf(AIPVersion);
    EKoRangeException::RaiseIf(
        AOffset < 0 || static_cast<std::size_t>(AOffset) + 2 > VBuffer.size(), RSIndexOutOfBounds);
    if (family == AF_INET) {
        CopyWordBytes(OnesComplementChecksum(VBuffer), VBuffer, static_cast<std::size_t>(AOffset));
        return;
    }
    CheckPort(APort);
    EKoRangeException::RaiseIf(VBuffer.size() < 4, RSIndexOutOfBounds);
    const TKoRawAddress source = RouteSourceAddress(AIP, APort);
    TKoRawAddress destination{};
    TextToAddress(AIP, Ko_IPv6, destination);
    TBytes work(ICMPv6PseudoHeaderLength + VBuffer.size(), 0);
    std::memcpy(&work[0], source.data(), 16);
    std::memcpy(&work[16], destination.data(), 16);
    CopyLongWordBytes(NetworkOrder32(static_cast<std::uint32_t>(VBuffer.size())), work, 32);
    work[39] = ICMPv6Protocol;
    CopyBytes(VBuffer, 0, work, ICMPv6PseudoHeaderLength, VBuffer.size());
    work[ICMPv6PseudoHeaderLength + 2] = 0;
    work[ICMPv6PseudoHeaderLength + 3] = 0;
    CopyWordBytes(OnesComplementChecksum(work), VBuffer, static_cast<std::size_t>(AOffset));
}

std::int32_t TKoStackBSDBase::ServicePortNumber(const std::string& AServiceName) {
    try {
        return ParseInt(AServiceName);
    } catch (const EConvertError&) {
        EKoInvalidServiceName::RaiseNew(FormatText(RSInvalidServiceName, AServiceName));
    }
}

int TKoStackBSDBase::ReceiveInto(TKoSocket ASocket, TBytes& VBuffer) {
    EKoRangeException::RaiseIf(VBuffer.empty(), RSIndexOutOfBounds);
    return CheckResult(OsReceive(ASocket, VBuffer.data(), VBuffer.size(), 0));
}

int TKoStackBSDBase::SendFrom(TKoSocket ASocket, const TBytes& ABuffer, int AOffset, int ASize) {
    const auto length = static_cast<std::int64_t>(ABuffer.size());
    EKoRangeException::RaiseIf(AOffset < 0 || AOffset >= length, RSIndexOutOfBounds);
    const std::int64_t available = length - AOffset;
    const std::int64_t size = ASize == -1 ? available : ASize;
    EKoRangeException::RaiseIf(size < 0 || size > available, RSIndexOutOfBounds);
    return OsSend(ASocket, ABuffer.data() + AOffset, static_cast<std::size_t>(size), 0);
}

int TKoStackBSDBase::SendFromMemory(TKoSocket ASocket, const std::uint8_t* ABuffer,
                                    std::size_t ALength) {
    EKoRangeException::RaiseIf(ALength == 0, RSIndexOutOfBounds);
    return OsSend(ASocket, ABuffer, ALength, 0);
}

int TKoStackBSDBase::ReceiveDatagram(TKoSocket ASocket, TBytes& VBuffer, std::string& VIP,
                                     std::int32_t& VPort, TKoIPVersion AIPVersion) {
    EKoRangeException::RaiseIf(VBuffer.empty(), RSIndexOutOfBounds);
    return CheckResult(
        OsReceiveFrom(ASocket, VBuffer.data(), VBuffer.size(), 0, VIP, VPort, AIPVersion));
}

int TKoStackBSDBase::SendDatagram(TKoSocket ASocket, const TBytes& ABuffer, const std::string& AIP,
                                  std::int32_t APort, TKoIPVersion AIPVersion) {
    OsSendTo(ASocket, ABuffer, ABuffer.size(), 0, AIP, APort, AIPVersion);
    return static_cast<int>(ABuffer.size());
}

void TKoStackBSDBase::SetMulticastHops(TKoSocket ASocket, int AValue, TKoIPVersion AIPVersion) {
    EKoRangeException::RaiseIfOutside(AValue, 0, 255,
                                      FormatText(RSMulticastHopsOutOfRange, AValue));
    const std::int32_t value = AValue;
    if (AIPVersion == Ko_IPv4)
        WriteOptionBytes(ASocket, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value));
    else if (AIPVersion == Ko_IPv6)
        WriteOptionBytes(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof(value));
    else
        RejectIPVersion();
}

void TKoStackBSDBase::SetMulticastLoopback(TKoSocket ASocket, bool AValue,
                                           TKoIPVersion AIPVersion) {
    const std::int32_t value = AValue ? 1 : 0;
    if (AIPVersion == Ko_IPv4)
        WriteOptionBytes(ASocket, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value));
    else if (AIPVersion == Ko_IPv6)
        WriteOptionBytes(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &value, sizeof(value));
    else
        RejectIPVersion();
}

void TKoStackBSDBase::LeaveMulticastGroup(TKoSocket ASocket, const std::string& AGroupIP,
                                          TKoIPVersion, const std::string&) {
    ChangeMembership(ASocket, AGroupIP, false);
}

void TKoStackBSDBase::JoinMulticastGroup(TKoSocket ASocket, const std::string& AGroupIP,
                                         TKoIPVersion, const std::string&) {
    ChangeMembership(ASocket, AGroupIP, true);
}

void TKoStackBSDBase::ChangeMembership(TKoSocket ASocket, const std::string& AGroupIP, bool AJoin) {
    TKoRawAddress group{};
    if (IsIPv4MulticastGroup(AGroupIP)) {
        TextToAddress(AGroupIP, Ko_IPv4, group);
        ip_mreq request{};
        std::memcpy(&request.imr_multiaddr, group.data(), 4);
        request.imr_interface.s_addr = NetworkOrder32(INADDR_ANY);
        WriteOptionBytes(ASocket, IPPROTO_IP, AJoin ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                         &request, sizeof(request));
    } else if (IsIPv6MulticastGroup(AGroupIP)) {
        TextToAddress(AGroupIP, Ko_IPv6, group);
        ipv6_mreq request{};
        std::memcpy(&request.ipv6mr_multiaddr, group.data(), 16);
        request.ipv6mr_interface = 0;
        WriteOptionBytes(ASocket, IPPROTO_IPV6, AJoin ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP,
                         &request, sizeof(request));
    }
}

TKoStackBSDBase* ActiveBSDStack() {
    return dynamic_cast<TKoStackBSDBase*>(ActiveStack());
}

}  // namespace ko
