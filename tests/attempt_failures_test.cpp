// One attempt failing as the user sees it: the failure line that a status
// other than 200, a broken exchange, a TLS body cut inside a record, a
// refused certificate, a refusing proxy or an unusable proxy setting gives,
// and what the attempt leaves on disk.
// The tests of the built program would pay three attempts and their pauses
// for each of these; one attempt under a shortened profile says the same.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure_line.hpp"
#include "fetch.hpp"
#include "net/proxy_settings.hpp"
#include "net/scripted_peer.hpp"
#include "platform/socket_options.hpp"
#include "support/scripted_resolver.hpp"
#include "support/scripted_server.hpp"
#include "tls/openssl_peers.hpp"

namespace tiwo::test {
namespace {

namespace fs = std::filesystem;

const std::string old_output = "the output of an earlier run\n";
const std::string stale_part = std::string("a staging file left behind by an earlier run\n") + std::string(3000, 's');
// Appears in proxy settings; no failure line may show it.
const std::string secret = "secret-pw";

std::string body_of(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += "byte " + std::to_string(i) + " of the body\n";
  out.resize(n);
  return out;
}

std::string response(const std::string& status_line, const std::string& fields, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string redirect_to(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Reads a file whole; "" when it is not there.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A SOCKS5 peer (net/scripted_peer.hpp) on a thread of its own, for an
// attempt that runs its own event loop.
class socks_peer {
 public:
  explicit socks_peer(std::vector<step> script) : peer_(io_, std::move(script)), thread_([this] { io_.run(); }) {}
  socks_peer(const socks_peer&) = delete;
  socks_peer& operator=(const socks_peer&) = delete;
  ~socks_peer() { stop(); }

  std::uint16_t port() const { return peer_.port(); }
  // What arrived for each step; read once the attempt is over.
  std::vector<std::string> received() {
    stop();
    return peer_.received();
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    io_.stop();
    thread_.join();
  }

  asio::io_context io_;
  scripted_peer peer_;
  std::thread thread_;
};

class AttemptFailure : public ::testing::Test {
 protected:
  // As the program does: an alert written into a connection the peer has
  // closed must fail the attempt, not end the process.
  static void SetUpTestSuite() { platform::no_broken_pipe_signal(); }

  void SetUp() override {
    // Unique per run: the release and sanitizer builds may run side by side.
    std::string pattern = (fs::temp_directory_path() / "tiwo-attempt-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    out_ = dir_ / "out.bin";
    // No case here waits on a limit; these only keep a fault from hanging the run.
    p_.connect_timeout = 5s;
    p_.tls_handshake_timeout = 5s;
    p_.connect_tunnel_timeout = 5s;
    p_.response_head_timeout = 5s;
    p_.body_stall_timeout = 5s;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The failure line of one attempt, "" when it succeeded.
  std::string line(const std::string& url, const net::proxy_settings& proxies = {}) {
    const auto failed = fetch(url, out_.string(), p_, proxies, names_);
    return failed ? failure_line(failed->text) : "";
  }

  // The names in the directory of the output, sorted.
  std::vector<std::string> listing() const { return listing_of(dir_); }
  static std::vector<std::string> listing_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static void expect_starts(const std::string& line, const std::string& prefix) {
    EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
    // A cause follows the prefix, before the line feed.
    EXPECT_GT(line.size(), prefix.size() + 1) << line;
  }

  fs::path part() const { return fs::path(out_.string() + ".part"); }

  fs::path dir_;
  fs::path out_;
  profile p_;
  scripted_resolver names_;  // every name is 127.0.0.1
};

// ---------------------------------------------------------------- statuses

TEST_F(AttemptFailure, AFinalStatusOtherThan200FailsWithItsCode) {
  struct {
    const char* name;
    std::string reply;
    int code;
  } cases[] = {
      {"201", response("201 Created", "", "made"), 201},
      {"204", response("204 No Content", "", ""), 204},
      {"206", response("206 Partial Content", "Content-Range: bytes 0-3/100\r\n", "part"), 206},
      {"302 without Location", response("302 Found", "", ""), 302},
      {"301 with an empty Location", "HTTP/1.1 301 Moved\r\nLocation: \r\nContent-Length: 0\r\n\r\n", 301},
      {"101 is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n", 101},
      {"300 is not followed", response("300 Multiple Choices", "Location: /elsewhere\r\n", ""), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_server server(reply(c.reply));
    EXPECT_EQ(line(server.url("/f")), "failed: HTTP " + std::to_string(c.code) + "\n");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------- broken exchanges

TEST_F(AttemptFailure, BrokenExchangesNameTheHopAndLeaveNothing) {
  refusing_port refused("127.0.0.1", 0);
  const std::string refused_origin = "http://127.0.0.1:" + std::to_string(refused.port());
  const std::string informational = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                                    "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
                                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 199 Whatever\r\n\r\n";
  std::string padding;  // 11 MiB of fields: past the 10 MiB head limit
  for (int i = 0; i < 170; ++i) padding += "X-Pad-" + std::to_string(i) + ": " + std::string(65'000, 'a') + "\r\n";
  const std::string junk_gzip = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(200, '\xff');
  const std::string body = body_of(50'000);

  struct {
    const char* name;
    std::string reply;  // of the server; none for a URL that never reaches it
    std::string url;    // "" for the server's /f
    std::string line;   // the whole line when it ends in a line feed, else its start
    std::string shown;  // a text the line must hold
  } cases[] = {
      {"six informational responses",
       informational + "HTTP/1.1 100 Continue\r\n\r\n" + response("200 OK", "", body), "", "", ""},
      {"head over the limit", "HTTP/1.1 200 OK\r\n" + padding + "Content-Length: 1\r\n\r\nx", "", "", ""},
      {"ftp scheme", "", "ftp://127.0.0.1/x", "failed: Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"\n",
       ""},
      {"password masked", "", "http://user:s3cret@127.0.0.1:" + std::to_string(refused.port()) + "/x",
       "failed: Get \"http://user:***@127.0.0.1:" + std::to_string(refused.port()) + "/x\": ", ""},
      {"failing hop named", redirect_to(refused_origin + "/next"), "", "failed: Get \"" + refused_origin + "/next\": ",
       ""},
      {"unparsable Location", redirect_to("http://[::1/x"), "", "failed: ", "\"http://[::1/x\""},
      {"corrupt gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(junk_gzip.size()) +
           "\r\n\r\n" + junk_gzip,
       "", "failed: ", ""},
      {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + body.substr(0, 100),
       "", "failed: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<scripted_server> server;
    if (!c.reply.empty()) server.emplace(reply(c.reply));
    const std::string url = c.url.empty() ? server->url("/f") : c.url;
    // By default the line names the URL asked for, with a cause.
    const std::string expected = c.line.empty() ? "failed: Get \"" + url + "\": " : c.line;
    const std::string got = line(url);
    if (expected.back() == '\n')
      EXPECT_EQ(got, expected);
    else
      expect_starts(got, expected);
    EXPECT_EQ(got.find("s3cret"), std::string::npos) << got;
    EXPECT_NE(got.find(c.shown), std::string::npos) << got;
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

// Ten requests are allowed; the eleventh is refused, naming the Location as written.
TEST_F(AttemptFailure, ARedirectAfterTheTenthRequestFails) {
  script hops;
  for (int n = 1; n <= 11; ++n) {
    hops.push_back(read_request());
    hops.push_back(send(redirect_to("/r" + std::to_string(n + 1))));
  }
  scripted_server server(hops);
  EXPECT_EQ(line(server.url("/r1")), "failed: Get \"/r11\": stopped after 10 redirects\n");
  std::vector<std::string> targets;
  for (const auto& h : server.heads()) targets.push_back(h.substr(4, h.find(' ', 4) - 4));
  std::vector<std::string> expected;
  for (int n = 1; n <= 10; ++n) expected.push_back("/r" + std::to_string(n));
  EXPECT_EQ(targets, expected);
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(AttemptFailure, AnEmptyUrlFailsAndMakesNothing) {
  const std::string got = line("");
  expect_starts(got, "failed: ");
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- what stays on disk

// Failures before the body is opened touch neither the output nor a staging
// file left behind by an earlier run.
TEST_F(AttemptFailure, FailuresBeforeTheBodyLeaveTheOutputAndAStaleStagingFileAlone) {
  refusing_port refused("127.0.0.1", 0);
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(refused.port()) + "/f";
  scripted_server not_found(reply(response("404 Not Found", "", "no such file")));
  const std::pair<std::string, std::string> cases[] = {
      {"http://exa mple.test/p#frag", "failed: parse \"http://exa mple.test/p\": "},
      {refused_url, "failed: Get \"" + refused_url + "\": "},
      {not_found.url("/f"), "failed: HTTP 404\n"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    std::ofstream(out_, std::ios::binary) << old_output;
    std::ofstream(part(), std::ios::binary) << stale_part;
    const std::string got = line(url);
    if (expected.back() == '\n')
      EXPECT_EQ(got, expected);
    else
      expect_starts(got, expected);
    EXPECT_EQ(contents(out_), old_output);
    EXPECT_EQ(contents(part()), stale_part);
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.bin", "out.bin.part"}));
  }
}

TEST_F(AttemptFailure, AMissingDirectoryFailsToOpenAndCreatesNothing) {
  scripted_server server(reply(response("200 OK", "", body_of(1000))));
  out_ = dir_ / "missing" / "out.bin";
  expect_starts(line(server.url("/f")), "failed: open " + out_.string() + ".part: ");
  EXPECT_EQ(listing(), std::vector<std::string>{});
  EXPECT_EQ(server.requests().size(), 1u);
}

// A directory at the output path: the whole body stays in the staging file.
TEST_F(AttemptFailure, AFailedRenameLeavesTheCompleteStagingFile) {
  const std::string body = body_of(200'000);
  scripted_server server(reply(response("200 OK", "", body)));
  fs::create_directory(out_);
  std::ofstream(out_ / "keep", std::ios::binary) << old_output;
  expect_starts(line(server.url("/f")), "failed: rename " + out_.string() + ".part " + out_.string() + ": ");
  EXPECT_EQ(contents(part()), body);
  EXPECT_EQ(listing_of(out_), std::vector<std::string>{"keep"});
  EXPECT_EQ(contents(out_ / "keep"), old_output);
}

// ---------------------------------------------------------------- certificates

// A certificate for another name: the server is refused, the output stays.
TEST_F(AttemptFailure, ACertificateForAnotherNameIsRefused) {
  test_pki pki("attempt_wrong_host");
  ASSERT_TRUE(pki.ok()) << "see " << pki.dir() / "openssl.log";
  const auto id = pki.issue("elsewhere", key_kind::p256, "DNS:elsewhere.test");
  trust_file trusted(pki.trust({"ca"}));

  scripted_server server({script{read_request(), send(response("200 OK", "", "body"))}},
                         tls_identity{id.cert.string(), id.key.string()});
  std::ofstream(out_, std::ios::binary) << old_output;
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/file.bin";
  const std::string got = line(url);
  expect_starts(got, "failed: Get \"" + url + "\": ");
  EXPECT_NE(got.find("hostname mismatch"), std::string::npos) << got;
  EXPECT_EQ(contents(out_), old_output);
  EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
}

// ---------------------------------------------------------------- TLS endings

// Answers one GET over TLS with a body that ends with the connection, and
// ends the connection in the middle of a record: with a FIN, or with a reset
// once the client has everything sent before it. After the handshake the
// records go into memory, so the test decides where the bytes stop.
class cut_tls_server {
 public:
  enum class ending { fin, reset };

  cut_tls_server(const test_pki::identity& id, ending how) : how_(how) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, id.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, id.key.c_str(), SSL_FILETYPE_PEM) != 1)
      return;
    SSL_CTX_set_num_tickets(ctx_, 0);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  cut_tls_server(const cut_tls_server&) = delete;
  cut_tls_server& operator=(const cut_tls_server&) = delete;
  ~cut_tls_server() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  bool ready() const { return thread_.joinable(); }
  std::uint16_t port() const { return port_; }
  const std::string& body() const { return body_; }

 private:
  void serve() {
    const int fd = accept_one(listener_);
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    std::string request;
    char buf[4096];
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (request.find("\r\n\r\n") != std::string::npos) {
      BIO* records = BIO_new(BIO_s_mem());
      SSL_set0_wbio(ssl, records);
      const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_;
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      char* data = nullptr;
      const auto size = static_cast<std::size_t>(BIO_get_mem_data(records, &data));
      const std::string sent(data, how_ == ending::fin ? size - 7 : size / 2);
      for (std::size_t done = 0; done < sent.size();) {
        const ssize_t n = ::send(fd, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      if (how_ == ending::fin) {
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {}  // until the client closes
      } else {
        // Once the client's side has it all, the reset loses nothing that
        // was sent: what arrived is read before the reset is reported.
        int unacknowledged = 1;
        for (int i = 0; i < 3000 && ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }

  ending how_;
  const std::string body_ = body_of(100'000);  // several records
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A TLS body that ends with the connection, cut inside a record, is a cut;
// a reset is a failure with its own cause. Either leaves the output alone.
TEST_F(AttemptFailure, ATlsBodyCutInsideARecordFails) {
  test_pki pki("attempt_tls_cut");
  ASSERT_TRUE(pki.ok()) << "see " << pki.dir() / "openssl.log";
  const auto id = pki.issue("server", key_kind::p256, "DNS:localhost");
  trust_file trusted(pki.trust({"ca"}));
  const std::pair<cut_tls_server::ending, std::string> cases[] = {
      {cut_tls_server::ending::fin, "failed: unexpected EOF"},
      {cut_tls_server::ending::reset, "failed: read: "},
  };
  for (const auto& [how, expected] : cases) {
    SCOPED_TRACE(expected);
    std::ofstream(out_, std::ios::binary) << old_output;
    cut_tls_server server(id, how);
    ASSERT_TRUE(server.ready());
    const std::string got = line("https://localhost:" + std::to_string(server.port()) + "/file.bin");
    EXPECT_EQ(got.substr(0, expected.size()), expected) << got;
    EXPECT_EQ(contents(out_), old_output);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
  }
}

// ---------------------------------------------------------------- proxies

net::proxy_settings settings(std::string http, std::string https, bool cgi = false) {
  net::proxy_environment env;
  env.http_proxy = std::move(http);
  env.https_proxy = std::move(https);
  env.cgi = cgi;
  return net::proxy_settings::parse(env);
}

std::string origin_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// An HTTP proxy that answers the request itself: its status is the final one.
TEST_F(AttemptFailure, AnHttpProxyAskingForCredentialsGivesItsStatus) {
  scripted_server proxy(reply("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                              "Content-Length: 0\r\n\r\n"));
  const std::string url = "http://origin.test/files/random.bin";
  EXPECT_EQ(line(url, settings("http://" + origin_of(proxy.port()), "")), "failed: HTTP 407\n");
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_EQ(proxy.heads()[0].substr(0, 45), "GET http://origin.test/files/random.bin HTTP/");
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

// A refused CONNECT fails with the proxy's reason, or the code's text
// without one; the proxy's password never shows.
TEST_F(AttemptFailure, ARefusedTunnelGivesTheProxysReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
       "Content-Length: 0\r\n\r\n",
       "Proxy Authentication Required"},
      {"HTTP/1.1 407\r\n\r\n", "unknown status code"},
  };
  const std::string url = "https://origin.test/files/small.txt";
  for (const auto& [answer, cause] : cases) {
    SCOPED_TRACE(cause);
    scripted_server proxy(reply(answer));
    const std::string setting = "http://tiwo:" + secret + "@" + origin_of(proxy.port());
    EXPECT_EQ(line(url, settings("", setting)), "failed: Get \"" + url + "\": " + cause + "\n");
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_EQ(proxy.heads()[0].substr(0, 37), "CONNECT origin.test:443 HTTP/1.1\r\nHos");
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

// The proxy agrees and closes the tunnel at once: the TLS handshake fails
// with an error of its own.
TEST_F(AttemptFailure, ATunnelClosedBeforeTheHandshakeFailsInTls) {
  const std::string url = "https://origin.test/files/small.txt";
  const std::string expected = "failed: Get \"" + url + "\": tls: ";
  {
    scripted_server proxy(reply("HTTP/1.1 200 Connection established\r\n\r\n"));
    expect_starts(line(url, settings("", "http://" + origin_of(proxy.port()))), expected);
    EXPECT_EQ(proxy.heads().size(), 1u);
  }
  {
    const std::string request = bytes({5, 1, 0, 3, 11}) + "origin.test" + bytes({1, 0xBB});
    socks_peer proxy({{bytes({5, 1, 0}), bytes({5, 0})}, {request, bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})}});
    expect_starts(line(url, settings("", "socks5h://" + origin_of(proxy.port()))), expected);
    EXPECT_EQ(proxy.received(), (std::vector<std::string>{bytes({5, 1, 0}), request}));
  }
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(AttemptFailure, ASocksProxysRefusalGivesItsCause) {
  const std::string url = "https://192.0.2.7/files/small.txt";
  const std::string auth = bytes({1, 4}) + "tiwo" + bytes({8}) + "wrong-pw";
  struct {
    const char* name;
    std::string userinfo;
    std::vector<step> script;
    std::string cause;
  } cases[] = {
      {"no credentials", "", {{bytes({5, 1, 0}), bytes({5, 0xFF})}}, "SOCKS5 proxy: proxy requires authentication"},
      {"wrong password", "tiwo:wrong-pw@", {{bytes({5, 1, 2}), bytes({5, 2})}, {auth, bytes({1, 1})}},
       "SOCKS5 proxy: authentication failed"},
      {"password method refused", "tiwo:" + secret + "@", {{bytes({5, 1, 2}), bytes({5, 0xFF})}},
       "SOCKS5 proxy: user/password authentication not accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    socks_peer proxy(c.script);
    const std::string got = line(url, settings("", "socks5h://" + c.userinfo + origin_of(proxy.port())));
    EXPECT_EQ(got, "failed: Get \"" + url + "\": " + c.cause + "\n");
    EXPECT_EQ(got.find("secret"), std::string::npos);
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

// Settings that keep a hop from going anywhere: the HTTP proxy under a web
// server (CGI), and a proxy URL without a host, which is never bypassed.
TEST_F(AttemptFailure, UnusableProxySettingsFailTheHop) {
  scripted_server proxy(reply(response("200 OK", "", "through the proxy")));
  const std::string http_url = "http://origin.test/files/small.txt";
  const std::string https_url = "https://origin.test/files/small.txt";
  EXPECT_EQ(line(http_url, settings("http://" + origin_of(proxy.port()), "", true)),
            "failed: Get \"" + http_url + "\": the HTTP proxy setting is not used in a CGI environment\n");
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(line(http_url, settings("http://:3128", "")),
            "failed: Get \"" + http_url + "\": proxyconnect tcp: invalid proxy setting \"http://:3128\": no host\n");
  EXPECT_EQ(line(https_url, settings("", "socks5://tiwo:" + secret + "@:1080")),
            "failed: Get \"" + https_url + "\": proxyconnect tcp: invalid proxy setting "
            "\"socks5://tiwo:***@:1080\": no host\n");
  EXPECT_EQ(names_.asked, std::vector<std::string>{});  // nothing went direct
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(AttemptFailure, AProxyThatRefusesConnectionsFailsTheHop) {
  refusing_port refused("127.0.0.1", 0);
  const std::string at = "tiwo:" + secret + "@" + origin_of(refused.port());
  const std::pair<std::string, net::proxy_settings> cases[] = {
      {"http://origin.test/files/small.txt", settings("http://" + at, "")},
      {"https://origin.test/files/small.txt", settings("", "socks5://" + at)},
  };
  for (const auto& [url, settings] : cases) {
    SCOPED_TRACE(url);
    const std::string got = line(url, settings);
    expect_starts(got, "failed: Get \"" + url + "\": proxyconnect tcp: ");
    std::string lower = got;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(lower.find("connection refused"), std::string::npos) << got;
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tiwo::test
