#pragma once
// The gzip decompressor under a gzip body: one member at a time, from a span
// of input into a span of output. Two builds of it exist: ISA-L's inflate,
// which is several times faster, where the build finds it, and zlib's.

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
  // Inflates from in into out as far as either allows.
  virtual step run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) = 0;
};

// A decompressor for gzip members, or nothing when it cannot be set up.
std::unique_ptr<inflater> make_gzip_inflater();

}  // namespace tiwo::http
