/*
 * Turns address text and range lists into one 16-byte form and uses it to pick the client a
 * request is attributed to. Parsing funnels through ip_from_bytes, so range matching is a plain
 * prefix comparison with no separate IPv4 path. parse_address_ranges builds the trusted list, and
 * forwarded_client tests the peer and then each forwarded hop against it. The functions share no
 * state, so call order does not matter.
 */
#include "core/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace trivia_server {
namespace {

constexpr std::string_view kSpace = " \t";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// Also true for an IPv6 spelling of a mapped address, so a range written that way takes a prefix
// of 0 to 32, not 0 to 128.
bool is_v4(const IpAddress& a) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), kMapped, sizeof kMapped) == 0;
}

bool trusted_by(std::span<const AddressRange> trusted, const IpAddress& a) {
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const AddressRange& r) { return r.contains(a); });
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    if (text.find(':') == std::string_view::npos) return std::nullopt;  // [1.2.3.4] is no form
  }
  char buf[64];
  // inet_pton needs a terminated string, so the text must leave room in buf for the final zero
  // byte.
  if (text.empty() || text.size() >= sizeof buf) return std::nullopt;
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  unsigned char bytes[16];
  if (inet_pton(AF_INET, buf, bytes) == 1) return ip_from_bytes(bytes, 4);
  if (inet_pton(AF_INET6, buf, bytes) == 1) return ip_from_bytes(bytes, 16);
  return std::nullopt;
}

IpAddress ip_from_bytes(const unsigned char* bytes, std::size_t size) {
  IpAddress a{};
  if (size == 4) {
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, bytes, 4);
  } else {
    std::memcpy(a.data(), bytes, std::min<std::size_t>(size, 16));
  }
  return a;
}

bool AddressRange::contains(const IpAddress& a) const {
  const int whole = bits / 8;
  if (std::memcmp(a.data(), base.data(), static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  // Keeps the top `rest` bits of the first partly covered byte. An IPv4 /20 is stored as 116: 14
  // whole bytes, then 4 bits, mask 0xf0. With 128 bits the return above keeps index 16 from being
  // read.
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[static_cast<std::size_t>(whole)] & mask) == (base[static_cast<std::size_t>(whole)] & mask);
}

bool parse_address_ranges(std::string_view list, std::vector<AddressRange>& out,
                          std::string& error) {
  std::vector<AddressRange> ranges;
  while (true) {
    const auto comma = list.find(',');
    const std::string_view entry = trim(list.substr(0, comma));
    const auto slash = entry.find('/');
    auto address = parse_ip(entry.substr(0, slash));
    int bits = -1;
    if (address) {
      const int max = is_v4(*address) ? 32 : 128;
      bits = max;
      if (slash != std::string_view::npos) {
        const std::string_view b = entry.substr(slash + 1);
        auto r = std::from_chars(b.data(), b.data() + b.size(), bits);
        // from_chars stops at the first non-digit and accepts a minus sign, so the end pointer and
        // the sign are both checked: "24x" and "-1" fail.
        if (b.empty() || r.ec != std::errc() || r.ptr != b.data() + b.size() || bits < 0 ||
            bits > max) {
          bits = -1;
        }
      }
      if (bits >= 0 && max == 32) bits += 96;
    }
    // An empty entry also lands here, since parse_ip rejects empty text; a trailing comma
    // therefore fails the whole list.
    if (bits < 0) {
      error.assign(1, '\'');
      error.append(entry);
      error.append("' is not an address or ADDRESS/BITS");
      return false;
    }
    ranges.push_back({*address, bits});
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  out = std::move(ranges);
  return true;
}

IpAddress forwarded_client(const IpAddress& peer, std::span<const AddressRange> trusted,
                           std::span<const std::string_view> forwarded_for) {
  if (trusted.empty() || !trusted_by(trusted, peer)) return peer;
  IpAddress client = peer;
  for (auto line = forwarded_for.rbegin(); line != forwarded_for.rend(); ++line) {
    std::string_view rest = *line;
    while (!rest.empty()) {
      const auto comma = rest.rfind(',');
      const std::string_view entry =
          trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (entry.empty()) continue;  // "a,,b": empty list elements carry nothing
      auto a = parse_ip(entry);
      // Hops further left were reported through this unreadable one, so the walk keeps the last
      // address it accepted.
      if (!a) return client;
      client = *a;
      if (!trusted_by(trusted, client)) return client;
    }
  }
  return client;
}

}  // namespace trivia_server
