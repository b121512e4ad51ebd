#include "net/proxy_settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/destination.hpp"

namespace {

using tiwo::net::choose_proxy;
using tiwo::net::proxy_environment;
using tiwo::net::proxy_settings;
using tiwo::test::destination;

struct choice_case {
  const char* scheme;
  const char* host;
  std::uint16_t port;
  const char* proxy;  // "host:port" of the chosen proxy, "" for direct
};

proxy_environment both_proxies() {
  proxy_environment s;
  s.http_proxy = "http://http-proxy.test:3128";
  s.https_proxy = "https-proxy.test:8080";  // no scheme: an HTTP proxy
  s.no_proxy = "internal.test, 10.0.0.0/8";
  return s;
}

std::string chosen(const proxy_environment& env, const choice_case& c) {
  auto r = choose_proxy(proxy_settings::parse(env), destination(c.scheme, c.host, c.port));
  if (!r) return "error: " + r.err().text;
  if (!r.value()) return "";
  return r.value()->destination.host_and_port;
}

TEST(choose_proxy, picks_the_setting_of_the_scheme_unless_the_target_is_exempt) {
  const choice_case cases[] = {
      {"http", "example.com", 80, "http-proxy.test:3128"},
      {"HTTP", "example.com", 80, "http-proxy.test:3128"},
      {"https", "example.com", 443, "https-proxy.test:8080"},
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
  const proxy_environment s = both_proxies();
  for (const auto& c : cases) EXPECT_EQ(chosen(s, c), c.proxy) << c.scheme << "://" << c.host;
}

TEST(choose_proxy, goes_direct_without_a_setting_that_reads) {
  proxy_environment s;
  EXPECT_EQ(chosen(s, {"http", "example.com", 80, ""}), "");
  s.https_proxy = "http://only-for-https.test";
  EXPECT_EQ(chosen(s, {"http", "example.com", 80, ""}), "");
}

TEST(choose_proxy, keeps_the_proxy_details) {
  proxy_environment s;
  s.https_proxy = "socks5h://user:p%40ss@[2001:db8::5]";
  auto r = choose_proxy(proxy_settings::parse(s), destination("https", "example.com", 443));
  ASSERT_TRUE(r && r.value());
  const auto& where = r.value()->destination;
  EXPECT_EQ(where.scheme, tiwo::uri::scheme::socks5);
  EXPECT_EQ(where.host, "2001:db8::5");
  EXPECT_EQ(where.ip, boost::asio::ip::make_address("2001:db8::5"));
  EXPECT_EQ(where.port, 1080);
  EXPECT_EQ(where.host_and_port, "[2001:db8::5]:1080");
  ASSERT_TRUE(r.value()->login);
  EXPECT_EQ(r.value()->login->user, "user");
  EXPECT_EQ(r.value()->login->password, "p@ss");
  EXPECT_EQ(r.value()->login->basic, "Basic dXNlcjpwQHNz");
}

TEST(choose_proxy, cgi_environment_refuses_the_http_proxy_only) {
  proxy_environment s = both_proxies();
  s.cgi = true;
  auto refused = choose_proxy(proxy_settings::parse(s), destination("http", "example.com", 80));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.err().text, "the HTTP proxy setting is not used in a CGI environment");

  EXPECT_EQ(chosen(s, {"https", "example.com", 443, ""}), "https-proxy.test:8080");
  // No proxy would be used: nothing to refuse.
  EXPECT_EQ(chosen(s, {"http", "localhost", 80, ""}), "");
  EXPECT_EQ(chosen(s, {"http", "www.internal.test", 80, ""}), "");
  s.http_proxy.clear();
  EXPECT_EQ(chosen(s, {"http", "example.com", 80, ""}), "");
}

// A setting that gives no proxy fails every hop that would use it, naming
// the setting (its password as "***") and what is wrong with it: a proxy the
// user configured is never silently bypassed.
TEST(choose_proxy, never_bypasses_a_setting_that_gives_no_proxy) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks4://proxy.test:1080", "\"socks4://proxy.test:1080\": unsupported proxy scheme \"socks4\""},
      {"http://proxy.test:99999", "\"http://proxy.test:99999\": invalid port \":99999\" after host"},
      {"proxy.test:65536", "\"proxy.test:65536\": invalid port \":65536\" after host"},
      {"proxy.test:port", "\"proxy.test:port\": invalid port \":port\" after host"},
      {"http://127.0.0.1:80a", "\"http://127.0.0.1:80a\": invalid port \":80a\" after host"},
      {"socks5h://127.0.0.1:1080x", "\"socks5h://127.0.0.1:1080x\": invalid port \":1080x\" after host"},
      {"http://u:pw@127.0.0.1:31x", "\"http://u:***@127.0.0.1:31x\": invalid port \":31x\" after host"},
      {"http://[::1", "\"http://[::1\": missing ']' in host"},
      {"http://%", "\"http://%\": invalid URL escape \"%\""},
      {"http://proxy.test%zz:3128", "\"http://proxy.test%zz:3128\": invalid URL escape \"%zz\""},
      // Hosts read as a URL's host is: decoded, then an address, a name, or refused.
      {"http://proxy%0a.test:3128", "\"http://proxy%0a.test:3128\": invalid host name \"proxy\\n.test\""},
      {"http://proxy%00.test:3128", "\"http://proxy%00.test:3128\": invalid host name \"proxy\\x00.test\""},
      {"http://proxy%2Ftest:3128", "\"http://proxy%2Ftest:3128\": invalid host name \"proxy/test\""},
      {"http://10.1:3128", "\"http://10.1:3128\": invalid IPv4 address \"10.1\""},
      {"http://[v1.x]:3128", "\"http://[v1.x]:3128\": unsupported host \"[v1.x]\""},
      {"proxy test:3128", "\"proxy test:3128\": invalid character \" \" in host name"},
      {"http://proxy.test\r:3128", "\"http://proxy.test\\r:3128\": invalid control character in URL"},
      {"http://u:p@a.test:80@b.test:31x", "\"http://u:***@b.test:31x\": invalid port \":31x\" after host"},
      {"u:p@a.test:80@b.proxy.test:3128x", "\"u:***@b.proxy.test:3128x\": invalid port \":3128x\" after host"},
      {"http://[fe80::1%25eth0]:3128", "\"http://[fe80::1%25eth0]:3128\": unsupported IPv6 zone identifier \"%25eth0\" in host"},
  };
  for (const auto& [setting, cause] : cases) {
    proxy_environment s;
    s.https_proxy = setting;
    auto r = choose_proxy(proxy_settings::parse(s), destination("https", "example.com", 443));
    ASSERT_FALSE(r) << setting;
    EXPECT_EQ(r.err().text, "proxyconnect tcp: invalid proxy setting " + std::string(cause)) << setting;
    // Targets that never use the proxy still go direct.
    for (const char* direct : {"localhost", "127.0.0.1", "www.internal.test"}) {
      s.no_proxy = "internal.test";
      auto d = choose_proxy(proxy_settings::parse(s), destination("https", direct, 443));
      ASSERT_TRUE(d) << setting << " " << direct;
      EXPECT_FALSE(d.value()) << setting << " " << direct;
    }
  }
}

// What "http://${PROXY_HOST}:3128" gives with the variable unset: the hops
// that would use it fail, and the password in the quoted setting is hidden.
TEST(choose_proxy, never_goes_direct_for_a_setting_without_a_host) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://", "proxyconnect tcp: invalid proxy setting \"http://\": no host"},
      {"http://:3128", "proxyconnect tcp: invalid proxy setting \"http://:3128\": no host"},
      {"https://:8443", "proxyconnect tcp: invalid proxy setting \"https://:8443\": no host"},
      {"socks5://u:p@:1080", "proxyconnect tcp: invalid proxy setting \"socks5://u:***@:1080\": no host"},
      {"socks5h://user:p%40ss@/", "proxyconnect tcp: invalid proxy setting \"socks5h://user:***@/\": no host"},
      {":3128", "proxyconnect tcp: invalid proxy setting \":3128\": no host"},
      {"u:secret@:3128", "proxyconnect tcp: invalid proxy setting \"u:***@:3128\": no host"},
      // The user information after an empty authority, where a reader that
      // skips slashes would take it.
      {"//u:s3cret@proxy.test:3128", "proxyconnect tcp: invalid proxy setting \"//u:***@proxy.test:3128\": no host"},
      {"http:///u:s3cret@proxy.test:3128",
       "proxyconnect tcp: invalid proxy setting \"http:///u:***@proxy.test:3128\": no host"},
  };
  for (const auto& [setting, cause] : cases) {
    proxy_environment s;
    s.http_proxy = setting;
    s.https_proxy = setting;
    s.no_proxy = "internal.test";
    const proxy_settings parsed = proxy_settings::parse(s);
    for (const char* scheme : {"http", "https"}) {
      auto r = choose_proxy(parsed, destination(scheme, "example.com", 443));
      ASSERT_FALSE(r) << setting;
      EXPECT_EQ(r.err().text, cause) << setting;
    }
    // The setting is not used for these, so it fails nothing.
    EXPECT_EQ(chosen(s, {"https", "www.internal.test", 443, ""}), "") << setting;
    EXPECT_EQ(chosen(s, {"http", "localhost", 80, ""}), "") << setting;
    EXPECT_EQ(chosen(s, {"https", "127.0.0.1", 443, ""}), "") << setting;
  }
}

}  // namespace
