// The client of one attempt against scripted servers on loopback: the bytes
// of request heads, body framings and gzip with their exact errors, the head
// limit, redirects across host names, connection reuse and the one resend,
// the error forms, and the response-head time limit.

#include "http/client.hpp"
#include "http/request_head.hpp"
#include "uri/url.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/deflate.hpp"
#include "support/relays.hpp"
#include "support/scripted_resolver.hpp"
#include "support/scripted_server.hpp"
#include "tls/openssl_peers.hpp"

namespace tiwo::test {
namespace {

using net::clock;

const std::string ua = "veltara-installer/1.0";

struct got {
  std::string failure;       // of the exchange
  int status = 0;
  std::int64_t length = -2;  // as announced to the attempt
  std::string body;
  std::string read_failure;  // of reading the body
  clock::duration took{};
};

// GETs url with a fresh client and reads the whole body, on an io_context of this thread.
got get(const std::string& url, const profile& p = profile{}, const net::proxy_settings& proxies = {}) {
  scripted_resolver names;  // every name is 127.0.0.1
  asio::io_context io;
  got out;
  const auto start = clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        http::client client(p, names, proxies);
        auto r = co_await client.get(url);
        out.took = clock::now() - start;
        if (!r) {
          out.failure = r.err().text;
        } else {
          out.status = r->head.status;
          out.length = r->content_length;
          std::vector<char> buffer(1000);
          for (;;) {
            auto piece = co_await r->body->read(asio::buffer(buffer));
            if (piece.failure) out.read_failure = piece.failure->text;
            if (piece.failure || piece.end) break;
            out.body.append(buffer.data(), piece.size);
          }
        }
        io.stop();
      },
      asio::detached);
  io.run();
  return out;
}

std::string head(std::string target, std::string host, std::string extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + ua + "\r\n" + extra +
         "Accept-Encoding: gzip\r\n\r\n";
}

std::string gzip(const std::string& data) { return tiwo::test::deflated(data, 15 + 16); }
std::string zlib_deflate(const std::string& data) { return tiwo::test::deflated(data, 15); }

std::string text(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += "line " + std::to_string(i) + " of the body\n";
  out.resize(n);
  return out;
}

std::string response(std::string fields, std::string body, std::string status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n" + body;
}
std::string with_length(const std::string& body, std::string fields = "") {
  return response(fields + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}
std::string redirect(const std::string& location, std::string rest = "Content-Length: 0\r\n\r\n",
                     std::string status = "302 Found") {
  return "HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\n" + rest;
}

// ---------------------------------------------------------------- request head

TEST(HttpRequestHead, BytesInOrderForNamesUserinfoAndRawCharacters) {
  scripted_server server(script{read_request(), send(with_length("ok"))});
  const std::string port = std::to_string(server.port());
  struct {
    std::string url;
    std::string expected;
  } cases[] = {
      // An international host goes out in its ASCII form; raw characters of
      // the path are escaped; the fragment stays home.
      {"http://b\xC3\xBC" "cher.example:" + port + "/a b/\xC3\xBC?q=1&r#frag",
       head("/a%20b/%C3%BC?q=1&r", "xn--bcher-kva.example:" + port)},
      {"http://us%40er:pa:ss@Files.Example:" + port,
       head("/", "Files.Example:" + port, "Authorization: Basic " + std::string("dXNAZXI6cGE6c3M=") + "\r\n")},
  };
  for (const auto& c : cases) {
    const auto before = server.requests().size();
    const auto r = get(c.url);
    EXPECT_EQ(r.failure, "") << c.url;
    ASSERT_EQ(server.requests().size(), before + 1) << c.url;
    EXPECT_EQ(server.requests().back().head, c.expected) << c.url;
  }
}

TEST(HttpRequestHead, HostFieldHasThePortOnlyWhenWritten) {
  struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://files.example/x", "files.example"},
      {"http://files.example:80/x", "files.example:80"},
      {"https://files.example:443", "files.example:443"},
      {"http://files.example:/x", "files.example"},
      {"http://[::1]/x", "[::1]"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"https://b%C3%BCcher.example/", "xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    auto url = uri::url::read(c.url);
    ASSERT_TRUE(url) << c.url;
    ASSERT_TRUE(url->destination()) << c.url << ": " << url->destination().err().text;
    EXPECT_EQ(http::host_field(url.value()), c.host) << c.url;
  }
}

// ---------------------------------------------------------------- bodies

struct body_case {
  const char* name;
  std::string reply;
  std::int64_t length;  // announced to the attempt
  std::string body;
  std::string read_failure;  // exact, or a prefix when it ends in a space
};

class HttpBody : public ::testing::TestWithParam<body_case> {};

TEST_P(HttpBody, DeliversTheBodyOrTheReadError) {
  const body_case& c = GetParam();
  scripted_server server(reply(c.reply));
  const auto r = get(server.url("/f"));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.length, c.length);
  EXPECT_EQ(r.body, c.body);
  if (!c.read_failure.empty() && c.read_failure.back() == ' ')
    EXPECT_EQ(r.read_failure.substr(0, c.read_failure.size()), c.read_failure) << r.read_failure;
  else
    EXPECT_EQ(r.read_failure, c.read_failure);
}

const std::string body = text(70'000);
const std::string gz = gzip(body);

std::vector<body_case> body_cases() {
  std::string corrupt = gz;
  for (std::size_t i = 10; i < 210; ++i) corrupt[i] = '\xff';
  const std::string two_members = gzip("first member, ") + gzip("second member");
  return {
      {"length", with_length(body), 70'000, body, ""},
      {"length_zero", with_length(""), 0, "", ""},
      {"length_with_leading_zeros", response("Content-Length: 0000000000000000010\r\n", "0123456789"), 10,
       "0123456789", ""},
      {"length_cut_short", response("Content-Length: 80000\r\n", body), 80'000, body, "unexpected EOF"},
      {"chunked_extensions_trailers",
       response("Transfer-Encoding: chunked\r\n",
                "5;name=\"v\";x\r\nhello\r\n6 ; ext\r\n world\r\n0\r\nX-Trailer: t\r\nX-Other: u\r\n\r\n"),
       -1, "hello world", ""},
      {"chunked_size_with_leading_zeros",
       response("Transfer-Encoding: chunked\r\n", "000000000000000000005\r\nhello\r\n00\r\n\r\n"), -1, "hello", ""},
      {"chunked_cut_in_data", response("Transfer-Encoding: chunked\r\n", "10\r\nshort"), -1, "short",
       "unexpected EOF"},
      {"chunked_cut_before_last_chunk", response("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n"), -1, "hello",
       "unexpected EOF"},
      {"until_close", response("", body), -1, body, ""},
      {"gzip_any_case_with_length", with_length(gz, "Content-Encoding: GzIp\r\n"), -1, body, ""},
      {"gzip_two_members", with_length(two_members, "Content-Encoding: gzip\r\n"), -1,
       "first member, second member", ""},
      {"gzip_corrupt", with_length(corrupt, "Content-Encoding: gzip\r\n"), -1, "", "gzip: "},
      {"deflate_as_received", with_length(zlib_deflate(body), "Content-Encoding: deflate\r\n"),
       static_cast<std::int64_t>(zlib_deflate(body).size()), zlib_deflate(body), ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Http, HttpBody, ::testing::ValuesIn(body_cases()),
                         [](const ::testing::TestParamInfo<body_case>& i) { return std::string(i.param.name); });

// A gzip body cut inside a member delivers what it decoded, then fails.
TEST(HttpBody, GzipTruncatedFailsAfterTheDecodedPart) {
  scripted_server server(reply(response("Content-Encoding: gzip\r\n", gz.substr(0, gz.size() / 2))));
  const auto r = get(server.url("/f"));
  EXPECT_EQ(r.read_failure, "unexpected EOF");
  EXPECT_EQ(r.length, -1);
  EXPECT_EQ(body.substr(0, r.body.size()), r.body);
}

TEST(HttpHead, LimitIsInclusive) {
  profile p;
  p.max_head_bytes = 1000;
  auto reply_with_head_of = [](std::size_t size) {
    std::string h = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
    h += std::string(size - h.size() - 4, 'p');
    return h + "\r\n\r\nok";
  };
  {
    scripted_server server(reply(reply_with_head_of(1000)));
    const auto r = get(server.url("/f"), p);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.body, "ok");
  }
  {
    scripted_server server(reply(reply_with_head_of(1001)));
    const auto r = get(server.url("/f"), p);
    const std::string prefix = "Get \"" + server.url("/f") + "\": ";
    EXPECT_EQ(r.failure.substr(0, prefix.size()), prefix) << r.failure;
    EXPECT_GT(r.failure.size(), prefix.size());
  }
}

// ---------------------------------------------------------------- redirects

TEST(HttpRedirect, ToAnotherHostNameOnTheSameServer) {
  scripted_server server(script{});
  const std::string port = std::to_string(server.port());
  // The first connection stays open for a second request that must not come.
  server.set_scripts({script{read_request(), send(redirect("http://b\xC3\xBC" "cher.example:" + port + "/\xC3\xBC b?x")),
                             read_request(), send(with_length("wrong connection"))},
                      script{read_request(), send(with_length("done"))}});
  const auto r = get("http://u:p@files.example:" + port + "/a#top");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.body, "done");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].head, head("/a", "files.example:" + port, "Authorization: Basic dTpw\r\n"));
  // No user information of its own: no Authorization; the Referer without
  // the first URL's user information and fragment.
  EXPECT_EQ(seen[1].head,
            head("/%C3%BC%20b?x", "xn--bcher-kva.example:" + port, "Referer: http://files.example:" + port + "/a\r\n"));
  EXPECT_EQ(seen[1].connection, 1);
}

// A Location resolves as RFC 3986 says: ".." stops at the root, and escaped
// delimiters reach the server as it wrote them, so that "dir%2Ffile.bin"
// stays one object name.
TEST(HttpRedirect, LocationResolvesWithEveryEscapeAsWritten) {
  scripted_server server(script{});
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const std::pair<std::string, std::string> cases[] = {
      {"../../../g", "/g"},
      {"../../../g?x=%2F..", "/g?x=%2F.."},
      {"/o/dir%2Ffile.bin?alt=media", "/o/dir%2Ffile.bin?alt=media"},
      {"c%3Bd%2ce/../f%2f", "/a/f%2f"},
      {origin + "/o/dir%2Ffile.bin?alt=media%2C%3b", "/o/dir%2Ffile.bin?alt=media%2C%3b"},
      {"//127.0.0.1:" + std::to_string(server.port()) + "/x/%2E%2E/y", "/x/%2E%2E/y"},
  };
  for (const auto& [location, target] : cases) {
    server.set_scripts({script{read_request(), send(redirect(location)), read_request(), send(with_length("done"))}});
    const auto r = get(origin + "/a/b");
    ASSERT_EQ(r.failure, "") << location;
    const auto seen = server.requests();
    ASSERT_GE(seen.size(), 2u) << location;
    const std::string start = "GET " + target + " HTTP/1.1\r\n";
    EXPECT_EQ(seen.back().head.substr(0, start.size()), start) << location;
  }
}

struct reuse_case {
  const char* name;
  std::string redirect_reply;
  bool server_keeps;  // the server waits for another request on the connection
  int connections;
};

class HttpKeepAlive : public ::testing::TestWithParam<reuse_case> {};

// A redirect's body is read (up to 2048 bytes) before the next hop, so that
// the connection can serve it when the server allows.
TEST_P(HttpKeepAlive, NextHopReusesTheConnectionWhenItCan) {
  const reuse_case& c = GetParam();
  script first{read_request(), send(c.redirect_reply)};
  if (c.server_keeps) {
    first.push_back(read_request());
    first.push_back(send(with_length("done")));
  }
  scripted_server server(std::vector<script>{first, script{read_request(), send(with_length("done"))}});
  const auto r = get(server.url("/a"));
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(server.connections(), c.connections);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].connection, c.connections - 1);
  EXPECT_EQ(seen[1].head, head("/b", "127.0.0.1:" + std::to_string(server.port()),
                               "Referer: " + server.url("/a") + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpKeepAlive,
    ::testing::Values(
        reuse_case{"empty_body", redirect("/b"), true, 1},
        reuse_case{"body_of_2048", redirect("/b", "Content-Length: 2048\r\n\r\n" + text(2048)), true, 1},
        reuse_case{"chunked_body", redirect("/b", "Transfer-Encoding: chunked\r\n\r\n5\r\nmoved\r\n0\r\n\r\n"), true, 1},
        reuse_case{"body_of_2049", redirect("/b", "Content-Length: 2049\r\n\r\n" + text(2049)), true, 2},
        reuse_case{"connection_close", redirect("/b", "Connection: close\r\nContent-Length: 5\r\n\r\nmoved"), true, 2},
        reuse_case{"close_in_a_token_list",
                   redirect("/b", "Connection: keep-alive\r\nConnection: Upgrade, CLOSE\r\nContent-Length: 5\r\n\r\nmoved"),
                   true, 2},
        reuse_case{"http_1_0", "HTTP/1.0 301 Moved\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", true, 2},
        reuse_case{"until_close", redirect("/b", "\r\nmoved"), false, 2},
        reuse_case{"status_308", redirect("/b", "Content-Length: 0\r\n\r\n", "308 Permanent Redirect"), true, 1}),
    [](const ::testing::TestParamInfo<reuse_case>& i) { return std::string(i.param.name); });

// A request that fails on a kept connection before any byte of its response
// is sent once more on a new one; after a byte has come, or on a new
// connection, the failure stands.
TEST(HttpResend, OnlyOnAKeptConnectionThatSentNothing) {
  {
    scripted_server server(std::vector<script>{script{read_request(), send(redirect("/b")), read_request()},
                                               script{read_request(), send(with_length("done"))}});
    const auto r = get(server.url("/a"));
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.body, "done");
    std::vector<std::pair<int, std::string>> seen;
    for (const auto& q : server.requests()) seen.emplace_back(q.connection, q.head.substr(0, 7));
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "GET /a "}, {0, "GET /b "}, {1, "GET /b "}}));
  }
  {
    scripted_server server(std::vector<script>{
        script{read_request(), send(redirect("/b")), read_request(), send("HTTP/1.1 200 OK\r\nContent-")},
        script{read_request(), send(with_length("done"))}});
    const auto r = get(server.url("/a"));
    EXPECT_EQ(r.failure, "Get \"" + server.url("/b") + "\": unexpected EOF");
    EXPECT_EQ(server.connections(), 1);
  }
  {
    scripted_server server(std::vector<script>{script{read_request()}, script{read_request(), send(with_length("x"))}});
    const auto r = get(server.url("/a"));
    EXPECT_EQ(r.failure, "Get \"" + server.url("/a") + "\": EOF");
    EXPECT_EQ(server.connections(), 1);
  }
}

// ---------------------------------------------------------------- error texts

TEST(HttpErrors, FormsOfTheFailureText) {
  scripted_server server(script{});
  const std::string port = std::to_string(server.port());
  const std::string loop = "http://u:secret@files.example:" + port + "/loop#part";
  script loops;
  for (int i = 0; i < 12; ++i) {
    loops.push_back(read_request());
    loops.push_back(send(redirect(loop)));
  }
  server.set_scripts({loops});
  struct {
    std::string url;
    std::string failure;  // exact, or a prefix when it ends in a space
  } cases[] = {
      {"http://user:secret@[::1/x#frag", "parse \"http://user:***@[::1/x\": "},
      // The last Location whole, its fragment included.
      {"http://files.example:" + port + "/x", "Get \"" + loop.substr(0, 9) + "***" + loop.substr(15) +
                                                  "\": stopped after 10 redirects"},
  };
  for (const auto& c : cases) {
    const auto r = get(c.url);
    if (c.failure.back() == ' ')
      EXPECT_EQ(r.failure.substr(0, c.failure.size()), c.failure) << r.failure;
    else
      EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.failure.find("secret"), std::string::npos) << r.failure;
  }
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST(HttpErrors, RedirectFailuresNameTheHop) {
  struct {
    std::string location;
    std::string cause;  // after the quoted URL; a prefix when it ends in a space
  } cases[] = {
      {"ftp://files.example/x", "unsupported protocol scheme \"ftp\""},
      {"http://[::1/x", "failed to parse Location header \"http://[::1/x\": "},
  };
  for (const auto& c : cases) {
    scripted_server server(reply(redirect(c.location)));
    const auto r = get(server.url("/f"));
    const std::string hop = c.cause.rfind("unsupported", 0) == 0 ? c.location : server.url("/f");
    const std::string expected = "Get \"" + hop + "\": " + c.cause;
    if (c.cause.back() == ' ')
      EXPECT_EQ(r.failure.substr(0, expected.size()), expected) << r.failure;
    else
      EXPECT_EQ(r.failure, expected);
  }
}

// ---------------------------------------------------------------- time limits

TEST(HttpTiming, NoResponseHeadWithinTheLimitFailsTheHop) {
  scripted_server server(script{read_request(), hold()});
  profile p;
  p.response_head_timeout = 200ms;
  const auto r = get(server.url("/f"), p);
  const std::string prefix = "Get \"" + server.url("/f") + "\": ";
  EXPECT_EQ(r.failure.substr(0, prefix.size()), prefix) << r.failure;
  EXPECT_NE(r.failure.find("response head"), std::string::npos) << r.failure;
  EXPECT_GE(r.took, 200ms);
  EXPECT_LT(r.took, 5s);
  EXPECT_EQ(server.requests().size(), 1u);  // a new connection is not asked again
}

// Numbers from outside are read as the grammar says: any digits, leading
// zeros included, up to the largest signed 64-bit count.
TEST(HttpHead, LengthsBeyondSigned64BitsFail) {
  const std::pair<const char*, const char*> cases[] = {
      {"Content-Length: 9223372036854775808\r\n", "bad Content-Length \"9223372036854775808\""},
      {"Content-Length: 18446744073709551626\r\n", "bad Content-Length \"18446744073709551626\""},
      {"Content-Length: +5\r\n", "bad Content-Length \"+5\""},
  };
  for (const auto& [field, cause] : cases) {
    scripted_server server(reply(response(field, "hello")));
    const auto r = get(server.url("/f"));
    EXPECT_EQ(r.failure, "Get \"" + server.url("/f") + "\": " + cause);
  }
  scripted_server server(reply(response("Transfer-Encoding: chunked\r\n", "8000000000000000\r\nhello")));
  EXPECT_EQ(get(server.url("/f")).read_failure, "malformed chunked encoding");
}

TEST(HttpTiming, ABodyThatStopsArrivingFailsAtTheStallLimit) {
  profile p;
  p.body_stall_timeout = 1s;
  // Bytes keep coming, slower than the limit in all but between them: no failure.
  scripted_server steady(script{read_request(), send(response("Content-Length: 3\r\n", "a")), pause(200ms),
                                send("b"), pause(200ms), send("c")});
  const auto ok = get(steady.url("/f"), p);
  EXPECT_EQ(ok.read_failure, "");
  EXPECT_EQ(ok.body, "abc");

  scripted_server stalled(script{read_request(), send(response("Content-Length: 100\r\n", "part")), hold()});
  const auto r = get(stalled.url("/f"), p);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.body, "part");
  EXPECT_EQ(r.read_failure, "read: no data received for 1 s (body stall time limit)");
  EXPECT_LT(r.took, 10s);
}

TEST(HttpTiming, ARedirectBodyThatStopsArrivingIsLeftBehind) {
  profile p;
  p.body_stall_timeout = 1s;
  scripted_server server(std::vector<script>{
      script{read_request(), send(redirect("/b", "Content-Length: 100\r\n\r\nmov")), hold()},
      script{read_request(), send(with_length("done"))}});
  const auto r = get(server.url("/a"), p);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(server.connections(), 2);
}


// A redirect whose body only the connection's end delimits can never leave
// the connection fit for the next hop: followed at once, whatever the server
// does with the socket. Held open here, with the silence limit shortened
// only so that a client still draining fails in bounded time: half of it is
// far beyond the few milliseconds the hop takes.
TEST(HttpTiming, ARedirectEndedByTheConnectionIsFollowedAtOnce) {
  profile p;
  p.body_stall_timeout = 20s;
  scripted_server server(std::vector<script>{
      script{read_request(), send("HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\nConnection: close\r\n\r\nmov"),
             hold()},
      script{read_request(), send(with_length("done"))}});
  const auto r = get(server.url("/a"), p);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_LT(r.took, p.body_stall_timeout / 2);
}

// ---------------------------------------------------------------- clean connections, bounded writes, strict lines

// A certificate for 127.0.0.1 (and origin.test, for an origin reached
// through a proxy) from a test authority the client trusts while this lives
// (through SSL_CERT_FILE).
class loopback_identity {
 public:
  loopback_identity() : pki_("client_conn") {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_trust_ = old;
    if (!pki_.ok()) return;
    const auto id = pki_.issue("server", key_kind::p256, "IP:127.0.0.1,DNS:origin.test");
    identity_ = {id.cert.string(), id.key.string()};
    ::setenv("SSL_CERT_FILE", pki_.trust({"ca"}).c_str(), 1);
  }
  loopback_identity(const loopback_identity&) = delete;
  loopback_identity& operator=(const loopback_identity&) = delete;
  ~loopback_identity() {
    if (old_trust_) ::setenv("SSL_CERT_FILE", old_trust_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }
  bool ok() const { return pki_.ok() && !identity_.cert.empty(); }
  const tls_identity& identity() const { return identity_; }

 private:
  test_pki pki_;
  tls_identity identity_;
  std::optional<std::string> old_trust_;
};

// The same scripts over plain TCP or over TLS.
std::unique_ptr<scripted_server> serve(bool tls, std::vector<script> scripts, const loopback_identity& id) {
  if (tls) return std::make_unique<scripted_server>(std::move(scripts), id.identity());
  return std::make_unique<scripted_server>(std::move(scripts));
}

struct leftover_case {
  const char* name;
  std::vector<action> redirect_reply;  // what the server sends for /a
};

// A kept connection on which the server sent more than its response (bytes
// past the length, past the last chunk, a whole answer nobody asked for) is
// not asked again: those bytes would be read as the next hop's answer. The
// bytes may already be read ahead when the body ends, or still wait in the
// socket or the TLS layer when the next hop starts (the pause lets the head
// be read alone, and the body then ends inside what arrived).
TEST(HttpKeptConnection, BytesPastTheResponseRetireIt) {
  loopback_identity id;
  ASSERT_TRUE(id.ok());
  const std::string unasked = with_length("unasked");
  const leftover_case cases[] = {
      {"past_the_length", {send(redirect("/b", "Content-Length: 5\r\n\r\nmovedHTTP/1.1 200 OK\r\n"))}},
      {"an_unasked_answer", {send(redirect("/b", "Content-Length: 5\r\n\r\nmoved") + unasked)}},
      {"past_the_last_chunk",
       {send(redirect("/b", "Transfer-Encoding: chunked\r\n\r\n5\r\nmoved\r\n0\r\nX-T: 1\r\n\r\n") + unasked)}},
      {"in_the_stream_past_the_length",
       {send(redirect("/b", "Content-Length: 5\r\n\r\n")), pause(100ms), send("moved" + unasked)}},
      {"in_the_stream_past_the_last_chunk",
       {send(redirect("/b", "Transfer-Encoding: chunked\r\n\r\n")), pause(100ms),
        send("5\r\nmoved\r\n0\r\n\r\n" + unasked)}},
  };
  for (const bool tls : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tls ? "tls " : "tcp ") + c.name);
      script first{read_request()};
      first.insert(first.end(), c.redirect_reply.begin(), c.redirect_reply.end());
      first.push_back(read_request());
      first.push_back(send(with_length("wrong connection")));
      auto server = serve(tls, {first, script{read_request(), send(with_length("done"))}}, id);
      const auto r = get(server->url("/a"));
      EXPECT_EQ(r.failure, "");
      EXPECT_EQ(r.body, "done");
      EXPECT_EQ(server->connections(), 2);
      std::vector<std::pair<int, std::string>> seen;
      for (const auto& q : server->requests()) seen.emplace_back(q.connection, q.head.substr(0, 7));
      EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "GET /a "}, {1, "GET /b "}}));
    }
  }
}

// The same connection still serves the next hop when it ended clean, over TLS too.
TEST(HttpKeptConnection, CleanOverTlsIsReused) {
  loopback_identity id;
  ASSERT_TRUE(id.ok());
  scripted_server server(
      {script{read_request(), send(redirect("/b", "Content-Length: 5\r\n\r\nmoved")), read_request(),
              send(with_length("done"))}},
      id.identity());
  const auto r = get(server.url("/a"));
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(server.connections(), 1);
}

// A server that never reads a request too large for the socket buffers
// fails the hop at the response-head limit, which counts from the start of
// the write.
TEST(HttpTiming, ARequestNeverReadFailsAtTheResponseHeadLimit) {
  loopback_identity id;
  ASSERT_TRUE(id.ok());
  profile p;
  p.response_head_timeout = 300ms;
  const std::string path = "/" + std::string(16 << 20, 'a');
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "tcp");
    auto server = serve(tls, {script{pause(60s)}}, id);
    const auto r = get(server->url(path), p);
    const std::string cause = "\": timeout writing request (response-head time limit)";
    ASSERT_GE(r.failure.size(), cause.size());
    EXPECT_EQ(r.failure.substr(r.failure.size() - cause.size()), cause);
    EXPECT_EQ(r.failure.substr(0, 5), "Get \"");
    EXPECT_GE(r.took, 300ms);
    // Well before the server's pause ends; reading a 16 MiB URL under the
    // sanitizers on a loaded machine takes seconds of its own.
    EXPECT_LT(r.took, 40s);
  }
}

// A stall is silence from the network: every byte that arrives at the socket
// counts, though TLS hands out nothing until a record is whole. A slow link
// brings a body's one record in over twice the stall limit, directly and
// inside an https proxy's TLS (whose record carrying it is as slow), and the
// body is read; a server that goes silent fails the read at the limit.
TEST(HttpTiming, BytesArrivingBelowTlsKeepABodyAlive) {
  loopback_identity id;
  ASSERT_TRUE(id.ok());
  profile p;
  p.body_stall_timeout = 1s;
  const std::string record = text(4000);
  const std::string answer = with_length(record);
  const std::string head = answer.substr(0, answer.size() - record.size());
  struct {
    const char* name;
    bool through_proxy;
    script origin;
    std::string read;  // the body as read
    std::string read_failure;
  } cases[] = {
      {"direct", false, {read_request(), send(head), send(record)}, record, ""},
      {"through an https proxy", true, {read_request(), send(head), send(record)}, record, ""},
      {"silent through an https proxy", true, {read_request(), send(head), send(record.substr(0, 100)), hold()},
       record.substr(0, 100), "read: no data received for 1 s (body stall time limit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_server origin({c.origin}, id.identity());
    std::optional<https_tunnel_proxy> proxy;
    if (c.through_proxy) proxy.emplace(origin.port(), id.identity());
    // 2000 bytes a second: the body's record alone takes two seconds.
    slow_link link(proxy ? proxy->port() : origin.port(), 100, 50ms);
    const std::string at_link = "127.0.0.1:" + std::to_string(link.port());
    net::proxy_environment env;
    if (proxy) env.https_proxy = "https://" + at_link;
    const auto started = clock::now();
    const auto r = get(proxy ? "https://origin.test/f" : "https://" + at_link + "/f", p,
                       net::proxy_settings::parse(env));
    const auto took = clock::now() - started;
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.body.size(), c.read.size());
    EXPECT_TRUE(r.body == c.read);
    EXPECT_EQ(r.read_failure, c.read_failure);
    EXPECT_GT(took, c.read_failure.empty() ? 2s : 1s);
    EXPECT_LT(took, 30s);
  }
}

// No field value may hold a NUL: the head is refused, folded lines included.
TEST(HttpHead, NulInAFieldValueIsRefused) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"X-A: a\0b\r\n"s, "\"X-A: a\\x00b\""},
      {"X-A: \0\r\n"s, "\"X-A: \\x00\""},
      {"X-A: a\r\n \0b\r\n"s, "\" \\x00b\""},
  };
  for (const auto& [field, shown] : cases) {
    scripted_server server(reply(response(field + "Content-Length: 2\r\n", "ok")));
    const auto r = get(server.url("/f"));
    EXPECT_EQ(r.failure, "Get \"" + server.url("/f") + "\": malformed MIME header line (NUL in the value): " + shown);
  }
}

// A chunk-size or trailer line holds at most 4096 bytes before its LF,
// whether it arrives in one read or one byte at a time.
TEST(HttpBody, ChunkLinesHaveOneLimitHoweverTheyArrive) {
  // A line of n bytes before its LF, CR included.
  auto size_line = [](std::size_t n) { return "5;x=" + std::string(n - 5, 'e') + "\r\n"; };
  auto trailer_line = [](std::size_t n) { return "X-T: " + std::string(n - 6, 't') + "\r\n"; };
  struct {
    std::string body;
    bool ok;
    std::string decoded;  // what comes out before the verdict
  } cases[] = {
      {size_line(4096) + "hello\r\n0\r\n\r\n", true, "hello"},
      {size_line(4097) + "hello\r\n0\r\n\r\n", false, ""},
      {"5\r\nhello\r\n0\r\n" + trailer_line(4096) + "\r\n", true, "hello"},
      {"5\r\nhello\r\n0\r\n" + trailer_line(4097) + "\r\n", false, "hello"},
  };
  for (const bool paced : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(paced ? "byte by byte, " : "at once, ") + std::to_string(c.body.size()));
      const std::string head = response("Transfer-Encoding: chunked\r\n", "");
      scripted_server server(paced ? script{read_request(), send(head), trickle(c.body)}
                                   : script{read_request(), send(head + c.body)});
      const auto r = get(server.url("/f"));
      ASSERT_EQ(r.failure, "");
      EXPECT_EQ(r.read_failure, c.ok ? "" : "malformed chunked encoding");
      EXPECT_EQ(r.body, c.decoded);
    }
  }
}

}  // namespace
}  // namespace tiwo::test
