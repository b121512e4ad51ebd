#include "http/client.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/grammar/ci_string.hpp>
#include <cstring>

#include "http/request_head.hpp"
#include "net/basic_auth.hpp"
#include "net/connect_tunnel.hpp"
#include "net/deadline.hpp"
#include "net/dialer.hpp"
#include "net/ip_literal.hpp"
#include "net/proxy_choice.hpp"
#include "net/socks5.hpp"
#include "tls/tls_stream.hpp"

namespace tiwo::http {

// How a hop reaches its server: directly or through a proxy.
struct route {
  std::optional<net::proxy_url> proxy;
  bool absolute_target = false;  // an http URL through an HTTP(S) proxy
  std::string key;               // connections with the same key are interchangeable
};

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string describe(const route& how, const endpoint& ep) {
  std::string key = ep.tls ? "https://" : "http://";
  key += ep.authority();
  if (how.proxy) key += " via " + how.proxy->scheme + "://" + how.proxy->host + ":" + std::to_string(how.proxy->port);
  return key;
}

// Finds the end of a head in text: the offset just past the empty line.
std::size_t head_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// The head's length without the empty line that ends it.
std::size_t without_blank_line(std::string_view head) {
  std::size_t n = head.size();
  if (n && head[n - 1] == '\n') --n;
  if (n && head[n - 1] == '\r') --n;
  return n;
}

// Picks the body's framing and decoding; fills in the announced length.
result<std::unique_ptr<body_reader>> body_for(response& r) {
  connection& conn = *r.conn;
  const int status = r.head.status;
  const auto connection_field = r.head.field("Connection");
  if (r.head.minor_version == 0 || (connection_field && boost::urls::grammar::ci_is_equal(*connection_field, "close")))
    conn.reusable = false;

  std::unique_ptr<body_reader> body;
  if (status == 204 || status == 304 || (status >= 100 && status < 200)) {
    r.content_length = 0;
    body = length_body(conn, 0);
  } else if (auto te = r.head.field("Transfer-Encoding")) {
    if (!boost::urls::grammar::ci_is_equal(*te, "chunked"))
      return error("unsupported transfer encoding: " + quoted(*te));
    r.content_length = -1;
    body = chunked_body(conn);
  } else if (auto lengths = r.head.fields_named("Content-Length"); !lengths.empty()) {
    for (auto other : lengths)
      if (other != lengths.front()) return error("message cannot contain multiple Content-Length headers");
    std::int64_t n = 0;
    const std::string_view text = lengths.front();
    if (text.empty() || text.size() > 18) return error("bad Content-Length " + quoted(text));
    for (char c : text) {
      if (c < '0' || c > '9') return error("bad Content-Length " + quoted(text));
      n = n * 10 + (c - '0');
    }
    r.content_length = n;
    body = length_body(conn, n);
  } else {
    r.content_length = -1;
    body = until_close_body(conn);
  }

  const auto coding = r.head.field("Content-Encoding");
  if (coding && boost::urls::grammar::ci_is_equal(*coding, "gzip") && r.content_length != 0) {
    std::erase_if(r.head.fields, [](const auto& f) {
      return equals_ignoring_case(f.first, "Content-Encoding") || equals_ignoring_case(f.first, "Content-Length");
    });
    r.content_length = -1;
    body = gzip_body(std::move(body));
  }
  return body;
}

}  // namespace

asio::awaitable<result<response>> client::get(std::string_view url_text) {
  auto parsed = parse_reference(url_text);
  if (!parsed) co_return error("parse " + quoted(redacted_text(url_text.substr(0, url_text.find('#')))) + ": " + parsed.err().text);
  urls::url url = std::move(parsed.value());
  std::optional<std::string> referer;

  for (int requests = 1;; ++requests) {
    auto fail = [&url](const error& cause) { return error("Get " + quoted(redacted(url)) + ": " + cause.text); };
    auto ep = endpoint_of(url);
    if (!ep) co_return fail(ep.err());
    auto answer = co_await send(url, *ep, referer);
    if (!answer) co_return fail(answer.err());
    response r = std::move(answer.value());

    const auto location = r.head.field("Location");
    if (!is_redirect(r.head.status) || !location || location->empty()) co_return r;

    const std::string loc(*location);
    auto ref = parse_reference(loc);
    if (!ref) co_return fail(error("failed to parse Location header " + quoted(loc) + ": " + ref.err().text));
    urls::url next;
    if (auto resolved = urls::resolve(url, *ref, next); !resolved)
      co_return fail(error("failed to parse Location header " + quoted(loc) + ": " + resolved.error().message()));
    next.normalize_scheme();

    co_await drain(r);
    if (requests >= profile_.max_requests)
      co_return error("Get " + quoted(redacted_text(loc)) + ": stopped after " +
                      std::to_string(profile_.max_requests) + " redirects");

    // No Referer from an https page to an http one.
    const bool downgrade = ep->tls && boost::urls::grammar::ci_is_equal(next.scheme(), "http");
    referer = downgrade ? std::nullopt : std::optional<std::string>(referer_of(url));
    url = std::move(next);
  }
}

asio::awaitable<void> client::drain(response& r) {
  if (r.content_length < 0 || r.content_length <= static_cast<std::int64_t>(profile_.redirect_drain_bytes)) {
    std::vector<char> sink(profile_.redirect_drain_bytes);
    std::size_t taken = 0;
    // A body of exactly the drain size still needs the read that reports its end.
    while (taken < sink.size() || static_cast<std::int64_t>(taken) == r.content_length) {
      auto got = co_await r.body->read(asio::buffer(sink.data() + taken, sink.size() - taken));
      if (got.failure) break;
      if (got.end) {
        // The whole body was read: the connection may serve the next hop.
        r.body.reset();
        if (r.conn->reusable) idle_ = std::move(r.conn);
        co_return;
      }
      taken += got.size;
    }
  }
  r.body.reset();
  r.conn.reset();
}

asio::awaitable<result<response>> client::send(const urls::url& url, const endpoint& ep,
                                               const std::optional<std::string>& referer) {
  route how;
  auto choice = net::choose_proxy(proxies_, ep.tls ? "https" : "http", ep.host, ep.port);
  if (!choice) co_return std::move(choice).err();
  how.proxy = std::move(choice.value());
  how.absolute_target = how.proxy && !ep.tls && (how.proxy->scheme == "http" || how.proxy->scheme == "https");
  how.key = describe(how, ep);

  request_head_fields fields;
  fields.target = how.absolute_target ? absolute_form(url) : origin_form(url);
  fields.host = ep.host_field;
  fields.user_agent = profile_.user_agent;
  fields.authorization = authorization_of(url);
  fields.referer = referer;
  if (how.absolute_target && how.proxy->user)
    fields.proxy_authorization = net::basic_auth(*how.proxy->user, how.proxy->password.value_or(""));
  const std::string head = request_head(fields);

  std::unique_ptr<connection> conn;
  if (idle_ && idle_->route() == how.key) conn = std::move(idle_);
  idle_.reset();

  for (;;) {
    const bool reused = conn != nullptr;
    if (!conn) {
      auto opened = co_await open(url, ep, how);
      if (!opened) co_return std::move(opened).err();
      conn = std::move(opened.value());
    }
    bool nothing_received = false;
    auto answer = co_await exchange(std::move(conn), head, nothing_received);
    // A kept connection the server had already closed: once more on a new one.
    if (!answer && reused && nothing_received) continue;
    co_return answer;
  }
}

asio::awaitable<result<std::unique_ptr<net::stream>>> client::secure(std::unique_ptr<net::stream> lower,
                                                                     const std::string& host, bool host_is_ip) {
  if (!tls_) {
    auto made = tls::make_client_context(profile_);
    if (!made) co_return std::move(made).err();
    tls_ = std::move(made.value());
  }
  auto executor = co_await asio::this_coro::executor;
  net::stream& bottom = *lower;
  net::deadline_guard guard(executor, net::clock::now() + profile_.tls_handshake_timeout, bottom);
  auto secured = co_await tls::tls_stream::connect(std::move(lower), tls_.get(), host, host_is_ip);
  if (guard.expired()) co_return error("tls: handshake timeout (TLS handshake time limit)");
  co_return secured;
}

asio::awaitable<result<std::unique_ptr<connection>>> client::open(const urls::url& /*url*/, const endpoint& ep,
                                                                  route& how) {
  auto executor = co_await asio::this_coro::executor;
  if (!how.proxy) {
    auto tcp = co_await net::dial(names_, ep.host, ep.port, profile_);
    if (!tcp) co_return std::move(tcp).err();
    std::unique_ptr<net::stream> s = std::move(tcp.value());
    if (ep.tls) {
      auto secured = co_await secure(std::move(s), ep.host, ep.host_is_ip);
      if (!secured) co_return std::move(secured).err();
      s = std::move(secured.value());
    }
    co_return std::make_unique<connection>(std::move(s), how.key);
  }

  const net::proxy_url& proxy = *how.proxy;
  auto tcp = co_await net::dial(names_, proxy.host, proxy.port, profile_);
  if (!tcp) co_return error("proxyconnect tcp: " + tcp.err().text);
  std::unique_ptr<net::stream> s = std::move(tcp.value());
  if (proxy.scheme == "https") {
    const bool proxy_is_ip = net::parse_ip_literal(proxy.host).has_value();
    auto secured = co_await secure(std::move(s), proxy.host, proxy_is_ip);
    if (!secured) co_return error("proxyconnect tcp: " + secured.err().text);
    s = std::move(secured.value());
  }

  if (proxy.scheme == "socks5" || proxy.scheme == "socks5h") {
    net::deadline_guard guard(executor, net::clock::now() + profile_.connect_timeout, *s);
    auto failed = co_await net::socks5_handshake(*s, ep.host, ep.port, proxy.user, proxy.password);
    if (guard.expired()) co_return error("socks connect: i/o timeout (connect time limit)");
    if (failed) co_return std::move(*failed);
  } else if (ep.tls) {
    std::optional<std::string> authorization;
    if (proxy.user) authorization = net::basic_auth(*proxy.user, proxy.password.value_or(""));
    net::deadline_guard guard(executor, net::clock::now() + profile_.connect_tunnel_timeout, *s);
    auto failed = co_await net::connect_tunnel(*s, ep.authority(), authorization);
    if (guard.expired()) co_return error("proxy CONNECT: timeout (CONNECT time limit)");
    if (failed) co_return std::move(*failed);
  }

  if (ep.tls) {
    auto secured = co_await secure(std::move(s), ep.host, ep.host_is_ip);
    if (!secured) co_return std::move(secured).err();
    s = std::move(secured.value());
  }
  co_return std::make_unique<connection>(std::move(s), how.key);
}

asio::awaitable<result<response>> client::exchange(std::unique_ptr<connection> conn, const std::string& head,
                                                   bool& nothing_received) {
  auto executor = co_await asio::this_coro::executor;
  nothing_received = true;
  if (auto [ec, n] = co_await conn->stream().write(asio::buffer(head)); ec)
    co_return error("write: " + ec.message());

  // The response-head limit runs from the moment the request is written.
  net::deadline_guard guard(executor, net::clock::now() + profile_.response_head_timeout, conn->stream());
  int informational = 0;
  std::size_t scanned = 0;
  for (;;) {
    const auto buffered = conn->buffered();
    const std::string_view text(buffered.data(), buffered.size());
    if (!text.empty()) nothing_received = false;
    const std::size_t end = head_end(text, scanned > 2 ? scanned - 2 : 0);
    if (end == std::string_view::npos) {
      if (text.size() > profile_.max_head_bytes)
        co_return error("response head larger than " + std::to_string(profile_.max_head_bytes) + " bytes");
      scanned = text.size();
      auto [ec, n] = co_await conn->fill();
      if (n > 0) continue;
      if (guard.expired()) co_return error("timeout awaiting response head (response-head time limit)");
      if (ec == asio::error::eof) co_return error(nothing_received ? "EOF" : "unexpected EOF");
      co_return error(read_error_text(ec));
    }
    if (end > profile_.max_head_bytes)
      co_return error("response head larger than " + std::to_string(profile_.max_head_bytes) + " bytes");

    auto parsed = parse_response_head(text.substr(0, without_blank_line(text.substr(0, end))));
    conn->consume(end);
    scanned = 0;
    if (!parsed) co_return std::move(parsed).err();
    const int status = parsed->status;
    if (status >= 100 && status < 200 && status != 101) {
      if (++informational > profile_.max_informational)
        co_return error("too many informational (1xx) responses");
      continue;
    }

    response r;
    r.head = std::move(parsed.value());
    r.conn = std::move(conn);
    r.conn->used = true;
    auto body = body_for(r);
    if (!body) co_return std::move(body).err();
    r.body = std::move(body.value());
    co_return r;
  }
}

}  // namespace tiwo::http
