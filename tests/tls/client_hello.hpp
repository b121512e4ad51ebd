#pragma once
// A ClientHello taken apart, for tests that check what the client offers, and
// the server's answer: the group it picked, and whether it asked again.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tiwo::test {

struct client_hello {
  uint16_t legacy_version = 0;
  std::vector<uint16_t> suites;
  std::map<uint16_t, std::string> extensions;  // type -> body
  std::vector<uint16_t> extension_order;       // to spot a type sent twice
  std::vector<uint16_t> versions;              // supported_versions
  std::vector<uint16_t> groups;                // supported_groups
  std::vector<std::pair<uint16_t, std::size_t>> shares;  // key_share: group, length
  std::optional<std::string> server_name;      // the host_name entry of server_name

  bool has(uint16_t type) const { return extensions.count(type) != 0; }
};

struct server_hello {
  bool retry = false;  // a HelloRetryRequest, asking for a share of `group`
  uint16_t group = 0;  // the key_share group; 0 without one (TLS 1.2)
};

namespace hello_detail {

class reader {
 public:
  reader(const std::string& s, std::size_t from, std::size_t to) : s_(s), pos_(from), end_(to) {}
  bool ok() const { return ok_; }
  bool done() const { return pos_ >= end_; }
  unsigned u8() { return need(1) ? static_cast<uint8_t>(s_[pos_++]) : 0; }
  unsigned u16() {
    const unsigned hi = u8();
    return hi << 8 | u8();
  }
  unsigned u24() {
    const unsigned hi = u16();
    return hi << 8 | u8();
  }
  std::string take(std::size_t n) {
    if (!need(n)) return {};
    std::string out = s_.substr(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  bool need(std::size_t n) {
    if (pos_ + n > end_) ok_ = false;
    return ok_;
  }
  const std::string& s_;
  std::size_t pos_;
  std::size_t end_;
  bool ok_ = true;
};

}  // namespace hello_detail

// Parses a handshake message (type, 24-bit length, body) holding a
// ClientHello; nullopt when it is something else or malformed.
inline std::optional<client_hello> parse_client_hello(const std::string& msg) {
  using hello_detail::reader;
  reader r(msg, 0, msg.size());
  if (r.u8() != 1) return std::nullopt;
  const std::size_t length = r.u24();
  if (!r.ok() || length + 4 != msg.size()) return std::nullopt;

  client_hello h;
  h.legacy_version = static_cast<uint16_t>(r.u16());
  r.take(32);                 // random
  r.take(r.u8());             // legacy session id
  const std::string suites = r.take(r.u16());
  r.take(r.u8());             // compression methods
  const std::string exts = r.take(r.u16());
  if (!r.ok() || !r.done() || suites.size() % 2 != 0) return std::nullopt;

  for (reader s(suites, 0, suites.size()); !s.done();) h.suites.push_back(static_cast<uint16_t>(s.u16()));
  for (reader e(exts, 0, exts.size()); !e.done();) {
    const auto type = static_cast<uint16_t>(e.u16());
    std::string body = e.take(e.u16());
    if (!e.ok()) return std::nullopt;
    h.extension_order.push_back(type);
    h.extensions[type] = std::move(body);
  }

  auto list16 = [](const std::string& body, std::size_t length_bytes, std::vector<uint16_t>& out) {
    reader b(body, length_bytes, body.size());
    while (!b.done()) out.push_back(static_cast<uint16_t>(b.u16()));
    return b.ok();
  };
  if (h.has(43) && !list16(h.extensions[43], 1, h.versions)) return std::nullopt;
  if (h.has(10) && !list16(h.extensions[10], 2, h.groups)) return std::nullopt;
  if (h.has(51)) {
    const std::string& body = h.extensions[51];
    for (reader b(body, 2, body.size()); !b.done();) {
      const auto group = static_cast<uint16_t>(b.u16());
      const std::size_t n = b.take(b.u16()).size();
      if (!b.ok()) return std::nullopt;
      h.shares.emplace_back(group, n);
    }
  }
  if (h.has(0)) {
    const std::string& body = h.extensions[0];
    for (reader b(body, 2, body.size()); !b.done();) {
      const unsigned kind = b.u8();
      std::string name = b.take(b.u16());
      if (!b.ok()) return std::nullopt;
      if (kind == 0) h.server_name = std::move(name);
    }
  }
  return h;
}

// Parses a handshake message holding a ServerHello or HelloRetryRequest;
// nullopt when it is something else or malformed.
inline std::optional<server_hello> parse_server_hello(const std::string& msg) {
  using hello_detail::reader;
  // A HelloRetryRequest is a ServerHello with this random: SHA-256 of "HelloRetryRequest".
  static const std::string retry_random(
      "\xcf\x21\xad\x74\xe5\x9a\x61\x11\xbe\x1d\x8c\x02\x1e\x65\xb8\x91"
      "\xc2\xa2\x11\x16\x7a\xbb\x8c\x5e\x07\x9e\x09\xe2\xc8\xa8\x33\x9c",
      32);
  reader r(msg, 0, msg.size());
  if (r.u8() != 2) return std::nullopt;
  const std::size_t length = r.u24();
  if (!r.ok() || length + 4 != msg.size()) return std::nullopt;

  server_hello h;
  r.u16();                    // legacy version
  h.retry = r.take(32) == retry_random;
  r.take(r.u8());             // legacy session id
  r.u16();                    // suite
  r.u8();                     // compression method
  if (r.done()) return r.ok() ? std::optional(h) : std::nullopt;  // no extensions
  const std::string exts = r.take(r.u16());
  if (!r.ok() || !r.done()) return std::nullopt;
  for (reader e(exts, 0, exts.size()); !e.done();) {
    const auto type = static_cast<uint16_t>(e.u16());
    const std::string body = e.take(e.u16());
    if (!e.ok()) return std::nullopt;
    if (type == 51 && body.size() >= 2) h.group = static_cast<uint16_t>(reader(body, 0, 2).u16());
  }
  return h;
}

}  // namespace tiwo::test
