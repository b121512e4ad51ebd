#pragma once
// The header of a gzip member (RFC 1952), read piece by piece with zlib's
// rules and zlib's words for each fault, for a decompressor that handles the
// deflate data alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tiwo::http {

class gzip_header_reader {
 public:
  struct progress {
    std::size_t consumed = 0;
    bool done = false;                   // the header is whole; the deflate data follows
    std::optional<std::string> failure;  // as the user sees it, "gzip: ..."
  };

  // Reads header bytes from in, never past the header's end.
  progress read(const std::uint8_t* in, std::size_t size);
  // Starts over for the next member.
  void reset() { *this = gzip_header_reader(); }

 private:
  enum class part { magic, method_and_flags, time_and_system, extra_length, extra, name, comment, header_crc, done };

  // Moves on to the part after `from` that the flags ask for.
  void next_part(part from);
  // Collects fixed-size fields; true once `wanted` bytes are in field_.
  bool collect(std::uint8_t byte, std::size_t wanted);

  part part_ = part::magic;
  std::uint8_t flags_ = 0;
  std::uint8_t field_[2] = {};
  std::size_t field_size_ = 0;
  std::uint32_t left_ = 0;  // bytes of the current part still to come
  std::uint32_t crc_ = 0;  // of every header byte before the header CRC
};

}  // namespace tiwo::http
