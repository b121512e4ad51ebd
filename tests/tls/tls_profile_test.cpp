// The TLS profile against real servers: which ones the client refuses and
// which it accepts, the key-exchange group it ends up with (and whether it
// needed a retry), the handshake time limit, and the OpenSSL it is built
// with. Servers are `openssl s_server` or in-process OpenSSL servers,
// with certificates made by the openssl command line for each run.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fetch.hpp"
#include "net/timekeeper.hpp"
#include "http/time_limits.hpp"
#include "net/proxy_settings.hpp"
#include "net/resolver.hpp"
#include "net/tcp_stream.hpp"
#include "profile.hpp"
#include "support/destination.hpp"
#include "tls/client_hello.hpp"
#include "tls/context.hpp"
#include "tls/hybrid_group.hpp"
#include "tls/openssl_peers.hpp"
#include "tls/socket_tls_stream.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace tiwo::test;

struct handshake_result {
  std::optional<std::string> error;  // the handshake's error, if it failed
  std::string page;                  // what s_server -www answered to a GET
};

// Connects to port on 127.0.0.1, runs the client handshake for host with ctx
// (its certificate check asking a keeper whose limit is the deadline given,
// and which closes nothing) and, when it succeeds, sends a GET and reads the
// answer to its end.
handshake_result handshake(SSL_CTX* ctx, uint16_t port, const std::string& host, bool host_is_ip,
                           tiwo::net::clock::time_point deadline = tiwo::net::clock::time_point::max()) {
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
      tiwo::net::timekeeper keeper(io.get_executor());
      keeper.run_until(deadline);
      auto lower = std::make_unique<tiwo::net::tcp_stream>(std::move(socket));
      auto secured = co_await tiwo::tls::socket_tls_stream::connect(
          std::move(lower), ctx, tiwo::test::server_named(host, host_is_ip), &keeper);
      if (!secured) {
        out.error = secured.err().text;
        // As the connection chain words a handshake that its limit ended.
        if (tiwo::http::out_of_time(keeper, true))
          out.error = tiwo::http::time_failure(tiwo::http::waiting::tls_handshake, tiwo::profile{});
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

namespace {

// Servers with certificates from a test authority that the client trusts.
// Each certificate is made on first use: large RSA keys take a while.
class TlsServers : public ::testing::Test {
 protected:
  struct row {
    const char* name;
    const char* identity;
    std::vector<std::string> server_args;
    const char* expect;     // part of the error when refused, of s_server's page when accepted
    bool alert = false;     // the server must see our bad_certificate alert
    const char* host = "localhost";
    bool host_is_ip = false;
    const char* server_alert = nullptr;  // an alert the server's log must show, when not ours
  };

  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << "see " << pki_.dir() / "openssl.log";
    // Another authority that the client does not trust; and a root that
    // expired long ago, which cross-signed a new root that is still valid.
    ASSERT_TRUE(pki_.make_root("other", "untrusted CA"));
    ASSERT_TRUE(pki_.make_root("old_root", "tiwo old root", "20100101000000Z", "20110101000000Z"));
    ASSERT_TRUE(pki_.make_root("new_root", "tiwo new root"));
    ASSERT_TRUE(pki_.cross_sign("new_root", "old_root", "new_by_old"));
    trusted_.emplace(pki_.trust({"ca", "old_root", "new_root"}));
  }

  test_pki::identity identity(const std::string& name) {
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    test_pki::identity id;
    if (name == "expired")
      id = pki_.issue(name, key_kind::p256, san, "ca", "20200101000000Z", "20200201000000Z");
    else if (name == "future")
      id = pki_.issue(name, key_kind::p256, san, "ca", "20990101000000Z", "20990201000000Z");
    else if (name == "elsewhere")
      id = pki_.issue(name, key_kind::p256, "DNS:elsewhere.test");
    else if (name == "untrusted")
      id = pki_.issue(name, key_kind::p256, san, "other");
    else if (name == "cross")
      // The server sends the cross certificate: the chain through it ends at
      // the expired root, the one through the new root itself verifies.
      id = pki_.issue(name, key_kind::p256, san, "new_root", {}, {}, {"new_by_old"});
    else if (name.rfind("rsa", 0) == 0)
      id = pki_.issue(name, key_kind::rsa(std::stoi(name.substr(3))), san);
    else if (name == "ed25519" || name == "ed448")
      id = pki_.issue(name, name == "ed25519" ? key_kind::ed25519 : key_kind::ed448, san);
    else
      id = pki_.issue(name, key_kind::p256, san);
    return made_[name] = id;
  }

  void check(const row& r) {
    SCOPED_TRACE(r.name);
    const auto id = identity(r.identity);
    std::vector<std::string> args = {"-cert", id.cert.string(), "-key", id.key.string(), "-www", "-msg"};
    args.insert(args.end(), r.server_args.begin(), r.server_args.end());
    s_server server(pki_.dir(), args);
    ASSERT_TRUE(server.ready()) << server.log();
    const auto ctx = client_context();
    ASSERT_TRUE(ctx);
    const auto got = handshake(ctx.get(), server.port(), r.host, r.host_is_ip, deadline_);
    if (!refusing_) {
      ASSERT_FALSE(got.error) << *got.error;
      EXPECT_NE(got.page.find(r.expect), std::string::npos) << got.page;
      return;
    }
    ASSERT_TRUE(got.error) << "accepted";
    EXPECT_NE(got.error->find(r.expect), std::string::npos) << *got.error;
    if (!r.alert && !r.server_alert) return;
    const std::string alert = r.alert ? "fatal bad_certificate" : r.server_alert;
    // The server reports the alert once it has read it; it may still be on its way.
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      const std::string log = server.log();
      seen = log.find("Alert") != std::string::npos && log.find(alert) != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << alert << " not in " << server.log();
  }

  bool refusing_ = true;
  tiwo::net::clock::time_point deadline_ = tiwo::net::clock::time_point::max();

 private:
  test_pki pki_{"tls_servers"};
  std::optional<trust_file> trusted_;
  std::map<std::string, test_pki::identity> made_;
};

}  // namespace

TEST_F(TlsServers, Refused) {
  const row rows[] = {
      {"expired", "expired", {}, "certificate has expired", true},
      {"not yet valid", "future", {}, "certificate is not yet valid", true},
      {"wrong host", "elsewhere", {}, "hostname mismatch", true},
      // One trailing dot ends a fully qualified name; a second is no part of any name.
      {"host with two trailing dots", "p256", {}, "hostname mismatch", true, "localhost.."},
      {"wrong IP address", "p256", {}, "IP address mismatch", true, "127.0.0.2", true},
      {"untrusted authority", "untrusted", {}, "unable to get local issuer certificate", true},
      {"Ed448 key", "ed448", {}, "unsupported server public key type", true},
      {"RSA key of 8193 bits", "rsa8193", {}, "larger than 8192 bits", true},
      {"TLS 1.1 only", "rsa2048", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "protocol version", false,
       "localhost", false, "protocol_version"},
      {"RSA key exchange only", "rsa2048", {"-no_tls1_3", "-cipher", "AES128-SHA"}, "handshake failure"},
  };
  for (const auto& r : rows) check(r);
}

// The chain check asks the keeper of the handshake's limit what is left (the
// system's verifier may fetch over the network): with no time left when the
// certificates arrive, the handshake ends with the time limit's error, even
// before the keeper has closed anything.
TEST_F(TlsServers, NoTimeLeftForTheChainCheck) {
  deadline_ = tiwo::net::clock::now();
  check({"past the deadline", "p256", {}, "tls: handshake timeout (TLS handshake time limit)", true});
}

TEST_F(TlsServers, Accepted) {
  refusing_ = false;
  const row rows[] = {
      {"ECDSA P-256", "p256", {}, "TLSv1.3"},
      {"IP address", "p256", {}, "TLSv1.3", false, "127.0.0.1", true},
      {"fully qualified host", "p256", {}, "TLSv1.3", false, "localhost."},
      {"Ed25519", "ed25519", {}, "TLSv1.3"},
      {"RSA 2048", "rsa2048", {}, "TLSv1.3"},
      {"RSA key of 8192 bits", "rsa8192", {}, "TLSv1.3"},
      {"TLS 1.2 ECDHE", "rsa2048", {"-no_tls1_3"}, "TLSv1.2, Cipher is ECDHE-RSA-"},
      {"TLS 1.2 ECDHE with AES-CBC-SHA1", "p256", {"-no_tls1_3", "-cipher", "ECDHE-ECDSA-AES128-SHA"},
       "ECDHE-ECDSA-AES128-SHA"},
      {"cross-signed chain", "cross", {}, "TLSv1.3"},
  };
  for (const auto& r : rows) check(r);
}

namespace {

// The ClientHellos a client context sends and the server's answers to them.
struct hello_log {
  std::vector<client_hello> sent;
  std::vector<server_hello> received;
};

void record_hellos(int write_p, int, int content_type, const void* buf, std::size_t len, SSL*, void* arg) {
  if (content_type != SSL3_RT_HANDSHAKE) return;
  auto& log = *static_cast<hello_log*>(arg);
  const std::string msg(static_cast<const char*>(buf), len);
  if (write_p == 1) {
    if (auto h = parse_client_hello(msg)) log.sent.push_back(std::move(*h));
  } else if (auto h = parse_server_hello(msg)) {
    log.received.push_back(*h);
  }
}

// A listening socket on 127.0.0.1; -1 on failure.
int listen_loopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// One TLS connection served on a thread by an OpenSSL server that has the
// hybrid group; it answers any request with a short page.
class hybrid_server {
 public:
  explicit hybrid_server(const test_pki::identity& id) {
    if (!tiwo::tls::load_hybrid_group()) return;
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, id.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, id.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_set1_groups_list(ctx_, "X25519Kyber768Draft00:X25519") != 1)
      return;
    listener_ = listen_loopback(port_);
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  hybrid_server(const hybrid_server&) = delete;
  hybrid_server& operator=(const hybrid_server&) = delete;
  ~hybrid_server() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  bool ready() const { return thread_.joinable(); }
  uint16_t port() const { return port_; }
  // The group of the served handshake; read after the client is done.
  int group() {
    if (thread_.joinable()) thread_.join();
    return group_;
  }

 private:
  void serve() {
    const int fd = accept_one(listener_);
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      group_ = SSL_get_negotiated_group(ssl);
      char request[512];
      const char page[] = "HTTP/1.0 200 OK\r\n\r\nserved";
      if (SSL_read(ssl, request, sizeof request) > 0) SSL_write(ssl, page, sizeof page - 1);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  int group_ = 0;
};

}  // namespace

TEST(TlsProfile, KeyExchangeGroup) {
  test_pki pki("tls_group");
  ASSERT_TRUE(pki.ok()) << "see " << pki.dir() / "openssl.log";
  trust_file trusted(pki.trust({"ca"}));
  const auto id = pki.issue("server", key_kind::p256, san);

  using shares = decltype(client_hello::shares);
  // The first ClientHello predicts both: the hybrid and X25519, in that order.
  const shares predicted = {{0x6399, 1216}, {0x001d, 32}};
  struct row {
    const char* name;
    const char* s_server_groups;  // null: the in-process server that has the hybrid
    uint16_t group;
    bool retry;                   // a HelloRetryRequest before the group is agreed
  };
  const row rows[] = {
      {"server with the hybrid group", nullptr, 0x6399, false},
      {"server with X25519 only", "X25519", 0x001d, false},
      {"server with P-256 only", "P-256", 0x0017, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<hybrid_server> own;
    std::optional<s_server> peer;
    if (r.s_server_groups == nullptr) {
      own.emplace(id);
      ASSERT_TRUE(own->ready());
    } else {
      peer.emplace(pki.dir(), std::vector<std::string>{"-cert", id.cert.string(), "-key", id.key.string(), "-www",
                                                       "-groups", r.s_server_groups});
      ASSERT_TRUE(peer->ready()) << peer->log();
    }
    const auto ctx = client_context();
    ASSERT_TRUE(ctx);
    hello_log hellos;
    SSL_CTX_set_msg_callback(ctx.get(), record_hellos);
    SSL_CTX_set_msg_callback_arg(ctx.get(), &hellos);
    const auto got = handshake(ctx.get(), own ? own->port() : peer->port(), "localhost", false);
    ASSERT_FALSE(got.error) << *got.error;
    EXPECT_NE(got.page.find(own ? "served" : "TLSv1.3"), std::string::npos) << got.page;

    ASSERT_FALSE(hellos.sent.empty());
    EXPECT_EQ(hellos.sent[0].shares, predicted);
    ASSERT_EQ(hellos.sent.size(), r.retry ? 2U : 1U) << (r.retry ? "no HelloRetryRequest" : "a retry");
    ASSERT_EQ(hellos.received.size(), hellos.sent.size());
    EXPECT_EQ(hellos.received[0].retry, r.retry);
    EXPECT_FALSE(hellos.received.back().retry);
    EXPECT_EQ(hellos.received.back().group, r.group);
    if (r.retry) {
      // The retry carries the one share asked for (P-256: an uncompressed
      // point of 65 bytes) and offers the same groups.
      EXPECT_EQ(hellos.sent[1].shares, (shares{{r.group, 65}}));
      EXPECT_EQ(hellos.sent[1].groups, hellos.sent[0].groups);
    }
    if (own) {
      EXPECT_EQ(own->group(), TLSEXT_nid_unknown | 0x6399);
    }
  }
}

// The OpenSSL linked in is our own 3.5 build, and the headers the code was
// compiled against are its own.
TEST(TlsProfile, OpenSSLVersion) {
  EXPECT_GE(OpenSSL_version_num(), 0x30500000UL) << OpenSSL_version(OPENSSL_VERSION);
  EXPECT_EQ(OpenSSL_version_num() >> 20, static_cast<unsigned long>(OPENSSL_VERSION_NUMBER) >> 20)
      << OpenSSL_version(OPENSSL_VERSION) << " linked, " << OPENSSL_VERSION_TEXT << " compiled against";
}

TEST(TlsProfile, HandshakeTimeLimit) {
  // The kernel completes the TCP handshake for a socket that is never
  // accepted: the ClientHello goes unanswered.
  uint16_t port = 0;
  const int silent = listen_loopback(port);
  ASSERT_GE(silent, 0);
  const fs::path dir = fs::temp_directory_path() / ("tiwo_tls_limit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string out = (dir / "out.bin").string();

  tiwo::profile p;
  p.tls_handshake_timeout = std::chrono::milliseconds(300);
  tiwo::net::system_resolver names;
  const tiwo::net::proxy_settings direct;
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  const auto started = std::chrono::steady_clock::now();
  const auto failed = tiwo::fetch(url, out, p, direct, names);
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(silent);

  ASSERT_TRUE(failed) << "a server that never answers was accepted";
  EXPECT_EQ(failed->text.rfind("Get \"" + url + "\": ", 0), 0U) << failed->text;
  EXPECT_NE(failed->text.find("handshake time limit"), std::string::npos) << failed->text;
  // The shortened limit, not the profile's usual 30 seconds, ended it.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".part"));
  fs::remove_all(dir);
}
