// URLs from users and servers on the wire: the request target as written,
// the target sent to an HTTP proxy naming the host as Host does, and what
// reaches no one.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "http/request_head.hpp"
#include "text.hpp"
#include "support/scripted_resolver.hpp"
#include "support/scripted_server.hpp"

namespace tiwo::test {
namespace {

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

// The command line's path goes out as written, dot segments and every
// escape included: "%2F" and "%2E" are data, not a "/" or a dot. Only a
// Location is resolved, its dot segments removed.
TEST(UrlOnTheWire, TheRequestTargetIsThePathAsWritten) {
  scripted_server server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::pair<std::string, std::string> cases[] = {
      {"/a/../../b", "/a/../../b"},
      {"/a/./b/..", "/a/./b/.."},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},
      {"/o/dir%2Ffile.bin?alt=media%2c%3B", "/o/dir%2Ffile.bin?alt=media%2c%3B"},
      {"/list?ids[]=1&ids[]=2#part#3", "/list?ids%5B%5D=1&ids%5B%5D=2"},
  };
  for (const auto& [path, target] : cases) {
    const auto before = server.requests().size();
    EXPECT_EQ(failure_of(server.url(path), net::proxy_settings{}), "") << path;
    ASSERT_EQ(server.requests().size(), before + 1) << path;
    const std::string start = "GET " + target + " HTTP/1.1\r\n";
    EXPECT_EQ(server.requests().back().head.substr(0, start.size()), start) << path;
  }
}

// A host that decodes to an address is that address for every rule: a
// loopback one goes direct although a proxy is set, and the Host field
// names the address.
TEST(UrlOnTheWire, AHostThatDecodesToAnAddressIsThatAddress) {
  scripted_server server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  scripted_server proxy(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  net::proxy_environment env;
  env.http_proxy = proxy.origin();
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(failure_of("http://%31%32%37.0.0.1:" + port + "/x", net::proxy_settings::parse(env)), "");
  EXPECT_EQ(proxy.connections(), 0);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string start = "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n";
  EXPECT_EQ(server.requests()[0].head.substr(0, start.size()), start);
}

// A Location is resolved: its dot segments go, its escapes stay, its
// fragment is never sent, and the Referer names the page as it was asked for.
TEST(UrlOnTheWire, ALocationIsResolvedAgainstThePageItAnswered) {
  scripted_server server({reply("HTTP/1.1 302 Found\r\nLocation: ../c/./d%2F[1]?e#f#g\r\nContent-Length: 0\r\n\r\n"),
                          reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  EXPECT_EQ(failure_of(server.url("/a/./b/x?q[]"), net::proxy_settings{}), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].head.substr(0, 30), "GET /a/./b/x?q%5B%5D HTTP/1.1\r");
  const std::string second = "GET /a/c/d%2F%5B1%5D?e HTTP/1.1\r\n";
  EXPECT_EQ(requests[1].head.substr(0, second.size()), second);
  EXPECT_NE(requests[1].head.find("\r\nReferer: " + server.url("/a/./b/x?q%5B%5D") + "\r\n"), std::string::npos);
}

// A proxy setting without a host fails the hop before anything is resolved
// or dialled; it never sends the request straight to the server.
TEST(UrlOnTheWire, AProxySettingWithoutAHostReachesNoOne) {
  scripted_server server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::string url = "http://files.example:" + std::to_string(server.port()) + "/x";
  net::proxy_environment env;
  env.http_proxy = "http://u:S3CR3T@:3128";
  EXPECT_EQ(failure_of(url, net::proxy_settings::parse(env)),
            "Get \"" + url + "\": proxyconnect tcp: invalid proxy setting \"http://u:***@:3128\": no host");
  EXPECT_EQ(server.connections(), 0);
}

// The last "@" before the host ends the user information: the request goes
// to what follows it, whatever the user information looks like.
TEST(UrlOnTheWire, TheHostIsWhatFollowsTheLastAt) {
  scripted_server server(reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  const std::string port = std::to_string(server.port());
  const std::string userinfo = "u:S3C@127.0.0.2:" + port;
  EXPECT_EQ(failure_of("http://" + userinfo + "@files.example:" + port + "/x", net::proxy_settings{}), "");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string head = server.requests()[0].head;
  EXPECT_EQ(head.substr(0, head.find("\r\nUser-Agent")), "GET /x HTTP/1.1\r\nHost: files.example:" + port);
  EXPECT_NE(head.find("\r\nAuthorization: Basic " + text::base64(userinfo) + "\r\n"), std::string::npos) << head;
}

}  // namespace
}  // namespace tiwo::test
