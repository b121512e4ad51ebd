#include "http/connect_tunnel.hpp"
#include "support/destination.hpp"
#include "profile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/scripted_peer.hpp"

namespace {

using namespace tiwo::test;
using tiwo::outcome;
using tiwo::http::connect_tunnel;
constexpr std::size_t max_connect_head = tiwo::profile{}.max_connect_head;

struct tunnel_run {
  outcome result;
  std::string after;  // what the client read after the tunnel was up
  std::vector<std::string> received;
  std::string trailing;
};

const std::string plain_request = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n";

// Runs the CONNECT exchange against a peer that reads the request (expected
// to be exactly request) and answers with reply, then closes; after success
// the client reads expect_after bytes.
tunnel_run run(const std::string& request, std::string reply, std::string host_port = "example.com:443",
               std::optional<std::string> user = std::nullopt, std::size_t expect_after = 0) {
  asio::io_context io;
  // The peer keeps listening after its reply, so a request longer than
  // expected shows up as trailing bytes.
  scripted_peer peer(io, {{request, std::move(reply)}});
  tunnel_run out;
  auto body = [&](tiwo::net::stream& s) -> asio::awaitable<void> {
    tiwo::http::buffered_reader answer(s);
    out.result = co_await connect_tunnel(answer, tiwo::test::destination(host_port, tiwo::uri::scheme::https),
                                        tiwo::test::login_of(user), max_connect_head);
    if (!out.result && expect_after > 0) out.after = co_await read_n(s, expect_after);
  };
  run_client(io, peer.port(), body);
  out.received = peer.received();
  out.trailing = peer.trailing();
  return out;
}

TEST(connect_tunnel, sends_only_the_request_line_and_host) {
  // TLS bytes behind the head in the same segment stay for the next layer.
  auto r = run(plain_request, "HTTP/1.1 200 Connection established\r\nVia: 1.1 proxy\r\n\r\n\x16\x03\x01tls", 
               "example.com:443", std::nullopt, 6);
  ASSERT_FALSE(r.result) << r.result->text;
  EXPECT_EQ(r.received.at(0), plain_request);
  EXPECT_EQ(r.trailing, "");
  EXPECT_EQ(r.after, "\x16\x03\x01tls");
}

TEST(connect_tunnel, sends_proxy_authorization_and_bracketed_addresses) {
  const std::string request =
      "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n"
      "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
  auto r = run(request, "HTTP/1.0 200 OK\r\n\r\n", "[2001:db8::1]:8443", "user:pass");
  ASSERT_FALSE(r.result) << r.result->text;
  EXPECT_EQ(r.received.at(0), request);
  EXPECT_EQ(r.trailing, "");
}

TEST(connect_tunnel, accepts_heads_with_bare_line_feeds_without_reading_past_them) {
  auto r = run(plain_request, "HTTP/1.1 200\nServer: x\n\nabc", "example.com:443", std::nullopt, 3);
  ASSERT_FALSE(r.result) << r.result->text;
  EXPECT_EQ(r.after, "abc");
}

TEST(connect_tunnel, any_status_but_200_fails_with_its_text) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
       "Proxy Authentication Required"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", "Forbidden"},
      {"HTTP/1.1 502 Bad  Gateway \r\n\r\n", "Bad  Gateway"},
      {"HTTP/1.1 201 Created\r\n\r\n", "Created"},  // only 200 opens a tunnel
      {"HTTP/1.1 403\r\n\r\n", "unknown status code"},
      {"HTTP/1.1 403 \r\n\r\n", "unknown status code"},
      // Escaped where the failure line is made: a CR would break the line.
      {"HTTP/1.1 407 Bad\x01text\r\n\r\n", "Bad\\x01text"},
      {"HTTP/1.1 407 Bad\rtext\r\n\r\n", "Bad\\x0Dtext"},
  };
  for (auto [reply, text] : cases) {
    auto r = run(plain_request, reply);
    ASSERT_TRUE(r.result) << reply;
    EXPECT_EQ(r.result->text, text);
  }
}

TEST(connect_tunnel, rejects_malformed_and_cut_answers) {
  const std::string malformed = "malformed status line in the proxy's answer to CONNECT";
  const std::string closed = "the proxy closed the connection during CONNECT";
  const std::pair<std::string, std::string> cases[] = {
      {"SSH-2.0-OpenSSH\r\n\r\n", malformed},
      {"HTTP/1.1 2000 OK\r\n\r\n", malformed},
      {"HTTP/1.1 20 OK\r\n\r\n", malformed},
      {"HTTP/1.1\r\n\r\n", malformed},
      {"HTTP/1.1 200 Connection established\r\n", closed},  // no empty line before the close
      {"HTTP/1.1 2", closed},
      {"", closed},
  };
  for (const auto& [reply, text] : cases) {
    auto r = run(plain_request, reply);
    ASSERT_TRUE(r.result) << reply;
    EXPECT_EQ(r.result->text, text) << reply;
  }
}

TEST(connect_tunnel, bounds_the_head) {
  std::string endless = "HTTP/1.1 200 OK\r\n";
  while (endless.size() <= max_connect_head) endless += "X-Filler: " + std::string(100, 'x') + "\r\n";
  auto r = run(plain_request, endless);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->text, "the proxy's answer to CONNECT has a head over 65536 bytes");
}

}  // namespace
