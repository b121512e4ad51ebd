#include "net/proxy_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/destination.hpp"
#include "uri/url.hpp"

namespace {

using tiwo::net::parse_proxy;
using tiwo::net::proxy_environment;

// Clears the proxy variables for one test and puts the old values back after it.
class proxy_variables : public ::testing::Test {
 protected:
  static constexpr const char* names[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",   "https_proxy",
                                          "NO_PROXY",    "no_proxy",   "REQUEST_METHOD"};

  void SetUp() override {
    for (const char* n : names) {
      if (const char* v = std::getenv(n)) saved_[n] = v;
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (const char* n : names) {
      unsetenv(n);
      if (auto it = saved_.find(n); it != saved_.end()) setenv(n, it->second.c_str(), 1);
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(proxy_variables, nothing_set) {
  proxy_environment s = proxy_environment::read();
  EXPECT_EQ(s.http_proxy, "");
  EXPECT_EQ(s.https_proxy, "");
  EXPECT_EQ(s.no_proxy, "");
  EXPECT_FALSE(s.cgi);
  EXPECT_FALSE(parse_proxy(""));
}

TEST_F(proxy_variables, upper_case_name_wins) {
  setenv("HTTP_PROXY", "upper-http:1", 1);
  setenv("http_proxy", "lower-http:1", 1);
  setenv("HTTPS_PROXY", "upper-https:1", 1);
  setenv("https_proxy", "lower-https:1", 1);
  setenv("NO_PROXY", "upper.example", 1);
  setenv("no_proxy", "lower.example", 1);
  proxy_environment s = proxy_environment::read();
  EXPECT_EQ(s.http_proxy, "upper-http:1");
  EXPECT_EQ(s.https_proxy, "upper-https:1");
  EXPECT_EQ(s.no_proxy, "upper.example");
}

TEST_F(proxy_variables, empty_upper_case_falls_through_to_lower_case) {
  setenv("HTTP_PROXY", "", 1);
  setenv("http_proxy", "lower-http:1", 1);
  setenv("https_proxy", "lower-https:1", 1);  // upper unset
  setenv("NO_PROXY", "", 1);
  setenv("no_proxy", "lower.example", 1);
  proxy_environment s = proxy_environment::read();
  EXPECT_EQ(s.http_proxy, "lower-http:1");
  EXPECT_EQ(s.https_proxy, "lower-https:1");
  EXPECT_EQ(s.no_proxy, "lower.example");
}

TEST_F(proxy_variables, cgi_flag_needs_a_non_empty_request_method) {
  setenv("REQUEST_METHOD", "", 1);
  EXPECT_FALSE(proxy_environment::read().cgi);
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_TRUE(proxy_environment::read().cgi);
}

struct parse_case {
  const char* setting;
  bool ok;
  const char* scheme = "";
  const char* host = "";
  int port = 0;
  std::optional<std::string> user = std::nullopt;
  std::optional<std::string> password = std::nullopt;
};

TEST(parse_proxy, reads_settings) {
  const parse_case cases[] = {
      {"http://proxy.example:3128", true, "http", "proxy.example", 3128},
      {"http://proxy.example:3128/", true, "http", "proxy.example", 3128},
      {"proxy.example:3128", true, "http", "proxy.example", 3128},  // a scheme-like name, no host
      {"proxy.example", true, "http", "proxy.example", 80},
      {"10.0.0.1:3128", true, "http", "10.0.0.1", 3128},
      {"https://proxy.example", true, "https", "proxy.example", 443},
      {"socks5://proxy.example", true, "socks5", "proxy.example", 1080},
      {"socks5h://proxy.example:1081", true, "socks5", "proxy.example", 1081},
      {"HTTP://Proxy.EXAMPLE:8080", true, "http", "proxy.example", 8080},
      {"http://proxy.example:", true, "http", "proxy.example", 80},
      {"http://[::1]:3128", true, "http", "::1", 3128},
      {"[2001:db8::1]:3128", true, "http", "2001:db8::1", 3128},
      {"socks5://[2001:db8::1]", true, "socks5", "2001:db8::1", 1080},
      {"http://b%C3%BCcher.example", true, "http", "xn--bcher-kva.example", 80},
      {"http://us%40er:p%3Ass%25@proxy.example:8080", true, "http", "proxy.example", 8080, "us@er", "p:ss%"},
      {"user:secret@proxy.example:3128", true, "http", "proxy.example", 3128, "user", "secret"},
      {"http://user@proxy.example", true, "http", "proxy.example", 80, "user", std::nullopt},
      {"http://user:@proxy.example", true, "http", "proxy.example", 80, "user", ""},
      // Names that start like an address are names (wildcard DNS).
      {"http://10.0.0.1.example:3128", true, "http", "10.0.0.1.example", 3128},
      {"10.0.0.1.example:3128", true, "http", "10.0.0.1.example", 3128},
      {"socks5h://u:p@1.2.3.4.nip.io:1080", true, "socks5", "1.2.3.4.nip.io", 1080, "u", "p"},
      {"https://10.0.0.1:8443", true, "https", "10.0.0.1", 8443},
      // A host that decodes to an address is that address.
      {"http://%31%30.0.0.1:3128", true, "http", "10.0.0.1", 3128},
      // Settings that give no proxy are refused, never passed over (see the proxy choice).
      {"http://[::1", false},
      {"http://%", false},
      {"proxy.test:port", false},
      {"socks5h://10.0.0.1.proxy.test:1080x", false},
      {"http://proxy.test%zz:3128", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto read = parse_proxy(c.setting);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->ok(), c.ok) << (read->ok() ? "" : read->err().text);
    if (!c.ok) continue;
    const auto& p = read->value();
    EXPECT_EQ(tiwo::test::scheme_name(p.destination.scheme), c.scheme);
    EXPECT_EQ(p.destination.host, c.host);
    EXPECT_EQ(p.destination.port, c.port);
    EXPECT_EQ(p.login ? std::optional(p.login->user) : std::nullopt, c.user);
    EXPECT_EQ(p.login ? p.login->password : std::nullopt, c.password);
  }
}

// A host reads the same in a proxy setting as in a URL: one reader, one
// host rule. Where the URL's destination is refused for its host, the
// setting is refused too, never looked up by some other name; where it
// reads, both name the same destination.
TEST(parse_proxy, reads_hosts_as_urls_do) {
  const char* hosts[] = {"a%2Fb",      "proxy%0a.test",       "a%20b.test",   "10.0.0.1.example", "1.2.3.4",
                         "%31.2.3.4",  "127.1",               "%41.Example",  "exa_mple.test",
                         "B%C3%BCcher.example", "[::1]",      "[2001:DB8::1]", "[v1.x]",          "[::1%25lo]",
                         "xn--a.example", "-.test",           "a..b"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    const std::string authority = std::string(host) + ":3128";
    const auto url = tiwo::uri::url::read("http://" + authority + "/x");
    const bool url_reaches = url && url->destination();
    const auto setting = parse_proxy("http://" + authority);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->ok(), url_reaches) << (setting->ok() ? "the URL is refused" : setting->err().text);
    if (url_reaches && setting->ok()) {
      EXPECT_EQ(setting->value().destination, url->destination().value());
    }
  }
}

}  // namespace
