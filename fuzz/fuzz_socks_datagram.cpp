// SOCKS 5 relayed datagrams and reply addresses under arbitrary bytes: taking a datagram apart
// never reads past it, a whole one's data starts inside it, and a header built for the sender it
// names reads back as the same sender.
//
// Input: the datagram, as it came from the relay.
#include <cstdint>
#include <cstdlib>

#include "ko/net/KoSocksWire.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's length, so AddressSanitizer sees any read past it.
    ko::TBytes datagram(data, data + size);
    ko::socks::TDatagram parsed = ko::socks::ParseDatagram(datagram.data(), datagram.size());
    if (!parsed.Whole) return 0;
    Require(parsed.DataOffset >= 7 &&
            parsed.DataOffset <= size);  // a name of 0 bytes is the shortest
    Require(parsed.Sender.Port >= 0 && parsed.Sender.Port <= 65535);
    // A name sent back as it came is a name again only when it reads as no address literal.
    if (parsed.Sender.Type != ko::socks::atName ||
        ko::socks::Socks5AddressTypeOf(parsed.Sender.Address) == ko::socks::atName) {
        ko::TBytes header = ko::socks::DatagramHeader(parsed.Sender.Address, parsed.Sender.Port);
        ko::socks::TDatagram again = ko::socks::ParseDatagram(header.data(), header.size());
        Require(again.Whole && again.DataOffset == header.size());
        Require(again.Sender.Port == parsed.Sender.Port);
        if (parsed.Sender.Type == ko::socks::atName)
            Require(again.Sender.Address == parsed.Sender.Address);
    }
    return 0;
}
