// Which address a request counts as coming from: the peer, or behind a trusted proxy the client it
// forwards, without letting a client choose its own address.
#include <gtest/gtest.h>

#include "core/client_address.h"

namespace trivia_server {
namespace {

// Non-fatal by design: a bad literal is reported with its text, and the default address is
// returned so that the rest of the table still runs.
IpAddress ip(const char* text) {
  auto a = parse_ip(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(IpAddress{});
}

// Returns whatever was parsed even when the expectation fails, so a caller that indexes the result
// has to know its list is valid.
std::vector<AddressRange> ranges(const char* list) {
  std::vector<AddressRange> out;
  std::string error;
  EXPECT_TRUE(parse_address_ranges(list, out, error)) << list << ": " << error;
  return out;
}

TEST(ClientAddress, ForwardedClientTrustsOnlyTheProxiesItIsTold) {
  const auto trusted = ranges("127.0.0.1, 10.0.0.0/8, fd00::/8");
  struct Case {
    const char* what;
    const char* peer;
    std::vector<std::string_view> forwarded;
    const char* client;
  };
  const Case cases[] = {
      {"a peer that is no proxy names itself", "192.0.2.9", {"198.51.100.1"}, "192.0.2.9"},
      {"a proxy without the header", "127.0.0.1", {}, "127.0.0.1"},
      {"a proxy forwarding one address", "127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"what the client wrote before the proxy's entry is ignored", "127.0.0.1",
       {"203.0.113.5, 198.51.100.1"}, "198.51.100.1"},
      {"a chain of trusted proxies", "127.0.0.1", {"198.51.100.1, 10.1.2.3,10.0.0.1"}, "198.51.100.1"},
      {"lines are read as one list, last line last", "127.0.0.1",
       {"203.0.113.5", "198.51.100.1, 10.0.0.1"}, "198.51.100.1"},
      {"every entry a trusted proxy: the first", "127.0.0.1", {"10.0.0.2, 10.0.0.1"}, "10.0.0.2"},
      {"a non-address ends the walk at the hop before it", "127.0.0.1", {"198.51.100.1, unknown"},
       "127.0.0.1"},
      {"so does an address with a port", "127.0.0.1", {"198.51.100.1:4000"}, "127.0.0.1"},
      {"empty list elements", "127.0.0.1", {" , 198.51.100.1 ,, "}, "198.51.100.1"},
      {"IPv6 behind an IPv6 proxy", "fd00::1", {"2001:db8::7"}, "2001:db8::7"},
      {"a bracketed IPv6 entry", "127.0.0.1", {"[2001:db8::7]"}, "2001:db8::7"},
      {"an IPv4 proxy seen over IPv6", "::ffff:127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forwarded_client(ip(c.peer), trusted, c.forwarded), ip(c.client)) << c.what;
  }
  // Without trusted proxies nobody's header counts.
  EXPECT_EQ(forwarded_client(ip("127.0.0.1"), {}, std::vector<std::string_view>{"198.51.100.1"}),
            ip("127.0.0.1"));
}

TEST(ClientAddress, RangeListsAreCheckedWhole) {
  const auto r = ranges("10.0.0.0/8,192.0.2.7 , 2001:db8::/32, ::1");
  // Fatal, unlike the checks below it, because they index r[0] to r[3].
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[0].contains(ip("10.255.0.1")));
  EXPECT_FALSE(r[0].contains(ip("11.0.0.1")));
  EXPECT_TRUE(r[1].contains(ip("192.0.2.7")));
  EXPECT_FALSE(r[1].contains(ip("192.0.2.8")));
  EXPECT_TRUE(r[2].contains(ip("2001:db8:ffff::1")));
  EXPECT_FALSE(r[2].contains(ip("2001:db9::1")));
  EXPECT_TRUE(r[3].contains(ip("::1")));
  EXPECT_FALSE(r[0].contains(ip("::a00:1")));  // an IPv6 address is no IPv4 one
  // A prefix length of 0 matches every address of its own family and none of the other.
  EXPECT_TRUE(ranges("0.0.0.0/0")[0].contains(ip("203.0.113.1")));
  EXPECT_FALSE(ranges("0.0.0.0/0")[0].contains(ip("2001:db8::1")));

  for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "localhost",
                          "10.0.0.1,", "[10.0.0.1]", "10.0.0.1:80", "10.0.0.0/-1"}) {
    std::vector<AddressRange> out = ranges("127.0.0.1");
    std::string error;
    EXPECT_FALSE(parse_address_ranges(bad, out, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(out.size(), 1u) << bad;  // unchanged
  }
}

}  // namespace
}  // namespace trivia_server
