/*
 * Turns the bytes of a connection into a response body, whichever way the head delimits it.
 * frame_body picks one of three readers, which share one contract: a call to read gives bytes, the
 * end or a failure, and the caller repeats it until one of the last two. The readers borrow the
 * buffered_reader, so it must outlive them. They consume nothing past the body's framing, which
 * lets the client judge afterwards whether the connection is fit for another request. Gzip
 * decoding wraps the chosen reader from outside.
 */
#include "http/body.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <algorithm>
#include <cstring>

#include "text.hpp"

namespace tiwo::http {

namespace {

body_read failed(std::string text) { return body_read{0, false, error(std::move(text))}; }

// Covers a plain close and a TLS stream that stops without its closing alert: either way the peer
// left before the framing was satisfied.
bool is_cut(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

class length_reader final : public body_reader {
 public:
  length_reader(buffered_reader& in, std::int64_t length) : in_(in), left_(length) {}

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    if (left_ == 0) co_return body_read{0, true, {}};
    // Capped at what is left, so bytes after the body stay for clean() to find: with 10 left and a
    // buffer of 4, full reads take 4, 4 and 2.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(buffer.size())));
    auto [ec, n] = co_await in_.read_some(asio::buffer(buffer.data(), want));
    // Bytes win over an error: ec counts only when nothing arrived, so whatever came in is
    // delivered first.
    if (n > 0) {
      left_ -= static_cast<std::int64_t>(n);
      co_return body_read{n, false, {}};
    }
    co_return failed(is_cut(ec) ? "unexpected EOF" : in_.read_failure(ec));
  }

 private:
  buffered_reader& in_;
  std::int64_t left_;
};

class until_close_reader final : public body_reader {
 public:
  explicit until_close_reader(buffered_reader& in) : in_(in) {}

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    if (ended_) co_return body_read{0, true, {}};
    auto [ec, n] = co_await in_.read_some(buffer);
    if (n > 0) co_return body_read{n, false, {}};
    if (ec == asio::error::eof) {
      ended_ = true;
      co_return body_read{0, true, {}};
    }
    // A TLS stream cut without its closing alert fails here, since with no length to check only a
    // proper close shows that the body is whole.
    co_return failed(ec == asio::ssl::error::stream_truncated ? "unexpected EOF" : in_.read_failure(ec));
  }

 private:
  buffered_reader& in_;
  bool ended_ = false;
};

// A state machine kept between calls. For one chunk of 5 bytes it goes size_line, data, data_end
// and back to size_line; the size 0 then leads to trailer, and an empty line there to done.
class chunked_reader final : public body_reader {
 public:
  explicit chunked_reader(buffered_reader& in) : in_(in) {}

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    for (;;) {
      switch (state_) {
        case state::size_line: {
          std::string line;
          if (auto f = co_await read_line(line); f) co_return fail(std::move(*f));
          if (!parse_size(line)) co_return fail(error("malformed chunked encoding"));
          state_ = left_ == 0 ? state::trailer : state::data;
          break;
        }
        case state::data: {
          const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer.size()));
          auto [ec, n] = co_await in_.read_some(asio::buffer(buffer.data(), want));
          if (n == 0) co_return fail(error(is_cut(ec) ? "unexpected EOF" : in_.read_failure(ec)));
          left_ -= n;
          // The chunk's own CR LF is still unread; data_end must take it before the next size
          // line.
          if (left_ == 0) state_ = state::data_end;
          co_return body_read{n, false, {}};
        }
        case state::data_end: {
          std::string line;
          if (auto f = co_await read_line(line); f) co_return fail(std::move(*f));
          if (!line.empty()) co_return fail(error("malformed chunked encoding"));
          state_ = state::size_line;
          break;
        }
        case state::trailer: {
          std::string line;
          if (auto f = co_await read_line(line); f) co_return fail(std::move(*f));
          if (line.empty()) state_ = state::done;
          break;
        }
        case state::done:
          co_return body_read{0, true, {}};
      }
    }
  }

 private:
  enum class state { size_line, data, data_end, trailer, done };
  static constexpr std::size_t max_line = 4096;

  static body_read fail(error e) { return body_read{0, false, std::move(e)}; }

  // Reads one line, without its CR LF, from the connection. The line may
  // hold at most max_line bytes before its LF, however its bytes arrived: in
  // one read with the head, or one at a time.
  asio::awaitable<outcome> read_line(std::string& line) {
    for (;;) {
      // Fetched anew on each pass, as fill may move or replace the buffer.
      const auto buffered = in_.buffered();
      const auto* lf = static_cast<const char*>(std::memchr(buffered.data(), '\n', buffered.size()));
      if (lf) {
        if (static_cast<std::size_t>(lf - buffered.data()) > max_line) co_return error("malformed chunked encoding");
        // Copied before consume, which may release the buffer that lf points into.
        line.assign(buffered.data(), lf);
        in_.consume(static_cast<std::size_t>(lf - buffered.data()) + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return std::nullopt;
      }
      // Exactly 4096 bytes without an LF may still be completed by the next byte; 4097 cannot.
      if (buffered.size() > max_line) co_return error("malformed chunked encoding");
      auto [ec, n] = co_await in_.fill(max_line);
      if (n == 0) co_return error(is_cut(ec) ? "unexpected EOF" : in_.read_failure(ec));
    }
  }

  // The size is hex digits, leading zeros allowed, up to the largest signed
  // 64-bit count; blanks and chunk extensions may follow it.
  bool parse_size(std::string_view line) {
    // For "1a ;x" the digits end at 2, giving 26; the blank is skipped and the ';' accepted. "1a
    // x" is refused.
    const auto digits_end = std::min(line.find_first_of(" \t;"), line.size());
    const auto size = text::parse_hex(line.substr(0, digits_end));
    if (!size) return false;
    std::size_t i = digits_end;
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) {}
    if (i < line.size() && line[i] != ';') return false;
    left_ = *size;
    return true;
  }

  buffered_reader& in_;
  state state_ = state::size_line;
  std::uint64_t left_ = 0;
};

// A body that ends with the connection.
std::unique_ptr<body_reader> until_close_body(buffered_reader& in) {
  return std::make_unique<until_close_reader>(in);
}

}  // namespace

std::unique_ptr<body_reader> length_body(buffered_reader& in, std::int64_t length) {
  return std::make_unique<length_reader>(in, length);
}

std::unique_ptr<body_reader> chunked_body(buffered_reader& in) { return std::make_unique<chunked_reader>(in); }

result<framed_body> frame_body(const response_head& head, buffered_reader& in) {
  const int status = head.status;
  framed_body out;
  out.keeps_connection = head.minor_version != 0 && !head.has_token("Connection", "close");
  std::optional<std::string_view> coding;
  // These statuses have no body whatever the head announces, so this test comes before the framing
  // fields.
  if (status == 204 || status == 304 || (status >= 100 && status < 200)) {
    out.content_length = 0;
    out.reader = length_body(in, 0);
  } else if (head.field("Transfer-Encoding")) {
    // Only "chunked" alone is understood; a list of codings is refused.
    std::vector<std::string_view> codings;
    // Transfer-Encoding is tested before Content-Length: a chunked response that carries both
    // ignores the length, and content_length stays -1.
    head.for_each_element("Transfer-Encoding", [&](std::string_view c) { codings.push_back(c); });
    if (codings.size() != 1 || !text::iequals(codings.front(), "chunked"))
      return error("unsupported transfer encoding: " + text::quoted(*head.field("Transfer-Encoding")));
    out.reader = chunked_body(in);
  } else if (auto length = head.field("Content-Length")) {
    bool agree = true;
    // Compared as text: "5" twice passes, "5" and "05" do not.
    head.for_each("Content-Length", [&](std::string_view other) { agree = agree && other == *length; });
    if (!agree) return error("message cannot contain multiple Content-Length headers");
    const auto n = text::parse_decimal(*length);
    if (!n) return error("bad Content-Length " + text::quoted(*length));
    out.content_length = static_cast<std::int64_t>(*n);
    out.reader = length_body(in, out.content_length);
  } else {
    out.reader = until_close_body(in);
    out.keeps_connection = false;
  }

  coding = head.field("Content-Encoding");
  // An empty body is left undecoded, as it holds no gzip member.
  if (coding && text::iequals(*coding, "gzip") && out.content_length != 0) {
    // Decoded, the body's length is not the announced one.
    out.content_length = -1;
    out.reader = gzip_body(std::move(out.reader));
  }
  return out;
}

}  // namespace tiwo::http
