#include "http/body.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <algorithm>
#include <cstring>

namespace tiwo::http {

namespace {

body_read failed(std::string text) { return body_read{0, false, error(std::move(text))}; }

bool is_cut(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

class length_reader final : public body_reader {
 public:
  length_reader(connection& conn, std::int64_t length) : conn_(conn), left_(length) {}

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    if (left_ == 0) co_return body_read{0, true, {}};
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(buffer.size())));
    auto [ec, n] = co_await conn_.read_some(asio::buffer(buffer.data(), want));
    if (n > 0) {
      left_ -= static_cast<std::int64_t>(n);
      co_return body_read{n, false, {}};
    }
    conn_.reusable = false;
    co_return failed(is_cut(ec) ? "unexpected EOF" : read_error_text(ec));
  }

 private:
  connection& conn_;
  std::int64_t left_;
};

class until_close_reader final : public body_reader {
 public:
  explicit until_close_reader(connection& conn) : conn_(conn) { conn_.reusable = false; }

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    if (ended_) co_return body_read{0, true, {}};
    auto [ec, n] = co_await conn_.read_some(buffer);
    if (n > 0) co_return body_read{n, false, {}};
    if (ec == asio::error::eof) {
      ended_ = true;
      co_return body_read{0, true, {}};
    }
    co_return failed(ec == asio::ssl::error::stream_truncated ? "unexpected EOF" : read_error_text(ec));
  }

 private:
  connection& conn_;
  bool ended_ = false;
};

class chunked_reader final : public body_reader {
 public:
  explicit chunked_reader(connection& conn) : conn_(conn) {}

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
          auto [ec, n] = co_await conn_.read_some(asio::buffer(buffer.data(), want));
          if (n == 0) co_return fail(error(is_cut(ec) ? "unexpected EOF" : read_error_text(ec)));
          left_ -= n;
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

  body_read fail(error e) {
    conn_.reusable = false;
    return body_read{0, false, std::move(e)};
  }

  // Reads one line, without its CR LF, from the connection.
  asio::awaitable<outcome> read_line(std::string& line) {
    for (;;) {
      const auto buffered = conn_.buffered();
      const auto* lf = static_cast<const char*>(std::memchr(buffered.data(), '\n', buffered.size()));
      if (lf) {
        line.assign(buffered.data(), lf);
        conn_.consume(static_cast<std::size_t>(lf - buffered.data()) + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return std::nullopt;
      }
      if (buffered.size() > max_line) co_return error("malformed chunked encoding");
      auto [ec, n] = co_await conn_.fill();
      if (n == 0) co_return error(is_cut(ec) ? "unexpected EOF" : read_error_text(ec));
    }
  }

  bool parse_size(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else break;
      if (size > (std::uint64_t{1} << 58)) return false;
      size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (i == 0) return false;
    // What follows the size may only be whitespace and chunk extensions.
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) {}
    if (i < line.size() && line[i] != ';') return false;
    left_ = size;
    return true;
  }

  connection& conn_;
  state state_ = state::size_line;
  std::uint64_t left_ = 0;
};

}  // namespace

std::string read_error_text(const boost::system::error_code& ec) { return "read: " + ec.message(); }

std::unique_ptr<body_reader> length_body(connection& conn, std::int64_t length) {
  return std::make_unique<length_reader>(conn, length);
}

std::unique_ptr<body_reader> chunked_body(connection& conn) { return std::make_unique<chunked_reader>(conn); }

std::unique_ptr<body_reader> until_close_body(connection& conn) {
  return std::make_unique<until_close_reader>(conn);
}

}  // namespace tiwo::http
