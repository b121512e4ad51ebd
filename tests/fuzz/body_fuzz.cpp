// Response bodies: a head and a body arrive in pieces; frame_body picks the
// framing from the head and the body is read to its end through a buffer of
// varying size. Input: the cut (support/memory_stream.hpp), one byte whose
// bits 0-2 pick the read buffer (1, 2, 3, 7, 64, 1000, 4096 or 65536 bytes),
// then the bytes of the peer.
//
// Invariants, against a plain reading written here:
// - the framing: no body for 1xx, 204 and 304; "chunked" alone when a
//   Transfer-Encoding is given, any other coding refused; otherwise a
//   Content-Length of digits up to 2^63-1, equal in every field; otherwise up
//   to the end of the connection, which must be a clean end;
// - chunked decoding gives the same bytes and the same verdict as the naive
//   decoder below (sizes in hex with leading zeros up to 2^63-1, extensions
//   after ';', lines up to 4096 bytes, the trailer read and dropped);
// - a gzip body decodes as zlib decodes the framed bytes;
// - every read fills at most the buffer, and is bytes, the end, or a failure;
// - a connection whose framing cannot tell the end, or whose server asked to
//   close, is not reused; once a body has ended, the connection is clean
//   exactly when no byte follows it; error lines are printable.

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/body.hpp"
#include "http/buffered_reader.hpp"
#include "http/head_reader.hpp"
#include "profile.hpp"
#include "support/check.hpp"
#include "support/drain.hpp"
#include "support/gunzip_reference.hpp"
#include "support/head_reference.hpp"
#include "support/memory_stream.hpp"
#include "support/run.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;
namespace asio = boost::asio;

constexpr std::size_t output_cap = 1 << 20;
constexpr std::uint64_t max_count = std::numeric_limits<std::int64_t>::max();

// What reading a body should give.
struct expected_body {
  bool ok = false;
  bool undecided = false;  // the verdict is not told here (a body decoded past the cap)
  std::string bytes;
  std::size_t framed_size = 0;  // the bytes the framing takes, on success
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits of base only, the value at most 2^63-1; nullopt otherwise.
std::optional<std::uint64_t> number(std::string_view s, unsigned base) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    if (v > (max_count - static_cast<unsigned>(d)) / base) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
  }
  return v;
}

// A naive chunked decoder over the whole body at once.
class chunked_decoder {
 public:
  explicit chunked_decoder(std::string_view bytes) : in_(bytes), size_(bytes.size()) {}

  expected_body run() {
    for (;;) {
      const auto size_line = line();
      if (!size_line) return out_;
      const auto size = chunk_size(*size_line);
      if (!size) return out_;
      if (*size == 0) break;
      if (in_.size() < *size) return out_;
      out_.bytes.append(in_.substr(0, *size));
      in_.remove_prefix(*size);
      const auto data_end = line();
      if (!data_end || !data_end->empty()) return out_;
    }
    for (;;) {  // the trailer
      const auto trailer = line();
      if (!trailer) return out_;
      if (trailer->empty()) break;
    }
    out_.ok = true;
    out_.framed_size = size_ - in_.size();
    return out_;
  }

 private:
  static constexpr std::size_t max_line = 4096;

  // The next line without its LF and the one CR before it; nothing when there
  // is no LF or more than 4096 bytes come before it, however they were cut.
  std::optional<std::string_view> line() {
    const auto lf = in_.find('\n');
    if (lf == std::string_view::npos || lf > max_line) return std::nullopt;
    std::string_view l = in_.substr(0, lf);
    in_.remove_prefix(lf + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }

  // Hex digits, then optional blanks, then nothing or ";" and an extension.
  static std::optional<std::uint64_t> chunk_size(std::string_view l) {
    std::size_t digits = 0;
    while (digits < l.size() && hex_digit(l[digits]) >= 0) ++digits;
    std::size_t i = digits;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i < l.size() && l[i] != ';') return std::nullopt;
    return number(l.substr(0, digits), 16);
  }

  std::string_view in_;
  std::size_t size_;
  expected_body out_;
};

expected_body read_to_end(std::string_view bytes, bool clean_end) {
  return expected_body{clean_end, false, std::string(bytes), bytes.size()};
}

struct framing {
  bool refused = false;  // frame_body must fail
  bool until_close = false;
  bool gzip = false;
  std::int64_t content_length = -1;
  expected_body body;
};

framing expected_framing(const reference_head& head, std::string_view body, bool clean_end) {
  framing f;
  auto values = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& field : head.fields)
      if (text::iequals(field.name, name)) out.push_back(field.value);
    return out;
  };
  const auto codings = values("Transfer-Encoding");
  const auto lengths = values("Content-Length");
  if (head.status == 204 || head.status == 304 || (head.status >= 100 && head.status < 200)) {
    f.content_length = 0;
    f.body.ok = true;
  } else if (!codings.empty()) {
    std::vector<std::string> elements;
    for (const auto& v : codings) {
      std::string_view rest = v;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto e = squeeze(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!e.empty()) elements.push_back(e);
      }
    }
    if (elements.size() != 1 || !text::iequals(elements.front(), "chunked")) {
      f.refused = true;
      return f;
    }
    f.body = chunked_decoder(body).run();
  } else if (!lengths.empty()) {
    for (const auto& l : lengths)
      if (l != lengths.front()) f.refused = true;
    const auto n = number(lengths.front(), 10);
    if (f.refused || !n) {
      f.refused = true;
      return f;
    }
    f.content_length = static_cast<std::int64_t>(*n);
    f.body.ok = body.size() >= *n;
    f.body.framed_size = static_cast<std::size_t>(*n);
    f.body.bytes = std::string(body.substr(0, *n));
  } else {
    f.until_close = true;
    f.body = read_to_end(body, clean_end);
  }

  const auto encodings = values("Content-Encoding");
  if (!encodings.empty() && text::iequals(encodings.front(), "gzip") && f.content_length != 0) {
    f.gzip = true;
    f.content_length = -1;
    if (f.body.ok) {
      const auto decoded = reference_gunzip(f.body.bytes, output_cap);
      f.body.ok = decoded.ok;
      f.body.undecided = decoded.too_large;
      f.body.bytes = decoded.bytes;
    }
  }
  return f;
}

struct body_run {
  bool head_ok = false;
  std::optional<http::framed_body> framed;
  std::string framing_error;
  drained body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto how = cutting::from(take_byte(input));
  std::vector<char> buffer(take_buffer_size(input));

  const std::size_t head_end = reference_head_end(input);
  if (head_end == std::string_view::npos) return 0;
  const auto head = reference_parse(input.substr(0, head_end));
  if (!head) return 0;  // the head target covers refused heads

  memory_stream stream(input, how);
  http::buffered_reader conn(stream);
  body_run got;
  auto read = [&]() -> asio::awaitable<void> {
    const auto waited = co_await http::await_head(conn, profile{}.max_head_bytes, false);
    if (waited.size == 0 || waited.too_large) co_return;
    auto parsed = http::response_head::parse(std::string_view(conn.buffered().data(), waited.size));
    conn.consume(waited.size);
    if (!parsed) co_return;
    got.head_ok = true;
    auto framed = http::frame_body(parsed.value(), conn);
    if (!framed) {
      got.framing_error = framed.err().text;
      co_return;
    }
    got.framed = std::move(framed.value());
    co_await drain(*got.framed->reader, buffer, output_cap, got.body);
  };
  run(read);

  check(got.head_ok, "a well-formed head was not read");
  const auto want = expected_framing(*head, input.substr(head_end), stream.end_code() == asio::error::eof);
  if (!got.framed) {
    check_error_line(got.framing_error);
    check(want.refused, "frame_body refuses a framing", got.framing_error);
    return 0;
  }
  check(!want.refused, "frame_body takes a framing it must refuse");
  check(got.framed->content_length == want.content_length, "another announced length");
  bool close_asked = false;
  for (const auto& f : head->fields) {
    if (!text::iequals(f.name, "Connection")) continue;
    for (std::string_view rest = f.value; !rest.empty();) {
      const auto comma = rest.find(',');
      close_asked = close_asked || text::iequals(squeeze(rest.substr(0, comma)), "close");
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  if (want.until_close || head->minor_version == 0 || close_asked)
    check(!got.framed->keeps_connection, "a connection that cannot be reused stays reusable");
  const drained& body = got.body;
  if (!body.failure.empty()) check_error_line(body.failure);
  if (want.body.undecided || body.bytes.size() > output_cap) return 0;
  check(body.ended == want.body.ok, body.ended ? "a body taken that must be refused" : "a body refused",
        body.failure);
  if (body.ended) check(body.bytes == want.body.bytes, "the body's bytes differ");
  // Past the end of a body the connection is clean exactly when the peer sent
  // nothing more (a gzip reader may stop short of its framing's end).
  if (body.ended && !want.gzip)
    check(conn.clean() == (head_end + want.body.framed_size == input.size()),
          conn.clean() ? "bytes past the body left the connection clean" : "a connection unclean after its body");
  return 0;
}
