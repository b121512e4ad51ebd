// What the program's TLS client puts on the wire: the first record of a real
// handshake, caught by a listener on loopback and taken apart.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "net/tcp_stream.hpp"
#include "support/destination.hpp"
#include "tls/client_hello.hpp"
#include "tls/context.hpp"
#include "tls/socket_tls_stream.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using tiwo::test::client_hello;

// Starts a handshake for host through tiwo's own client context and returns
// the handshake message of the first record that reaches the listener.
std::optional<std::string> first_record(const std::string& host, bool host_is_ip) {
  auto ctx = tiwo::tls::make_client_context();
  EXPECT_TRUE(ctx.ok()) << ctx.err().text;
  if (!ctx) return std::nullopt;

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::optional<std::string> record;
  bool client_done = false;

  auto listener = [&]() -> asio::awaitable<void> {
    auto [aec, peer] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    std::string header(5, '\0');
    auto [hec, hn] = co_await asio::async_read(peer, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
    if (hec || header[0] != 0x16) co_return;  // not a handshake record
    std::string body(static_cast<std::size_t>(static_cast<uint8_t>(header[3]) << 8 | static_cast<uint8_t>(header[4])),
                     '\0');
    auto [bec, bn] = co_await asio::async_read(peer, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
    if (!bec) record = std::move(body);
    // Closing here ends the client's handshake with an error, which is expected.
  };
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                              asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      auto lower = std::make_unique<tiwo::net::tcp_stream>(std::move(socket));
      auto secured = co_await tiwo::tls::socket_tls_stream::connect(std::move(lower), ctx->get(),
                                                                    tiwo::test::server_named(host, host_is_ip));
      EXPECT_FALSE(secured.ok()) << "a handshake with a listener that never answers succeeded";
    }
    client_done = true;
  };
  asio::co_spawn(io, listener, asio::detached);
  asio::co_spawn(io, client, asio::detached);
  io.run_for(std::chrono::seconds(60));  // a safety net against a hang, not a measure
  EXPECT_TRUE(client_done);
  return record;
}

std::set<uint16_t> as_set(const std::vector<uint16_t>& v) { return {v.begin(), v.end()}; }

constexpr uint16_t renegotiation_scsv = 0x00ff;

}  // namespace

TEST(TlsClientHello, OffersExactlyTheProfile) {
  const auto record = first_record("localhost", false);
  ASSERT_TRUE(record) << "no handshake record arrived";
  const auto parsed = tiwo::test::parse_client_hello(*record);
  ASSERT_TRUE(parsed) << "not a well-formed ClientHello";
  const client_hello& h = *parsed;

  EXPECT_EQ(h.legacy_version, 0x0303);
  EXPECT_EQ(h.versions, (std::vector<uint16_t>{0x0304, 0x0303})) << "TLS 1.3 first, nothing below 1.2";
  EXPECT_EQ(h.groups, (std::vector<uint16_t>{0x6399, 0x001d, 0x0017, 0x0018, 0x0019}));
  EXPECT_EQ(h.shares, (decltype(h.shares){{0x6399, 1216}, {0x001d, 32}})) << "key shares for the hybrid and X25519";

  // TLS 1.3: the three suites. TLS 1.2: ECDHE (ECDSA or RSA) with AES-GCM,
  // ChaCha20-Poly1305 or AES-CBC-SHA1; no RSA key exchange, 3DES or RC4.
  const std::set<uint16_t> profile_suites = {
      0x1301, 0x1302, 0x1303,                  // AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305
      0xc02b, 0xc02f, 0xc02c, 0xc030,          // ECDHE-{ECDSA,RSA}-AES{128,256}-GCM
      0xcca9, 0xcca8,                          // ECDHE-{ECDSA,RSA}-CHACHA20-POLY1305
      0xc009, 0xc013, 0xc00a, 0xc014,          // ECDHE-{ECDSA,RSA}-AES{128,256}-SHA
  };
  auto offered = as_set(h.suites);
  EXPECT_EQ(offered.size(), h.suites.size()) << "a suite offered twice";
  const bool scsv = offered.erase(renegotiation_scsv) == 1;
  EXPECT_EQ(offered, profile_suites);

  // Asked for and offered.
  EXPECT_TRUE(h.has(5) && h.extensions.at(5).substr(0, 1) == "\x01") << "status_request for OCSP";
  EXPECT_TRUE(h.has(18)) << "signed_certificate_timestamp";
  EXPECT_TRUE(h.has(23)) << "extended_master_secret";
  EXPECT_TRUE(h.has(0xff01) || scsv) << "secure renegotiation";
  EXPECT_TRUE(h.has(13)) << "signature_algorithms";
  EXPECT_EQ(h.server_name, "localhost");
  // Never sent: ALPN, a session ticket, a pre-shared key, early data.
  for (uint16_t absent : {16, 35, 41, 42}) EXPECT_FALSE(h.has(absent)) << "extension " << absent;
  EXPECT_EQ(h.extensions.size(), h.extension_order.size()) << "an extension sent twice";
}

TEST(TlsClientHello, ServerNameRules) {
  struct row {
    const char* host;
    bool is_ip;
    std::optional<std::string> sni;
  };
  const row rows[] = {
      {"localhost", false, "localhost"},
      {"localhost.", false, "localhost"},  // the root label's dot is not part of the name
      {"download.example.", false, "download.example"},
      {"127.0.0.1", true, std::nullopt},
      {"::1", true, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host);
    const auto record = first_record(r.host, r.is_ip);
    ASSERT_TRUE(record);
    const auto h = tiwo::test::parse_client_hello(*record);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->server_name, r.sni);
    EXPECT_EQ(h->has(0), r.sni.has_value());
  }
}
