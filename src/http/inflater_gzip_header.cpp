/*
 * Steps through the header of a gzip member one byte at a time, so that it may arrive in pieces of
 * any size. The current part, a half-gathered field, the countdown and the running CRC all last
 * from one read to the next. The flags byte decides which optional parts follow; their contents
 * are skipped, but still count toward the CRC.
 */
#include "http/inflater_gzip_header.hpp"

#include <zlib.h>

namespace tiwo::http {

namespace {

// Bits of the flags byte. 0x01 is in none of these masks, so a header that sets it is accepted and
// the bit ignored.
constexpr std::uint8_t flag_header_crc = 0x02;
constexpr std::uint8_t flag_extra = 0x04;
constexpr std::uint8_t flag_name = 0x08;
constexpr std::uint8_t flag_comment = 0x10;
constexpr std::uint8_t flags_reserved = 0xe0;
constexpr std::uint8_t method_deflate = 8;

}  // namespace

// Gathers a field of wanted bytes in field_, across calls if need be, and returns true on its last
// byte. The size goes back to 0 then, so the next field starts at field_[0] while the finished one
// can still be read.
bool gzip_header_reader::collect(std::uint8_t byte, std::size_t wanted) {
  field_[field_size_++] = byte;
  if (field_size_ < wanted) return false;
  field_size_ = 0;
  return true;
}

// Enters at the part just finished and falls through to the next one flagged. With flags 0x0a,
// time_and_system leads to name, and name leads past comment to header_crc.
void gzip_header_reader::next_part(part from) {
  // The optional parts, in the order the format gives them.
  switch (from) {
    case part::time_and_system:
      if (flags_ & flag_extra) {
        part_ = part::extra_length;
        return;
      }
      [[fallthrough]];
    case part::extra_length:
    case part::extra:
      if (flags_ & flag_name) {
        part_ = part::name;
        return;
      }
      [[fallthrough]];
    case part::name:
      if (flags_ & flag_comment) {
        part_ = part::comment;
        return;
      }
      [[fallthrough]];
    case part::comment:
      part_ = (flags_ & flag_header_crc) ? part::header_crc : part::done;
      return;
    default:
      part_ = part::done;
  }
}

gzip_header_reader::progress gzip_header_reader::read(const std::uint8_t* in, std::size_t size) {
  progress p;
  auto fail = [&p](const char* why) {
    p.failure = std::string("gzip: ") + why;
    return p;
  };
  while (part_ != part::done && p.consumed < size) {
    const std::uint8_t byte = in[p.consumed++];
    // Runs before the switch can move part_ on, so the last byte ahead of the CRC field is counted
    // and the field's own two bytes are not.
    if (part_ != part::header_crc) crc_ = static_cast<std::uint32_t>(crc32(crc_, &byte, 1));
    switch (part_) {
      case part::magic:
        // Judged as a pair, as zlib does: one byte alone is not yet wrong.
        if (!collect(byte, 2)) break;
        if (field_[0] != 0x1f || field_[1] != 0x8b) return fail("incorrect header check");
        part_ = part::method_and_flags;
        break;
      case part::method_and_flags:
        if (!collect(byte, 2)) break;
        if (field_[0] != method_deflate) return fail("unknown compression method");
        flags_ = field_[1];
        if (flags_ & flags_reserved) return fail("unknown header flags set");
        part_ = part::time_and_system;
        left_ = 6;  // modification time, extra flags, operating system: unread
        break;
      case part::time_and_system:
        if (--left_ == 0) next_part(part_);
        break;
      case part::extra_length:
        if (!collect(byte, 2)) break;
        // Low byte first: 0x05 then 0x01 gives 0x0105, or 261 bytes to skip.
        left_ = static_cast<std::uint32_t>(field_[0] | (field_[1] << 8));
        // A zero length must not enter part::extra, which takes a byte before it tests the
        // countdown.
        if (left_ > 0) part_ = part::extra;
        else next_part(part::extra);
        break;
      case part::extra:
        if (--left_ == 0) next_part(part_);
        break;
      case part::name:
      case part::comment:
        if (byte == 0) next_part(part_);
        break;
      case part::header_crc:
        // The low half of the CRC-32 of every header byte before it.
        if (!collect(byte, 2)) break;
        if (static_cast<std::uint32_t>(field_[0] | (field_[1] << 8)) != (crc_ & 0xffff))
          return fail("header crc mismatch");
        part_ = part::done;
        break;
      case part::done:
        break;
    }
  }
  // Not done without a failure means the input ran out; the next call goes on from there. Once
  // done, consumed is the offset of the first byte after the header.
  p.done = part_ == part::done;
  return p;
}

}  // namespace tiwo::http
