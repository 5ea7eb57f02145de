// Who a request comes from, for limits kept per client: the peer's address, or, when the peer is a
// proxy the operator trusts, the address that proxy forwards in X-Forwarded-For.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trivia_server {

// An IPv4 or IPv6 address as 16 bytes; IPv4 is kept as ::ffff:a.b.c.d, so both spellings of one
// IPv4 client are the same client.
using IpAddress = std::array<unsigned char, 16>;

// "192.0.2.1", "2001:db8::1" or "[2001:db8::1]"; nothing else (no port, no name).
std::optional<IpAddress> parse_ip(std::string_view text);
// The same address from raw socket bytes: 4 (IPv4) or 16 (IPv6) bytes.
IpAddress ip_from_bytes(const unsigned char* bytes, std::size_t size);

// An address with the number of leading bits that must match (32 or 128 for one address).
struct AddressRange {
  IpAddress base{};
  int bits = 128;  // of the 16-byte form: an IPv4 /24 is stored as 96 + 24
  bool contains(const IpAddress& a) const;
};

// Parses "ADDR[/BITS],ADDR[/BITS],..." (spaces around entries allowed, at least one entry).
// Returns false and sets `error` to one line naming the bad entry; `out` is then unchanged.
[[nodiscard]] bool parse_address_ranges(std::string_view list, std::vector<AddressRange>& out,
                                        std::string& error);

// The client of a request that arrived from `peer` with these X-Forwarded-For values (one per
// header line, in order). Unless `peer` is trusted the header is ignored. Otherwise the list is
// read from its end, where each trusted proxy appended the address it saw: the first entry that is
// not a trusted proxy is the client. An entry that is not an address (or a port is attached) ends
// the walk at the hop before it; a list of trusted proxies only gives its first entry.
IpAddress forwarded_client(const IpAddress& peer, std::span<const AddressRange> trusted,
                           std::span<const std::string_view> forwarded_for);

}  // namespace trivia_server
