#include "net/no_proxy.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/destination.hpp"

namespace {

using tiwo::net::no_proxy_list;

struct match_case {
  const char* list;
  const char* host;
  std::uint16_t port;
  bool excluded;
};

template <std::size_t N>
void check(const match_case (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_list::parse(c.list).excludes(tiwo::test::destination("http", c.host, c.port)), c.excluded)
        << "list \"" << c.list << "\", target " << c.host << ":" << c.port;
  }
}

TEST(no_proxy, domain_entries) {
  const match_case cases[] = {
      // Plain: the name itself and its subdomains, on label boundaries.
      {"example.com", "example.com", 80, true},
      {"example.com", "sub.example.com", 80, true},
      {"example.com", "a.b.example.com", 443, true},
      {"example.com", "notexample.com", 80, false},
      {"example.com", "example.com.evil", 80, false},
      {"example.com", "example.org", 80, false},
      // Leading dot or "*.": subdomains only.
      {".example.com", "example.com", 80, false},
      {".example.com", "sub.example.com", 80, true},
      {"*.example.com", "example.com", 80, false},
      {"*.example.com", "sub.example.com", 80, true},
      {"*.example.com", "notexample.com", 80, false},
      // With a port: that port only (the caller passes the scheme's default when the URL has none).
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {"example.com:8080", "sub.example.com", 8080, true},
      {"example.com:443", "example.com", 443, true},
      {".example.com:8080", "sub.example.com", 8080, true},
      {".example.com:8080", "sub.example.com", 80, false},
      // Case, blanks and empty entries.
      {"EXAMPLE.Com", "sub.example.COM", 80, true},
      {"  foo.test , , example.com\t,", "example.com", 80, true},
      {",,,", "example.com", 80, false},
      {"", "example.com", 80, false},
      // Non-ASCII names meet in their ASCII form, whichever way either side is written.
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example", 80, true},
      {"xn--bcher-kva.example", "www.b\xC3\xBC" "cher.example", 80, true},
      {"B\xC3\x9C" "CHER.example", "b\xC3\xBC" "cher.example", 80, true},
      // A name entry that looks like the end of an address does not match addresses.
      {"0.0.1", "10.0.0.1", 80, false},
      {"localhost", "127.0.0.1", 80, false},
  };
  check(cases);
}

TEST(no_proxy, address_entries) {
  const match_case cases[] = {
      {"192.168.1.1", "192.168.1.1", 80, true},
      {"192.168.1.1", "192.168.1.2", 80, false},
      {"192.168.1.1:8080", "192.168.1.1", 8080, true},
      {"192.168.1.1:8080", "192.168.1.1", 80, false},
      {"10.0.0.0/8", "10.200.3.4", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"10.1.2.3/8", "10.9.9.9", 80, true},  // host bits in the entry are ignored
      {"192.168.0.0/23", "192.168.1.255", 80, true},
      {"192.168.0.0/23", "192.168.2.0", 80, false},
      {"0.0.0.0/0", "8.8.8.8", 80, true},
      {"::1", "::1", 80, true},
      {"::1", "[::1]", 80, true},
      {"::1", "::2", 80, false},
      {"[::1]:8080", "[::1]", 8080, true},
      {"[::1]:8080", "::1", 80, false},
      {"[::1]", "::1", 443, true},
      {"2001:DB8::/32", "[2001:db8:ffff::1]", 443, true},
      {"2001:db8::/32", "2001:db9::1", 443, false},
      {"2001:db8::/33", "2001:db8:8000::1", 443, false},
      // The families stay apart, and addresses do not match names.
      {"10.0.0.0/8", "::ffff:10.0.0.1", 80, false},
      {"::/0", "10.0.0.1", 80, false},
      {"192.168.1.1", "host.example", 80, false},
      {"10.0.0.0/8", "10.example", 80, false},
      // Malformed address entries are dropped, not widened.
      {"10.0.0.0/33", "10.0.0.1", 80, false},
      {"10.0.0.0/x", "10.0.0.1", 80, false},
      {"[::1", "::1", 80, false},
  };
  check(cases);
}

TEST(no_proxy, star_excludes_every_target) {
  const match_case cases[] = {
      {"*", "example.com", 80, true},
      {"*", "10.0.0.1", 443, true},
      {"*", "[2001:db8::1]", 443, true},
      {"foo.test, * ", "example.com", 80, true},
      {"*.", "example.com", 80, false},  // not the lone star
  };
  check(cases);
}

}  // namespace
