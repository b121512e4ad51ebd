// The two gzip decoders of the program side by side, fed the same pieces of
// the same input into output buffers of the same size, the way gzip_body
// feeds one: make_isal_inflater and make_zlib_inflater. Built only with
// TIWO_FUZZ_INFLATER_PAIR, on a core that offers both. Input: the cut
// (support/memory_stream.hpp: bits 0-2 and 5-7), one byte whose bits 0-2 pick
// the output buffer (1, 2, 3, 7, 64, 1000, 4096 or 65536 bytes), then the
// gzip bytes.
//
// Invariants: the same verdict; the same bytes when both accept, and bytes
// that agree as far as both got when both refuse.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/inflater.hpp"
#include "support/check.hpp"
#include "support/memory_stream.hpp"

namespace tiwo::http {
// Both decoders, on a build that has both.
std::unique_ptr<inflater> make_isal_inflater();
std::unique_ptr<inflater> make_zlib_inflater();
}  // namespace tiwo::http

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;

constexpr std::size_t output_cap = 1 << 20;

struct decoded {
  bool ok = false;
  std::string bytes;
  std::string failure;
};

// One or more members from pieces of input, as gzip_body runs a decoder:
// each piece is read into the start of one input buffer, over the last; a
// member that ends makes the next bytes start a new one; the input must end
// between members, or be empty.
decoded inflate_all(http::inflater& decoder, std::string_view input, cutting how, std::size_t out_size) {
  decoded out;
  const bool nothing = input.empty();
  std::vector<std::uint8_t> staging(64 * 1024);
  std::vector<std::uint8_t> buffer(out_size);
  piece_sizes pieces(how);
  bool between_members = false;
  while (!input.empty()) {
    const std::size_t piece = std::min(pieces.next(input.size()), staging.size());
    std::memcpy(staging.data(), input.data(), piece);
    const std::uint8_t* in = staging.data();
    input.remove_prefix(piece);
    std::size_t left = piece;
    while (left > 0) {
      if (between_members) {
        decoder.reset();
        between_members = false;
      }
      const auto s = decoder.run(in, left, buffer.data(), buffer.size());
      check(s.consumed <= left && s.produced <= buffer.size(), "a decoder step overran its buffers");
      in += s.consumed;
      left -= s.consumed;
      out.bytes.append(reinterpret_cast<const char*>(buffer.data()), s.produced);
      if (s.failure) {
        out.failure = *s.failure;
        return out;
      }
      if (s.member_end) between_members = true;
      if (out.bytes.size() > output_cap) return out;
      check(s.consumed > 0 || s.produced > 0 || s.member_end, "a decoder step made no progress");
    }
  }
  out.ok = between_members || nothing;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto how = cutting::from(take_byte(input));
  const std::size_t out_size = take_buffer_size(input);

  auto isal = http::make_isal_inflater();
  auto zlib = http::make_zlib_inflater();
  check(isal && zlib, "a decoder could not be set up");
  const auto a = inflate_all(*isal, input, how, out_size);
  const auto b = inflate_all(*zlib, input, how, out_size);
  if (a.bytes.size() > output_cap || b.bytes.size() > output_cap) return 0;
  check(a.ok == b.ok, a.ok ? "ISA-L accepts what zlib refuses" : "zlib accepts what ISA-L refuses",
        a.failure + b.failure);
  const auto n = std::min(a.bytes.size(), b.bytes.size());
  check(a.ok ? a.bytes == b.bytes : a.bytes.substr(0, n) == b.bytes.substr(0, n), "the decoders give other bytes");
  return 0;
}
