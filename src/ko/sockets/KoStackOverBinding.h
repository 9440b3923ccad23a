// The operations of the socket stack that every system's socket library carries out alike,
// written once over the system's binding. A system's stack derives from
// TKoStackOverBinding<its binding> and adds only what its library does its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoSocketAddress.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/sockets/KoStackBSDBase.h"

namespace ko {

/// TBinding gives one system's socket calls a common shape, as static members:
///   Socket(family, type, protocol, overlapped), Accept(socket, endpoint): the new socket, or
///     KoInvalidSocket on failure;
///   Bind, Connect (socket, endpoint); Listen(socket, backlog); Close(socket);
///   Shutdown(socket, how), with ShutdownSending the "how" that ends the sending side;
///   Receive, Send (socket, buffer, length, flags); ReceiveFrom, SendTo (... , endpoint);
///   GetOption(socket, level, name, buffer, int& length), SetOption(..., int length);
///   LocalName, PeerName (socket, endpoint); Control(socket, command, std::uint32_t& argument);
///   SetNonBlocking(socket, bool): the library's result, KoSocketError on failure;
///   LastError(): the Winsock number of the calling thread's last failed call;
///   HostName(std::string&): false on failure;
///   GetAddrInfo(name, hints, TAddressList&, std::int32_t& error) and
///     GetNameInfo(endpoint, std::string& host, flags, std::int32_t& error): false on failure,
///     with the Winsock number in error; TAddressList owns the addresses (get() gives them);
///   ServiceByName(name, std::uint16_t& netPort): false when unknown; ServiceByPort(netPort):
///     the official name, then the aliases;
///   RequestPacketInfo(socket, family): asks for each datagram's destination and hop limit;
///   HostToNet16/32/64, NetToHost16/32/64.
/// Lengths beyond what the library takes are clamped by the binding.
template <class TBinding>
class TKoStackOverBinding : public TKoStackBSDBase {
public:
    /// getaddrinfo; raises its Winsock number, or 11001 when it gives no address.
    std::string LookupHostAddress(const std::string& AHostName, TKoIPVersion AIPVersion) override;
    /// Empty text when the library cannot tell.
    std::string QueryHostName() override;
    TKoSocket AcceptConnection(TKoSocket AListener, std::string& VIP, std::int32_t& VPort,
                               TKoIPVersion AIPVersion = Ko_IPv4) override;
    void BindToAddress(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                       TKoIPVersion AIPVersion = Ko_IPv4) override;
    void ConnectToPeer(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                       TKoIPVersion AIPVersion = Ko_IPv4) override;
    void CloseConnection(TKoSocket ASocket) override;
    int ControlSocket(TKoSocket ASocket, unsigned long ACommand, std::uint32_t& VArgument) override;
    void QueryPeerEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) override;
    void QueryLocalEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) override;
    /// getnameinfo, a name required; raises its Winsock number.
    std::string LookupAddressName(const std::string& AIP, TKoIPVersion AIPVersion) override;
    std::uint16_t HostToNet16(std::uint16_t AValue) override;
    std::uint32_t HostToNet32(std::uint32_t AValue) override;
    std::uint64_t HostToNet64(std::uint64_t AValue) override;
    void StartListening(TKoSocket ASocket, int ABacklog) override;
    std::uint16_t NetToHost16(std::uint16_t AValue) override;
    std::uint32_t NetToHost32(std::uint32_t AValue) override;
    std::uint64_t NetToHost64(std::uint64_t AValue) override;
    int ReceiveWaiting(TKoSocket ASocket, TBytes& VBuffer) override;
    /// A receive that waits, or ReceiveWithoutWaiting.
    int ReceiveToMemory(TKoSocket ASocket, std::uint8_t* ABuffer, std::size_t ALength,
                        bool AWithoutWaiting) override;
    int OsCloseSocket(TKoSocket ASocket) override;
    int OsReceive(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags) override;
    int OsSend(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags) override;
    int OsShutdown(TKoSocket ASocket, int AHow) override;
    void WriteOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, const void* ABuffer,
                          int ALength) override;
    std::int32_t ServicePort(const std::string& AServiceName) override;
    std::unique_ptr<TStringList> ServiceNames(std::int32_t APort) override;
    int OsReceiveFrom(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags,
                      std::string& VIP, std::int32_t& VPort, TKoIPVersion AIPVersion) override;
    void OsSendTo(TKoSocket ASocket, const TBytes& ABuffer, std::size_t ALength, int AFlags,
                  const std::string& AIP, std::int32_t APort, TKoIPVersion AIPVersion) override;
    /// A datagram socket asks for its datagrams' destination and hop limit from the start.
    TKoSocket OsCreateSocket(int AFamily, int ASocketType, int AProtocol,
                             bool AOverlapped) override;
    std::int32_t LastOsError() override;
    void ReadOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, void* ABuffer,
                         int& VLength) override;
    void SetBlockingMode(TKoSocket ASocket, bool ABlocking) override;

protected:
    /// One receive of what has arrived (ALength > 0): the count, 0 when the peer closed, -1
    /// when nothing is waiting; other failures are raised.
    virtual int ReceiveWithoutWaiting(TKoSocket ASocket, std::uint8_t* ABuffer,
                                      std::size_t ALength) = 0;

private:
    void QueryEndpoint(TKoSocket ASocket, bool APeer, std::string& VIP, std::int32_t& VPort);
};

template <class TBinding>
std::string TKoStackOverBinding<TBinding>::LookupHostAddress(const std::string& AHostName,
                                                             TKoIPVersion AIPVersion) {
    addrinfo hints{};
    hints.ai_family = FamilyOf(AIPVersion);
    hints.ai_socktype = SOCK_STREAM;
    typename TBinding::TAddressList list;
    std::int32_t error = 0;
    if (!TBinding::GetAddrInfo(AHostName.c_str(), &hints, list, error)) ThrowSocketError(error);
    std::string ip;
    if (!ReadFirstAddress(*this, list.get(), ip)) ThrowSocketError(SocketError::HostNotFound);
    return ip;
}

template <class TBinding>
std::string TKoStackOverBinding<TBinding>::QueryHostName() {
    std::string name;
    return TBinding::HostName(name) ? name : std::string();
}

template <class TBinding>
TKoSocket TKoStackOverBinding<TBinding>::AcceptConnection(TKoSocket AListener, std::string& VIP,
                                                          std::int32_t& VPort, TKoIPVersion) {
    TKoEndpoint peer;
    const TKoSocket socket = TBinding::Accept(AListener, peer);
    if (socket == KoInvalidSocket) return KoInvalidSocket;
    ReadEndpoint(*this, peer, VIP, VPort);
    return socket;
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::BindToAddress(TKoSocket ASocket, const std::string& AIP,
                                                  std::int32_t APort, TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, APort, AIPVersion, true);
    CheckResult(TBinding::Bind(ASocket, endpoint));
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::ConnectToPeer(TKoSocket ASocket, const std::string& AIP,
                                                  std::int32_t APort, TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, APort, AIPVersion);
    CheckResult(TBinding::Connect(ASocket, endpoint));
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::CloseConnection(TKoSocket ASocket) {
    OsShutdown(ASocket, TBinding::ShutdownSending);
    OsCloseSocket(ASocket);
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::ControlSocket(TKoSocket ASocket, unsigned long ACommand,
                                                 std::uint32_t& VArgument) {
    return TBinding::Control(ASocket, ACommand, VArgument);
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::QueryPeerEndpoint(TKoSocket ASocket, std::string& VIP,
                                                      std::int32_t& VPort) {
    QueryEndpoint(ASocket, true, VIP, VPort);
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::QueryLocalEndpoint(TKoSocket ASocket, std::string& VIP,
                                                       std::int32_t& VPort) {
    QueryEndpoint(ASocket, false, VIP, VPort);
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::QueryEndpoint(TKoSocket ASocket, bool APeer, std::string& VIP,
                                                  std::int32_t& VPort) {
    TKoEndpoint endpoint;
    CheckResult(APeer ? TBinding::PeerName(ASocket, endpoint)
                      : TBinding::LocalName(ASocket, endpoint));
    if (!ReadEndpoint(*this, endpoint, VIP, VPort)) RejectIPVersion();
}

template <class TBinding>
std::string TKoStackOverBinding<TBinding>::LookupAddressName(const std::string& AIP,
                                                             TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, 0, AIPVersion);
    std::string host;
    std::int32_t error = 0;
    if (!TBinding::GetNameInfo(endpoint, host, NI_NAMEREQD, error)) ThrowSocketError(error);
    return host;
}

template <class TBinding>
std::uint16_t TKoStackOverBinding<TBinding>::HostToNet16(std::uint16_t AValue) {
    return TBinding::HostToNet16(AValue);
}

template <class TBinding>
std::uint32_t TKoStackOverBinding<TBinding>::HostToNet32(std::uint32_t AValue) {
    return TBinding::HostToNet32(AValue);
}

template <class TBinding>
std::uint64_t TKoStackOverBinding<TBinding>::HostToNet64(std::uint64_t AValue) {
    return TBinding::HostToNet64(AValue);
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::StartListening(TKoSocket ASocket, int ABacklog) {
    CheckResult(TBinding::Listen(ASocket, ABacklog));
}

template <class TBinding>
std::uint16_t TKoStackOverBinding<TBinding>::NetToHost16(std::uint16_t AValue) {
    return TBinding::NetToHost16(AValue);
}

template <class TBinding>
std::uint32_t TKoStackOverBinding<TBinding>::NetToHost32(std::uint32_t AValue) {
    return TBinding::NetToHost32(AValue);
}

template <class TBinding>
std::uint64_t TKoStackOverBinding<TBinding>::NetToHost64(std::uint64_t AValue) {
    return TBinding::NetToHost64(AValue);
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::ReceiveWaiting(TKoSocket ASocket, TBytes& VBuffer) {
    return ReceiveToMemory(ASocket, VBuffer.data(), VBuffer.size(), true);
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::ReceiveToMemory(TKoSocket ASocket, std::uint8_t* ABuffer,
                                                   std::size_t ALength, bool AWithoutWaiting) {
    // Not RaiseIf: its message parameter would build a string on every receive.
    if (ALength == 0) EKoRangeException::RaiseNew(RSIndexOutOfBounds);
    if (AWithoutWaiting) return ReceiveWithoutWaiting(ASocket, ABuffer, ALength);
    return CheckResult(OsReceive(ASocket, ABuffer, ALength, 0));
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::OsCloseSocket(TKoSocket ASocket) {
    return TBinding::Close(ASocket);
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::OsReceive(TKoSocket ASocket, void* ABuffer, std::size_t ALength,
                                             int AFlags) {
    return TBinding::Receive(ASocket, ABuffer, ALength, AFlags);
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::OsSend(TKoSocket ASocket, const void* ABuffer,
                                          std::size_t ALength, int AFlags) {
    return CheckResult(TBinding::Send(ASocket, ABuffer, ALength, AFlags));
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::OsShutdown(TKoSocket ASocket, int AHow) {
    return TBinding::Shutdown(ASocket, AHow);
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::WriteOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName,
                                                     const void* ABuffer, int ALength) {
    CheckResult(TBinding::SetOption(ASocket, ALevel, AOptionName, ABuffer, ALength));
}

template <class TBinding>
std::int32_t TKoStackOverBinding<TBinding>::ServicePort(const std::string& AServiceName) {
    std::uint16_t netPort = 0;
    if (TBinding::ServiceByName(AServiceName, netPort)) return NetToHost16(netPort);
    return ServicePortNumber(AServiceName);
}

template <class TBinding>
std::unique_ptr<TStringList> TKoStackOverBinding<TBinding>::ServiceNames(std::int32_t APort) {
    CheckPort(APort);
    auto names = std::make_unique<TStringList>();
    for (const std::string& name :
         TBinding::ServiceByPort(HostToNet16(static_cast<std::uint16_t>(APort))))
        names->Add(name);
    return names;
}

template <class TBinding>
int TKoStackOverBinding<TBinding>::OsReceiveFrom(TKoSocket ASocket, void* ABuffer,
                                                 std::size_t ALength, int AFlags, std::string& VIP,
                                                 std::int32_t& VPort, TKoIPVersion AIPVersion) {
    FamilyOf(AIPVersion);
    TKoEndpoint sender;
    const int count = TBinding::ReceiveFrom(ASocket, ABuffer, ALength, AFlags, sender);
    if (count != KoSocketError) ReadEndpoint(*this, sender, VIP, VPort);
    return count;
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::OsSendTo(TKoSocket ASocket, const TBytes& ABuffer,
                                             std::size_t ALength, int AFlags,
                                             const std::string& AIP, std::int32_t APort,
                                             TKoIPVersion AIPVersion) {
    FamilyOf(AIPVersion);
    CheckPort(APort);
    EKoRangeException::RaiseIf(ALength > ABuffer.size(), RSIndexOutOfBounds);
    TKoEndpoint target = EndpointOf(*this, AIP, APort, AIPVersion);
    const auto sent = TBinding::SendTo(ASocket, ABuffer.data(), ALength, AFlags, target);
    if (sent == KoSocketError) {
        if (LastOsError() == SocketError::MessageTooLong)
            EKoPackageSizeTooBig::RaiseNew(RSPackageSizeTooBig);
        RaiseLastError();
    }
    EKoNotAllBytesSent::RaiseIf(static_cast<std::size_t>(sent) != ALength, RSNotAllBytesSent);
}

template <class TBinding>
TKoSocket TKoStackOverBinding<TBinding>::OsCreateSocket(int AFamily, int ASocketType, int AProtocol,
                                                        bool AOverlapped) {
    const TKoSocket socket = TBinding::Socket(AFamily, ASocketType, AProtocol, AOverlapped);
    if (socket == KoInvalidSocket) return KoInvalidSocket;
    if (ASocketType == SOCK_DGRAM) TBinding::RequestPacketInfo(socket, AFamily);
    return socket;
}

template <class TBinding>
std::int32_t TKoStackOverBinding<TBinding>::LastOsError() {
    return TBinding::LastError();
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::ReadOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName,
                                                    void* ABuffer, int& VLength) {
    CheckResult(TBinding::GetOption(ASocket, ALevel, AOptionName, ABuffer, VLength));
}

template <class TBinding>
void TKoStackOverBinding<TBinding>::SetBlockingMode(TKoSocket ASocket, bool ABlocking) {
    CheckResult(TBinding::SetNonBlocking(ASocket, !ABlocking));
}

}  // namespace ko
