#include "net/proxy_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using tiwo::net::choose_proxy;
using tiwo::net::proxy_settings;

struct choice_case {
  const char* scheme;
  const char* host;
  std::uint16_t port;
  const char* proxy;  // "host:port" of the chosen proxy, "" for direct
};

proxy_settings both_proxies() {
  proxy_settings s;
  s.http_proxy = "http://http-proxy.test:3128";
  s.https_proxy = "https-proxy.test:8080";  // no scheme: an HTTP proxy
  s.no_proxy = "internal.test, 10.0.0.0/8";
  return s;
}

std::string chosen(const proxy_settings& s, const choice_case& c) {
  auto r = choose_proxy(s, c.scheme, c.host, c.port);
  if (!r) return "error: " + r.err().text;
  if (!r.value()) return "";
  return r.value()->host + ":" + std::to_string(r.value()->port);
}

TEST(choose_proxy, picks_the_setting_of_the_scheme_unless_the_target_is_exempt) {
  const choice_case cases[] = {
      {"http", "example.com", 80, "http-proxy.test:3128"},
      {"HTTP", "example.com", 80, "http-proxy.test:3128"},
      {"https", "example.com", 443, "https-proxy.test:8080"},
      {"ftp", "example.com", 21, ""},
      // Loopback never goes through a proxy.
      {"http", "localhost", 80, ""},
      {"http", "LocalHost", 80, ""},
      {"http", "localhost.example.com", 80, "http-proxy.test:3128"},
      {"http", "127.0.0.1", 80, ""},
      {"https", "127.0.0.2", 443, ""},
      {"https", "::1", 443, ""},
      {"https", "[::1]", 443, ""},
      {"https", "[::ffff:127.0.0.1]", 443, ""},
      {"https", "128.0.0.1", 443, "https-proxy.test:8080"},
      {"https", "[::2]", 443, "https-proxy.test:8080"},
      // The exclusion list.
      {"http", "www.internal.test", 80, ""},
      {"https", "10.1.1.1", 443, ""},
      {"https", "11.1.1.1", 443, "https-proxy.test:8080"},
  };
  const proxy_settings s = both_proxies();
  for (const auto& c : cases) EXPECT_EQ(chosen(s, c), c.proxy) << c.scheme << "://" << c.host;
}

TEST(choose_proxy, goes_direct_without_a_usable_setting) {
  proxy_settings s;
  EXPECT_EQ(chosen(s, {"http", "example.com", 80, ""}), "");
  s.http_proxy = "proxy example:3128";  // unreadable: ignored without an error
  EXPECT_EQ(chosen(s, {"http", "example.com", 80, ""}), "");
  s.https_proxy = "http://only-for-https.test";
  EXPECT_EQ(chosen(s, {"http", "example.com", 80, ""}), "");
}

TEST(choose_proxy, keeps_the_proxy_details) {
  proxy_settings s;
  s.https_proxy = "socks5h://user:p%40ss@[2001:db8::5]";
  auto r = choose_proxy(s, "https", "example.com", 443);
  ASSERT_TRUE(r && r.value());
  EXPECT_EQ(r.value()->scheme, "socks5h");
  EXPECT_EQ(r.value()->host, "2001:db8::5");
  EXPECT_EQ(r.value()->port, 1080);
  EXPECT_EQ(r.value()->user, "user");
  EXPECT_EQ(r.value()->password, "p@ss");
}

TEST(choose_proxy, cgi_environment_refuses_the_http_proxy_only) {
  proxy_settings s = both_proxies();
  s.cgi = true;
  auto refused = choose_proxy(s, "http", "example.com", 80);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.err().text, "the HTTP proxy setting is not used in a CGI environment");

  EXPECT_EQ(chosen(s, {"https", "example.com", 443, ""}), "https-proxy.test:8080");
  // No proxy would be used: nothing to refuse.
  EXPECT_EQ(chosen(s, {"http", "localhost", 80, ""}), "");
  EXPECT_EQ(chosen(s, {"http", "www.internal.test", 80, ""}), "");
  s.http_proxy.clear();
  EXPECT_EQ(chosen(s, {"http", "example.com", 80, ""}), "");
}

TEST(choose_proxy, refuses_a_proxy_scheme_it_cannot_speak) {
  proxy_settings s;
  s.https_proxy = "socks4://proxy.test:1080";
  auto r = choose_proxy(s, "https", "example.com", 443);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.err().text, "proxyconnect tcp: unsupported proxy scheme \"socks4\"");
}

}  // namespace
