#pragma once
// gzip decoded the plain way, with zlib over the whole input at once: one or
// more members back to back, nothing before, between or after them. No input
// at all decodes to nothing.

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tiwo::fuzz {

struct gunzipped {
  bool ok = false;
  bool too_large = false;  // the output passed the cap; nothing to compare
  std::string bytes;
};

inline gunzipped reference_gunzip(std::string_view in, std::size_t cap) {
  gunzipped out;
  if (in.empty()) {
    out.ok = true;
    return out;
  }
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  unsigned char chunk[16 * 1024];
  for (;;) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.bytes.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    if (out.bytes.size() > cap) {
      out.too_large = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) {
        out.ok = true;
        break;
      }
      inflateReset(&z);  // the next member
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
    break;  // an error, or the input ended inside a member
  }
  inflateEnd(&z);
  return out;
}

}  // namespace tiwo::fuzz
