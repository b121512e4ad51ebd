#include "http/client.hpp"

#include <boost/asio/error.hpp>

#include "http/head_reader.hpp"
#include "http/request_head.hpp"
#include "http/time_limits.hpp"
#include "text.hpp"

namespace tiwo::http {

using text::quoted;

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A body that only the end of the connection delimits (no length, not
// chunked) can never leave the connection fit for another hop: a redirect
// with one is followed at once, with whatever of it has arrived, rather
// than waiting for a server that may hold the connection open.
bool ends_with_the_connection(const response_head& head) {
  return !head.field("Transfer-Encoding") && !head.field("Content-Length");
}

}  // namespace

asio::awaitable<result<response>> client::get(std::string_view text) {
  auto first = uri::url::read(text);
  if (!first) co_return error("parse " + first.err().text);
  uri::url url = std::move(first.value());
  std::optional<std::string> referer;

  for (int requests = 1;; ++requests) {
    auto fail = [&url](const error& cause) { return error("Get " + quoted(url.in_failures()) + ": " + cause.text); };
    const auto& destination = url.destination();
    if (!destination) co_return fail(destination.err());
    auto answer = co_await send(url, referer);
    if (!answer) co_return fail(answer.err());
    response r = std::move(answer.value());

    const auto location = r.head.field("Location");
    if (!is_redirect(r.head.status) || !location || location->empty()) co_return r;

    auto next = url.resolve(*location);
    if (!next) co_return fail(error("failed to parse Location header " + next.err().text));

    co_await drain(r);
    // The whole Location as the server sent it, fragment included.
    if (requests >= profile_.max_requests)
      co_return error("Get " + quoted(next->as_read()) + ": stopped after " +
                      std::to_string(profile_.max_requests) + " redirects");

    // No Referer from an https page to an http one.
    const bool downgrade = destination->tls() && next->scheme() == "http";
    referer = downgrade ? std::nullopt : std::optional<std::string>(http::referer(url));
    url = std::move(next.value());
  }
}

asio::awaitable<void> client::drain(response& r) {
  if (ends_with_the_connection(r.head)) {
    r.body.reset();
    r.conn.reset();
    co_return;
  }
  if (r.content_length < 0 || r.content_length <= static_cast<std::int64_t>(profile_.redirect_drain_bytes)) {
    std::vector<char> sink(profile_.redirect_drain_bytes);
    std::size_t taken = 0;
    // A body of exactly the drain size still needs the read that reports its end.
    while (taken < sink.size() || static_cast<std::int64_t>(taken) == r.content_length) {
      auto got = co_await r.body->read(asio::buffer(sink.data() + taken, sink.size() - taken));
      if (got.failure) break;
      if (got.end) {
        // The whole body was read: the connection may serve the next hop,
        // unless the server sent more than the response.
        r.body.reset();
        if (r.conn->reusable && r.conn->clean()) {
          r.conn->keeper().stop();
          idle_ = std::move(r.conn);
        }
        co_return;
      }
      taken += got.size;
    }
  }
  r.body.reset();
  r.conn.reset();
}

asio::awaitable<result<response>> client::send(const uri::url& url, const std::optional<std::string>& referer) {
  const uri::destination& destination = url.destination().value();
  auto choice = net::choose_proxy(proxies_, destination);
  if (!choice) co_return std::move(choice).err();
  const std::optional<net::proxy>& proxy = choice.value();
  const route way{destination, proxy};

  request_head_fields fields;
  fields.target = way.absolute_target() ? absolute_form(url) : origin_form(url);
  fields.host = host_field(url);
  fields.user_agent = profile_.user_agent;
  if (url.credentials()) fields.authorization = url.credentials()->basic;
  fields.referer = referer;
  if (way.absolute_target() && way.proxy->login) fields.proxy_authorization = way.proxy->login->basic;
  const std::string head = request_head(fields);

  // A kept connection goes on only if nothing arrived on it while it lay idle.
  std::unique_ptr<connection> conn;
  if (idle_ && idle_->route() == way && idle_->clean()) conn = std::move(idle_);
  idle_.reset();

  for (;;) {
    const bool reused = conn != nullptr;
    if (!conn) {
      auto opened = co_await chain_.open(destination, proxy);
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

asio::awaitable<result<response>> client::exchange(std::unique_ptr<connection> conn, const std::string& head,
                                                   bool& nothing_received) {
  nothing_received = true;
  net::timekeeper& keeper = conn->keeper();
  buffered_reader& in = conn->reader();
  start_limit(keeper, waiting::request_write, profile_);
  if (auto [ec, n] = co_await conn->stream().write(asio::buffer(head)); ec) {
    if (out_of_time(keeper, true)) co_return error(time_failure(waiting::request_write, profile_));
    co_return error("write: " + ec.message());
  }
  start_limit(keeper, waiting::response_head, profile_);
  for (int informational = 0;;) {
    const auto waited = co_await await_head(in, profile_.max_head_bytes, false);
    if (waited.size > 0 || !in.buffered().empty()) nothing_received = false;
    if (waited.too_large)
      co_return error("response head larger than " + std::to_string(profile_.max_head_bytes) + " bytes");
    if (waited.size == 0) {
      if (out_of_time(keeper, true)) co_return error(time_failure(waiting::response_head, profile_));
      if (waited.failure == asio::error::eof) co_return error(nothing_received ? "EOF" : "unexpected EOF");
      co_return error(in.read_failure(waited.failure));
    }

    auto parsed = response_head::parse(std::string_view(in.buffered().data(), waited.size));
    in.consume(waited.size);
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
    auto body = frame_body(r.head, in);
    if (!body) co_return std::move(body).err();
    r.body = std::move(body->reader);
    r.content_length = body->content_length;
    r.conn->reusable = body->keeps_connection;
    // From here on no time limit but this: a network silent too long while
    // the body (or a redirect's, being drained) is read.
    start_limit(keeper, waiting::body, profile_);
    co_return r;
  }
}

}  // namespace tiwo::http
