// A gzip body: gzip_body over a body of the input's length, the bytes
// arriving in pieces and read through a buffer of varying size, against zlib
// decoding the whole input at once (support/gunzip_reference.hpp). On a build
// with ISA-L this compares the two decoders the program can have. Input: the
// cut (support/memory_stream.hpp), one byte whose bits 0-2 pick the read
// buffer (1, 2, 3, 7, 64, 1000, 4096 or 65536 bytes), then the gzip bytes.
//
// Invariants:
// - the same verdict: one or more whole members, with their checksums and
//   lengths right, and nothing else, are accepted; no bytes at all are an
//   empty body;
// - the same bytes when accepted; when refused, what came out before agrees;
// - every read fills at most the buffer; error lines are printable.

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/body.hpp"
#include "http/buffered_reader.hpp"
#include "support/check.hpp"
#include "support/drain.hpp"
#include "support/gunzip_reference.hpp"
#include "support/memory_stream.hpp"
#include "support/run.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;
namespace asio = boost::asio;

constexpr std::size_t output_cap = 1 << 20;

bool agree_so_far(std::string_view a, std::string_view b) {
  const auto n = std::min(a.size(), b.size());
  return a.substr(0, n) == b.substr(0, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto how = cutting::from(take_byte(input));
  std::vector<char> buffer(take_buffer_size(input));

  memory_stream stream(input, how);
  http::buffered_reader conn(stream);
  drained got;
  auto read = [&]() -> asio::awaitable<void> {
    auto reader = http::gzip_body(http::length_body(conn, static_cast<std::int64_t>(input.size())));
    co_await drain(*reader, buffer, output_cap, got);
  };
  run(read);

  if (!got.failure.empty()) check_error_line(got.failure);
  const auto want = reference_gunzip(input, output_cap);
  if (want.too_large || got.bytes.size() > output_cap) return 0;
  check(got.ended == want.ok, got.ended ? "gzip accepted where zlib refuses" : "gzip refused where zlib accepts",
        got.failure);
  if (got.ended) {
    check(got.bytes == want.bytes, "gzip decoded other bytes than zlib");
  } else {
    check(agree_so_far(got.bytes, want.bytes), "gzip decoded other bytes than zlib before refusing", got.failure);
  }
  return 0;
}
