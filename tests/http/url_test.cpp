// URLs from users and servers: credentials go to the host a standard reader
// sees or nowhere, error texts never show a password whatever the URL looks
// like, and the target sent to an HTTP proxy names the host as Host does.

#include "http/url.hpp"
#include "uri/reader.hpp"
#include "uri/redaction.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "http/request_head.hpp"
#include "support/scripted_resolver.hpp"
#include "support/scripted_server.hpp"

namespace tiwo::test {
namespace {

// ---------------------------------------------------------------- credentials

struct credentials_case {
  const char* name;
  std::string url;
  std::string failure;        // the reason parse_reference gives, or empty
  std::string host = {};      // where the request goes
  std::string user = {}, password = {};
};

TEST(UrlCredentials, GoToTheHostAStandardReaderSeesOrNowhere) {
  const std::string two_at = "invalid authority: more than one \"@\"";
  const credentials_case cases[] = {
      {"second_at_after_a_port", "http://u:p@a.example:80@b.example/x", two_at},
      {"second_at_after_a_host", "http://u:p@a.example@b.example/x", two_at},
      {"at_inside_the_user", "http://u@v:p@files.example/", two_at},
      {"at_inside_the_password", "https://u:p@ss@files.example/", two_at},
      {"second_at_in_a_reference", "//u:p@a.example@b.example/x", two_at},
      {"backslash_before_at", "http://a.example\\@b.example/x", "invalid character \"\\\\\" in authority"},
      {"space_in_the_password", "http://u:p ss@files.example/", "invalid character in user information"},
      // RFC 3986: everything before the one "@" is user information.
      {"host_and_port_as_user_information", "http://a.example:80@b.example/x", "", "b.example", "a.example", "80"},
      {"escaped_at_in_both", "http://us%40er:p%40ss@files.example/", "", "files.example", "us@er", "p@ss"},
      {"at_in_the_path", "http://u:p@files.example/@b.example", "", "files.example", "u", "p"},
      {"ipv6_host", "http://u:p@[::1]:8080/", "", "::1", "u", "p"},
  };
  for (const auto& c : cases) {
    const auto url = uri::read_reference(c.url);
    if (!c.failure.empty()) {
      ASSERT_FALSE(url) << c.name;
      EXPECT_EQ(url.err().text, c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(url) << c.name << ": " << url.err().text;
    const auto ep = http::endpoint_of(url.value());
    ASSERT_TRUE(ep) << c.name << ": " << ep.err().text;
    EXPECT_EQ(ep->where.host, c.host) << c.name;
    ASSERT_TRUE(ep->login) << c.name;
    EXPECT_EQ(ep->login->user, c.user) << c.name;
    EXPECT_EQ(ep->login->password, c.password) << c.name;
  }
}

// ---------------------------------------------------------------- hosts

// The host is what RFC 3986 splits off, and an address only when all of it
// is one: wildcard-DNS names that start with an address are names.
TEST(UrlHosts, AnAddressOnlyWhenTheWholeHostIsOne) {
  struct {
    const char* url;
    const char* host;
    bool is_ip;
    std::uint16_t port;
    const char* target;
    const char* host_field;
  } cases[] = {
      {"http://10.0.0.1.example/x", "10.0.0.1.example", false, 80, "/x", "10.0.0.1.example"},
      {"http://1.2.3.4.nip.io/", "1.2.3.4.nip.io", false, 80, "/", "1.2.3.4.nip.io"},
      {"http://u:p@1.2.3.4.nip.io:8080/a?b", "1.2.3.4.nip.io", false, 8080, "/a?b", "1.2.3.4.nip.io:8080"},
      {"https://10.0.0.1.example", "10.0.0.1.example", false, 443, "/", "10.0.0.1.example"},
      {"http://1.2.3.4/x", "1.2.3.4", true, 80, "/x", "1.2.3.4"},
      {"http://1.2.3.4:81", "1.2.3.4", true, 81, "/", "1.2.3.4:81"},
      {"http://256.1.1.1/", "256.1.1.1", false, 80, "/", "256.1.1.1"},
      {"http://1.2.3/", "1.2.3", false, 80, "/", "1.2.3"},
      {"http://[::1]:8080/x", "::1", true, 8080, "/x", "[::1]:8080"},
      {"http://10.0.0.1.b\xC3\xBC" "cher.example/", "10.0.0.1.xn--bcher-kva.example", false, 80, "/",
       "10.0.0.1.xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    const auto url = uri::read_reference(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.err().text;
    const auto ep = http::endpoint_of(url.value());
    ASSERT_TRUE(ep) << c.url << ": " << ep.err().text;
    EXPECT_EQ(ep->where.host, c.host) << c.url;
    EXPECT_EQ(ep->where.ip.has_value(), c.is_ip) << c.url;
    EXPECT_EQ(ep->where.port, c.port) << c.url;
    EXPECT_EQ(http::origin_form(url.value()), c.target) << c.url;
    EXPECT_EQ(ep->host_field, c.host_field) << c.url;
  }
}

TEST(UrlHosts, WhatIsNoHostAtAllFailsAsBefore) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://10.0.0.1.exa mple/", "invalid character \" \" in host name"},
      {"http://[::1].example/", "invalid port \".example\" after host"},
      {"http://a[b]/", "invalid URL"},
      {"http://h/a#b#c", "invalid URL"},
      {"http://[v1.x]/", ""},  // reads, but names no host the program can reach
  };
  for (const auto& [text, failure] : cases) {
    const auto url = uri::read_reference(text);
    if (*failure) {
      ASSERT_FALSE(url) << text;
      EXPECT_EQ(url.err().text, failure) << text;
    } else {
      ASSERT_TRUE(url) << text;
      EXPECT_FALSE(http::endpoint_of(url.value())) << text;
    }
  }
}

// ---------------------------------------------------------------- secrets in error texts

struct secret_case {
  const char* name;
  std::string url;
  std::string shown;  // as an error quotes the URL
};

// Every URL holds the password "S3C" + one character + "R3T"; neither half
// may show, in the quoted URL or in the reason.
TEST(UrlSecrets, NeverShownWhateverTheUrlLooksLike) {
  const secret_case cases[] = {
      // Authorities that do not split cleanly: all up to the last "@" goes.
      {"slash_in_the_password", "http://user:S3C/R3T@files.example/x", "http://***@files.example/x"},
      {"question_mark_in_the_password", "http://user:S3C?R3T@files.example/x", "http://***@files.example/x"},
      {"hash_in_the_password", "http://user:S3C#R3T@files.example/x#frag", "http://***@files.example/x"},
      {"at_in_the_password", "http://user:S3C@R3T@files.example/x", "http://***@files.example/x"},
      {"reference_without_scheme", "//user:S3C@R3T@files.example/x", "//***@files.example/x"},
      {"backslashes_for_slashes", "http:\\\\user:S3C/R3T@files.example/x", "http:\\\\***@files.example/x"},
      // One "@": the user name stays in view.
      {"bad_escape_in_the_password", "http://user:S3C%zzR3T@files.example/", "http://user:***@files.example/"},
      {"space_in_the_password", "http://user:S3C R3T@files.example/", "http://user:***@files.example/"},
      {"bad_port_after_credentials", "http://user:S3C-R3T@files.example:8o/", "http://user:***@files.example:8o/"},
      {"bad_host_after_credentials", "http://user:S3C-R3T@[::1/x#frag", "http://user:***@[::1/x"},
      {"clean_url", "http://user:S3C-R3T@files.example:8080/x?q#frag", "http://user:***@files.example:8080/x?q"},
  };
  for (const auto& c : cases) {
    const std::string shown = uri::redacted_text(c.url);
    EXPECT_EQ(shown, c.shown) << c.name;
    const auto parsed = uri::read_reference(c.url);
    const std::string reason = parsed ? "" : parsed.err().text;
    for (const char* half : {"S3C", "R3T"}) {
      EXPECT_EQ(shown.find(half), std::string::npos) << c.name << ": " << shown;
      EXPECT_EQ(reason.find(half), std::string::npos) << c.name << ": " << reason;
    }
  }
}

// URLs that parse but fail later, quoted from the parsed form.
TEST(UrlSecrets, ParsedUrlsShowNoPasswordEither) {
  const secret_case cases[] = {
      {"port_out_of_range", "http://user:S3C-R3T@files.example:99999/", "http://user:***@files.example:99999/"},
      {"no_authority", "http:user:S3C-R3T@files.example/", "http:***@files.example/"},
      {"one_slash", "http:/user:S3C-R3T@files.example/", "http:/***@files.example/"},
      {"backslashes", "http:\\\\user:S3C-R3T@files.example/", "http:***@files.example/"},
  };
  for (const auto& c : cases) {
    const auto url = uri::read_reference(c.url);
    ASSERT_TRUE(url) << c.name << ": " << url.err().text;
    EXPECT_FALSE(http::endpoint_of(url.value())) << c.name;
    EXPECT_EQ(uri::redacted(url.value()), c.shown) << c.name;
  }
}

// ---------------------------------------------------------------- the proxy's target

TEST(UrlAbsoluteForm, NamesTheHostAsTheHostFieldDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://b%C3%BCcher.example/x?q=1", "http://xn--bcher-kva.example/x?q=1"},
      {"http://B\xC3\x9C" "CHER.example:8080/", "http://xn--bcher-kva.example:8080/"},
      {"http://Files.Example:/x", "http://Files.Example/x"},
      {"http://files.example:80/x", "http://files.example:80/x"},
      {"http://[::1]/x", "http://[::1]/x"},
      {"http://u:p@files.example/a%20b#frag", "http://files.example/a%20b"},
  };
  for (auto [in, target] : cases) {
    const auto url = uri::read_reference(in);
    ASSERT_TRUE(url) << in;
    const auto ep = http::endpoint_of(url.value());
    ASSERT_TRUE(ep) << in;
    EXPECT_EQ(http::absolute_form(url.value(), ep.value()), target) << in;
    EXPECT_EQ(std::string(target).substr(7, ep->host_field.size()), ep->host_field) << in;
  }
}

// ---------------------------------------------------------------- on the wire

std::string failure_of(const std::string& url, const net::proxy_settings& proxies) {
  const profile p;
  scripted_resolver names;  // every name is 127.0.0.1
  asio::io_context io;
  std::string failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        http::client client(p, names, proxies);
        auto r = co_await client.get(url);
        if (!r) failure = r.err().text;
      },
      asio::detached);
  io.run();
  return failure;
}

TEST(UrlOnTheWire, ProxyTargetAndHostNameTheSameHost) {
  scripted_server proxy(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  net::proxy_environment env;
  env.http_proxy = proxy.origin();
  EXPECT_EQ(failure_of("http://b%C3%BCcher.example/x", net::proxy_settings::parse(env)), "");
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string start = "GET http://xn--bcher-kva.example/x HTTP/1.1\r\nHost: xn--bcher-kva.example\r\n";
  EXPECT_EQ(proxy.requests()[0].head.substr(0, start.size()), start);
}

// The command line's path goes out with its dot segments removed and every
// escape as written: "%2F" and "%2E" are data, not a "/" or a dot.
TEST(UrlOnTheWire, TheRequestTargetKeepsEveryEscape) {
  scripted_server server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::pair<std::string, std::string> cases[] = {
      {"/a/../../b", "/b"},
      {"/a/./b/..", "/a/"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},
      {"/o/dir%2Ffile.bin?alt=media%2c%3B", "/o/dir%2Ffile.bin?alt=media%2c%3B"},
      {"/o/dir%2ffile%3b%2C/../x?q=%2F..", "/o/x?q=%2F.."},
  };
  for (const auto& [path, target] : cases) {
    const auto before = server.requests().size();
    EXPECT_EQ(failure_of(server.url(path), net::proxy_settings{}), "") << path;
    ASSERT_EQ(server.requests().size(), before + 1) << path;
    const std::string start = "GET " + target + " HTTP/1.1\r\n";
    EXPECT_EQ(server.requests().back().head.substr(0, start.size()), start) << path;
  }
}

// A proxy setting without a host fails the hop before anything is resolved
// or dialled; it never sends the request straight to the server.
TEST(UrlOnTheWire, AProxySettingWithoutAHostReachesNoOne) {
  scripted_server server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::string url = "http://files.example:" + std::to_string(server.port()) + "/x";
  net::proxy_environment env;
  env.http_proxy = "http://u:S3CR3T@:3128";
  EXPECT_EQ(failure_of(url, net::proxy_settings::parse(env)),
            "Get \"" + url + "\": proxyconnect tcp: no host in proxy setting \"http://u:***@:3128\"");
  EXPECT_EQ(server.connections(), 0);
}

TEST(UrlOnTheWire, AnAuthorityWithTwoAtsReachesNoOne) {
  scripted_server server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::string port = std::to_string(server.port());
  const std::string failure = failure_of("http://u:S3CR3T@127.0.0.1:" + port + "@b.example/x", net::proxy_settings{});
  EXPECT_EQ(failure, "parse \"http://***@b.example/x\": invalid authority: more than one \"@\"");
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace tiwo::test
