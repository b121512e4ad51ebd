#pragma once
// Follows the TLS record framing of the bytes received, so that the end of
// the stream can be judged: between two records it may be the server's way
// of ending a body; inside a record the body was cut.

#include <cstddef>
#include <cstdint>

namespace tiwo::tls {

class record_boundary {
 public:
  // Takes the next bytes received from the peer.
  void feed(const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
      if (body_left_ == 0) {
        header_[header_got_++] = *bytes++;
        --size;
        if (header_got_ == header_size) {
          body_left_ = static_cast<std::size_t>(header_[3]) << 8 | header_[4];
          header_got_ = 0;
        }
        continue;
      }
      const std::size_t n = size < body_left_ ? size : body_left_;
      body_left_ -= n;
      bytes += n;
      size -= n;
    }
  }
  // Whether every record received so far is complete.
  bool between_records() const { return header_got_ == 0 && body_left_ == 0; }

 private:
  static constexpr std::size_t header_size = 5;
  unsigned char header_[header_size] = {};
  std::size_t header_got_ = 0;
  std::size_t body_left_ = 0;
};

}  // namespace tiwo::tls
