#include "net/socks5.hpp"
#include "support/destination.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/scripted_peer.hpp"

namespace {

using namespace tiwo::test;
using tiwo::outcome;
using tiwo::net::socks5_handshake;

const std::string greet_none = bytes({5, 1, 0});
const std::string greet_password = bytes({5, 1, 2});
const std::string choose_none = bytes({5, 0});
const std::string choose_password = bytes({5, 2});
const std::string success_v4 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});

std::string connect_name(const std::string& name, int port) {
  return bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + bytes({port >> 8, port & 0xFF});
}

struct handshake_run {
  outcome result;
  std::string after;  // what the client read after the handshake
  std::vector<std::string> received;
  std::string trailing;
};

// Runs the handshake against a peer following script; after success the
// client reads expect_after bytes, which the peer sent behind its reply.
handshake_run run(std::vector<step> script, std::string host, std::uint16_t port,
                  std::optional<std::string> user = std::nullopt, std::optional<std::string> password = std::nullopt,
                  std::size_t expect_after = 0) {
  asio::io_context io;
  scripted_peer peer(io, std::move(script));
  handshake_run out;
  auto body = [&](tiwo::net::stream& s) -> asio::awaitable<void> {
    out.result = co_await socks5_handshake(s, tiwo::test::raw_destination(host, port), tiwo::test::login(user, password));
    if (!out.result && expect_after > 0) out.after = co_await read_n(s, expect_after);
  };
  run_client(io, peer.port(), body);
  out.received = peer.received();
  out.trailing = peer.trailing();
  return out;
}

TEST(socks5, connects_to_a_name_without_authentication) {
  // The bound address in the reply comes in each of its three forms; the
  // handshake reads it to its last byte and leaves what follows.
  const std::string replies[] = {
      success_v4,
      bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x90}),
      bytes({5, 0, 0, 3, 9}) + "bound.sox" + bytes({0x1F, 0x90}),
  };
  for (const auto& reply : replies) {
    auto r = run({{greet_none, choose_none}, {connect_name("example.com", 443), reply + "tunnel"}},
                 "example.com", 443, std::nullopt, std::nullopt, 6);
    ASSERT_FALSE(r.result) << r.result->text;
    EXPECT_EQ(r.received, (std::vector<std::string>{greet_none, connect_name("example.com", 443)}));
    EXPECT_EQ(r.after, "tunnel");
    EXPECT_EQ(r.trailing, "");
  }
}

TEST(socks5, sends_ip_literals_as_addresses) {
  struct address_case {
    std::string host;
    std::string field;
  };
  const address_case cases[] = {
      {"10.1.2.3", bytes({1, 10, 1, 2, 3})},
      {"2001:db8::1", bytes({4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"[2001:db8::1]", bytes({4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
  };
  for (const auto& c : cases) {
    const std::string request = bytes({5, 1, 0}) + c.field + bytes({0x01, 0xBB});
    auto r = run({{greet_none, choose_none}, {request, success_v4}}, c.host, 443);
    ASSERT_FALSE(r.result) << r.result->text;
    EXPECT_EQ(r.received.at(1), request) << c.host;
  }
}

TEST(socks5, authenticates_with_user_and_password) {
  const std::string auth = bytes({1, 4}) + "user" + bytes({6}) + "secret";
  auto r = run({{greet_password, choose_password}, {auth, bytes({1, 0})},
                {connect_name("example.com", 8443), success_v4}},
               "example.com", 8443, "user", "secret");
  ASSERT_FALSE(r.result) << r.result->text;
  EXPECT_EQ(r.received,
            (std::vector<std::string>{greet_password, auth, connect_name("example.com", 8443)}));

  // A user without a password sends an empty one.
  const std::string auth_empty = bytes({1, 4}) + "user" + bytes({0});
  r = run({{greet_password, choose_password}, {auth_empty, bytes({1, 0})},
           {connect_name("example.com", 443), success_v4}},
          "example.com", 443, "user", std::nullopt);
  ASSERT_FALSE(r.result) << r.result->text;
}

TEST(socks5, reports_refusals) {
  struct refusal_case {
    const char* name;
    std::vector<step> script;
    std::optional<std::string> user;
    std::string text;
  };
  const std::string auth = bytes({1, 4}) + "user" + bytes({6}) + "hunter";
  const std::string request = connect_name("example.com", 443);
  const refusal_case cases[] = {
      {"no acceptable method", {{greet_none, bytes({5, 0xFF})}}, std::nullopt,
       "SOCKS5 proxy: proxy requires authentication"},
      {"password method refused", {{greet_password, bytes({5, 0xFF})}}, "user",
       "SOCKS5 proxy: user/password authentication not accepted"},
      {"method not offered", {{greet_none, choose_password}}, std::nullopt,
       "SOCKS5 proxy: chose an authentication method that was not offered"},
      {"wrong version", {{greet_none, bytes({4, 0})}}, std::nullopt,
       "SOCKS5 proxy: unexpected version 4 in reply"},
      {"authentication failed", {{greet_password, choose_password}, {auth, bytes({1, 1})}}, "user",
       "SOCKS5 proxy: authentication failed"},
      {"general failure", {{greet_none, choose_none}, {request, bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})}},
       std::nullopt, "SOCKS5 proxy: general server failure"},
      {"refused", {{greet_none, choose_none}, {request, bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}, std::nullopt,
       "SOCKS5 proxy: connection refused"},
      {"address type", {{greet_none, choose_none}, {request, bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0})}},
       std::nullopt, "SOCKS5 proxy: address type not supported"},
      {"unknown code", {{greet_none, choose_none}, {request, bytes({5, 42, 0, 1, 0, 0, 0, 0, 0, 0})}},
       std::nullopt, "SOCKS5 proxy: unknown reply code 42"},
      {"bad reply type", {{greet_none, choose_none}, {request, bytes({5, 0, 0, 7, 0, 0, 0, 0, 0, 0})}},
       std::nullopt, "SOCKS5 proxy: unknown address type 7 in reply"},
      {"closed mid-reply", {{greet_none, choose_none}, {request, bytes({5, 0, 0, 1, 127, 0})}}, std::nullopt,
       "SOCKS5 proxy: connection closed during the handshake"},
      {"closed at once", {{greet_none, ""}}, std::nullopt,
       "SOCKS5 proxy: connection closed during the handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> password;
    if (c.user) password = "hunter";
    auto r = run(c.script, "example.com", 443, c.user, password);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->text, c.text);
    EXPECT_EQ(r.result->text.find("hunter"), std::string::npos);
  }
}

TEST(socks5, refuses_what_the_protocol_cannot_carry_before_sending) {
  const std::string long_name(256, 'a');
  auto r = run({}, long_name, 443);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->text, "SOCKS5 proxy: host name must be 1 to 255 bytes long");
  EXPECT_EQ(r.trailing, "");

  const std::string long_secret(256, 's');
  r = run({}, "example.com", 443, "user", long_secret);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->text.find(long_secret), std::string::npos);
  EXPECT_EQ(r.trailing, "");
}

}  // namespace
