#pragma once
// Compressed bodies for tests, made with zlib in one call.

#include <zlib.h>

#include <string>

namespace tiwo::test {

// window_bits as deflateInit2 takes them: -15 raw deflate, 15 zlib, 15 + 16 gzip.
inline std::string deflated(const std::string& data, int window_bits, int level = Z_BEST_COMPRESSION,
                            int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace tiwo::test
