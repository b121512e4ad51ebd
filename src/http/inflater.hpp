#pragma once
// The gzip decompressor under a gzip body: one member at a time, from a span
// of input into a span of output. Two builds of it exist: zlib's, which the
// Windows program ships, and ISA-L's inflate, about three times faster,
// which the Linux program uses and which is built there beside zlib's so
// that tests hold the two to zlib's verdicts. They differ on one class of
// input only: deflate data with incomplete Huffman codes (see
// inflater_isal.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tiwo::http {

class inflater {
 public:
  struct step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool member_end = false;             // a whole member, its checksum included, is done
    std::optional<std::string> failure;  // the decompressor's error, as the user sees it
  };

  inflater() = default;
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;
  virtual ~inflater() = default;

  // Starts over for the next member.
  virtual void reset() = 0;
  // Inflates from in into out as far as either allows. After member_end it
  // takes no more input until reset: what follows belongs to the next member.
  virtual step run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) = 0;
};

// Each returns nothing when the decompressor cannot be set up.
std::unique_ptr<inflater> make_zlib_inflater();
// Built where the build has ISA-L (every build but the Windows one).
std::unique_ptr<inflater> make_isal_inflater();
// The one this build ships.
std::unique_ptr<inflater> make_gzip_inflater();

}  // namespace tiwo::http
