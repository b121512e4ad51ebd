// The TLS profile against real servers: which ones the client refuses and
// which it accepts, the key-exchange group it ends up with, and the handshake
// time limit. Servers are `openssl s_server` or in-process OpenSSL servers,
// with certificates made by the openssl command line for each run.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fetch.hpp"
#include "net/resolver.hpp"
#include "net/tcp_stream.hpp"
#include "profile.hpp"
#include "tls/client_hello.hpp"
#include "tls/context.hpp"
#include "tls/hybrid_group.hpp"
#include "tls/openssl_peers.hpp"
#include "tls/tls_stream.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace tiwo::test;

// Points the client's trust store at a test file for as long as it lives.
class trust_file {
 public:
  explicit trust_file(const fs::path& p) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", p.c_str(), 1);
  }
  trust_file(const trust_file&) = delete;
  trust_file& operator=(const trust_file&) = delete;
  ~trust_file() {
    if (old_) ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }

 private:
  std::optional<std::string> old_;
};

struct handshake_result {
  std::optional<std::string> error;  // the handshake's error, if it failed
  std::string page;                  // what s_server -www answered to a GET
};

// Connects to port on 127.0.0.1, runs the client handshake for host with ctx
// and, when it succeeds, sends a GET and reads the answer to its end.
handshake_result handshake(SSL_CTX* ctx, uint16_t port, const std::string& host, bool host_is_ip) {
  asio::io_context io;
  handshake_result out;
  bool done = false;
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) {
      out.error = "connect: " + ec.message();
    } else {
      auto lower = std::make_unique<tiwo::net::tcp_stream>(std::move(socket));
      auto secured = co_await tiwo::tls::tls_stream::connect(std::move(lower), ctx, host, host_is_ip);
      if (!secured) {
        out.error = secured.err().text;
      } else {
        auto& s = *secured.value();
        const std::string get = "GET / HTTP/1.0\r\n\r\n";
        co_await s.write(asio::buffer(get));
        char buf[4096];
        for (;;) {
          auto [rec, n] = co_await s.read_some(asio::buffer(buf));
          out.page.append(buf, n);
          if (rec) break;
        }
      }
    }
    done = true;
  };
  asio::co_spawn(io, client, asio::detached);
  io.run_for(std::chrono::seconds(60));  // a safety net against a hang, not a measure
  if (!done) out.error = "the handshake did not finish";
  return out;
}

tiwo::tls::context client_context() {
  auto made = tiwo::tls::make_client_context();
  EXPECT_TRUE(made.ok()) << made.err().text;
  return made ? std::move(made.value()) : tiwo::tls::context{};
}

constexpr const char* san = "DNS:localhost,IP:127.0.0.1";

}  // namespace

TEST(TlsProfile, ServersRefusedAndAccepted) {
  test_pki pki("tls_profile");
  ASSERT_TRUE(pki.ok()) << "see " << pki.dir() / "openssl.log";
  // Another authority that the client does not trust; and a root that
  // expired long ago, which cross-signed a new root that is still valid.
  ASSERT_TRUE(pki.make_root("other", "untrusted CA"));
  ASSERT_TRUE(pki.make_root("old_root", "tiwo old root", "20100101000000Z", "20110101000000Z"));
  ASSERT_TRUE(pki.make_root("new_root", "tiwo new root"));
  ASSERT_TRUE(pki.cross_sign("new_root", "old_root", "new_by_old"));
  trust_file trusted(pki.trust({"ca", "old_root", "new_root"}));

  const auto p256 = pki.issue("p256", key_kind::p256, san);
  const auto ed25519 = pki.issue("ed25519", key_kind::ed25519, san);
  const auto ed448 = pki.issue("ed448", key_kind::ed448, san);
  const auto rsa2048 = pki.issue("rsa2048", key_kind::rsa(2048), san);
  const auto rsa8192 = pki.issue("rsa8192", key_kind::rsa(8192), san);
  const auto rsa8193 = pki.issue("rsa8193", key_kind::rsa(8193), san);
  const auto expired = pki.issue("expired", key_kind::p256, san, "ca", "20200101000000Z", "20200201000000Z");
  const auto future = pki.issue("future", key_kind::p256, san, "ca", "20990101000000Z", "20990201000000Z");
  const auto elsewhere = pki.issue("elsewhere", key_kind::p256, "DNS:elsewhere.test");
  const auto untrusted = pki.issue("untrusted", key_kind::p256, san, "other");
  // The server sends the cross certificate: the chain through it ends at the
  // expired root, the one through the new root's own certificate verifies.
  const auto cross = pki.issue("cross", key_kind::p256, san, "new_root", {}, {}, {"new_by_old"});

  struct row {
    const char* name;
    test_pki::identity id;
    std::vector<std::string> server_args;
    const char* failure;  // part of the error; nullptr when the server is accepted
    bool alert;           // the server must see our bad_certificate alert
    const char* page = "";  // part of s_server's page on success
    const char* host = "localhost";
    bool host_is_ip = false;
  };
  const row rows[] = {
      {"expired", expired, {}, "certificate has expired", true},
      {"not yet valid", future, {}, "certificate is not yet valid", true},
      {"wrong host", elsewhere, {}, "hostname mismatch", true},
      {"wrong IP address", p256, {}, "IP address mismatch", true, "", "127.0.0.2", true},
      {"IPv6 address with a zone", elsewhere, {}, "IP address mismatch", true, "", "::1%lo", true},
      {"untrusted authority", untrusted, {}, "unable to get local issuer certificate", true},
      {"Ed448 key", ed448, {}, "unsupported server public key type", true},
      {"RSA key of 8193 bits", rsa8193, {}, "larger than 8192 bits", true},
      {"TLS 1.1 only", rsa2048, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "protocol version", false},
      {"RSA key exchange only", rsa2048, {"-no_tls1_3", "-cipher", "AES128-SHA"}, "handshake failure", false},

      {"ECDSA P-256", p256, {}, nullptr, false, "TLSv1.3"},
      {"IP address", p256, {}, nullptr, false, "TLSv1.3", "127.0.0.1", true},
      {"Ed25519", ed25519, {}, nullptr, false, "TLSv1.3"},
      {"RSA 2048", rsa2048, {}, nullptr, false, "TLSv1.3"},
      {"RSA key of 8192 bits", rsa8192, {}, nullptr, false, "TLSv1.3"},
      {"TLS 1.2 ECDHE", rsa2048, {"-no_tls1_3"}, nullptr, false, "TLSv1.2"},
      {"TLS 1.2 ECDHE with AES-CBC-SHA1", p256, {"-no_tls1_3", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, nullptr,
       false, "ECDHE-ECDSA-AES128-SHA"},
      {"cross-signed chain", cross, {}, nullptr, false, "TLSv1.3"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = {"-cert", r.id.cert.string(), "-key", r.id.key.string(), "-www", "-msg"};
    args.insert(args.end(), r.server_args.begin(), r.server_args.end());
    s_server server(pki.dir(), args);
    ASSERT_TRUE(server.ready()) << server.log();
    const auto ctx = client_context();
    ASSERT_TRUE(ctx);

    const auto got = handshake(ctx.get(), server.port(), r.host, r.host_is_ip);
    if (r.failure) {
      if (!got.error) {
        ADD_FAILURE() << "accepted";
        continue;
      }
      EXPECT_NE(got.error->find(r.failure), std::string::npos) << *got.error;
      if (r.alert) {
        // The server reports the alert once it has read it; it may still be on its way.
        bool seen = false;
        for (int i = 0; i < 100 && !seen; ++i) {
          seen = server.log().find("fatal bad_certificate") != std::string::npos;
          if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(seen) << server.log();
      }
    } else {
      EXPECT_FALSE(got.error) << *got.error;
      EXPECT_NE(got.page.find(r.page), std::string::npos) << got.page;
    }
  }
}
