// gzip bodies through both decompressors of the build, ISA-L's and zlib's:
// the same verdict (accepted with the same bytes, or refused), zlib's,
// whatever the pieces the body arrives in and whatever the size of the
// reader's buffer; one known class of deflate data apart.

#include "http/gzip_body.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/deflate.hpp"

// Headers are written with designated initializers, the rest defaulted.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tiwo::test {
namespace {

namespace asio = boost::asio;
using http::body_read;
using http::body_reader;

// A body that hands out its bytes in pieces of at most `piece` bytes.
class pieces final : public body_reader {
 public:
  pieces(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    const std::size_t n = std::min({piece_, buffer.size(), bytes_.size() - at_});
    if (n == 0) co_return body_read{0, true, {}};
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return body_read{n, false, {}};
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

enum class decoder { zlib, isal };

std::string name_of(decoder d) { return d == decoder::zlib ? "zlib" : "isal"; }

struct verdict {
  bool accepted = false;
  std::string body;     // what was delivered, up to the failure if any
  std::string failure;  // the read error of a refused body

  bool same_as(const verdict& o) const { return accepted == o.accepted && (!accepted || body == o.body); }
};

verdict decode(decoder d, const std::string& bytes, std::size_t piece = SIZE_MAX, std::size_t buffer_size = 65536) {
  auto inflater = d == decoder::zlib ? http::make_zlib_inflater() : http::make_isal_inflater();
  auto body = http::gzip_body(std::make_unique<pieces>(bytes, piece), std::move(inflater));
  verdict v;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<char> buffer(buffer_size);
        for (;;) {
          auto got = co_await body->read(asio::buffer(buffer));
          if (got.failure) {
            v.failure = got.failure->text;
            co_return;
          }
          if (got.end) {
            v.accepted = true;
            co_return;
          }
          v.body.append(buffer.data(), got.size);
        }
      },
      asio::detached);
  io.run();
  return v;
}

// ---------------------------------------------------------------- making members

std::string raw_deflate(const std::string& data, int level = Z_BEST_COMPRESSION, int strategy = Z_DEFAULT_STRATEGY) {
  return tiwo::test::deflated(data, -15, level, strategy);
}

std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The optional header fields of a member.
struct header {
  std::uint8_t flags = 0;  // FLG; the fields below are written when their bit is set
  std::string extra;       // FEXTRA (0x04)
  std::string name;        // FNAME (0x08)
  std::string comment;     // FCOMMENT (0x10)
  int header_crc_delta = 0;  // added to the right FHCRC (0x02) value
};

std::string header_bytes(const header& h) {
  std::string out = "\x1f\x8b\x08";
  out += static_cast<char>(h.flags);
  out += std::string("\x01\x02\x03\x04\x00\x03", 6);  // time, extra flags, system
  if (h.flags & 0x04) out += le16(static_cast<unsigned>(h.extra.size())) + h.extra;
  if (h.flags & 0x08) out += h.name + '\0';
  if (h.flags & 0x10) out += h.comment + '\0';
  if (h.flags & 0x02) out += le16((crc_of(out) + static_cast<unsigned>(h.header_crc_delta)) & 0xffff);
  return out;
}

std::string trailer(const std::string& data) {
  return le32(crc_of(data)) + le32(static_cast<std::uint32_t>(data.size()));
}

std::string member(const std::string& data, const header& h = {}) {
  return header_bytes(h) + raw_deflate(data) + trailer(data);
}

std::string lines(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += "line " + std::to_string(i * i) + " of the body\n";
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------- the table

struct gzip_case {
  const char* name;
  std::string bytes;
  std::string body;     // what it decodes to when accepted
  std::string failure;  // zlib's read error when refused
  // ISA-L's words where they differ from zlib's (deflate data only).
  std::string isal_failure = {};
};

const std::string text = lines(100'000);
const std::string hello = "hello, hello, hello";

std::vector<gzip_case> gzip_cases() {
  const std::string one = member(hello);
  const std::string head_only = header_bytes({});
  // A fixed-code block: "ab", then a copy from 4 bytes back.
  const std::string far_back = head_only + std::string("\x4b\x4c\x02\x62\x00", 5) + trailer("ab");
  return {
      // Members as servers send them.
      {"one_member", member(text), text, ""},
      {"stored_blocks", header_bytes({}) + raw_deflate(text, 0) + trailer(text), text, ""},
      {"fixed_codes", header_bytes({}) + raw_deflate(hello, 9, Z_FIXED) + trailer(hello), hello, ""},
      {"empty_member", member(""), "", ""},
      {"no_bytes_at_all", "", "", ""},
      {"concatenated_members", member("first, ") + member("") + member(text), "first, " + text, ""},
      {"text_flag", member(hello, {.flags = 0x01}), hello, ""},
      {"every_optional_field",
       member(hello, {.flags = 0x1f, .extra = std::string("AB\x02\x00xy", 6), .name = "f.txt", .comment = "c"}), hello,
       ""},
      {"empty_extra_field", member(hello, {.flags = 0x04}), hello, ""},
      {"header_crc", member(hello, {.flags = 0x02}), hello, ""},
      // The header.
      {"reserved_flag_bit_5", member(hello, {.flags = 0x20}), "", "gzip: unknown header flags set"},
      {"reserved_flag_bit_6", member(hello, {.flags = 0x40}), "", "gzip: unknown header flags set"},
      {"reserved_flag_bit_7", member(hello, {.flags = 0x80 | 0x08, .name = "n"}), "", "gzip: unknown header flags set"},
      {"header_crc_wrong", member(hello, {.flags = 0x0a, .name = "n", .header_crc_delta = 1}), "",
       "gzip: header crc mismatch"},
      {"not_gzip", "\x1f\x8c" + one.substr(2), "", "gzip: incorrect header check"},
      {"method_not_deflate", one.substr(0, 2) + "\x07" + one.substr(3), "", "gzip: unknown compression method"},
      {"extra_field_cut", head_only.substr(0, 3) + "\x04" + head_only.substr(4) + le16(16) + "abc", "",
       "unexpected EOF"},
      {"name_unterminated", head_only.substr(0, 3) + "\x08" + head_only.substr(4) + "name", "", "unexpected EOF"},
      {"header_alone", head_only, "", "unexpected EOF"},
      {"one_byte", "\x1f", "", "unexpected EOF"},
      // The trailer, and what follows a member.
      {"data_crc_wrong", one.substr(0, one.size() - 8) + le32(crc_of(hello) ^ 1) + one.substr(one.size() - 4), "",
       "gzip: incorrect data check"},
      {"length_wrong", one.substr(0, one.size() - 4) + le32(static_cast<std::uint32_t>(hello.size() + 1)), "",
       "gzip: incorrect length check"},
      {"trailer_cut", one.substr(0, one.size() - 3), "", "unexpected EOF"},
      {"trailer_missing", one.substr(0, one.size() - 8), "", "unexpected EOF"},
      {"garbage_after_member", one + "junk", "", "gzip: incorrect header check"},
      {"zeros_after_member", one + std::string(8, '\0'), "", "gzip: incorrect header check"},
      {"first_byte_of_a_member_after_member", one + "\x1f", "", "unexpected EOF"},
      // The deflate data.
      {"deflate_cut", member(text).substr(0, 2000), "", "unexpected EOF"},
      {"block_type_3", head_only + "\x07" + trailer(""), "", "gzip: invalid block type"},
      {"distance_too_far_back", far_back, "", "gzip: invalid distance too far back"},
      {"stored_length_check_wrong", head_only + std::string("\x01\x03\x00\x00\x00" "abc", 8) + trailer("abc"), "",
       "gzip: invalid stored block lengths", "gzip: invalid block type"},
  };
}

void PrintTo(const gzip_case& c, std::ostream* os) { *os << c.name; }

class GzipDecoders : public ::testing::TestWithParam<gzip_case> {};

TEST_P(GzipDecoders, GiveZlibsVerdictInAnyPieces) {
  const gzip_case& c = GetParam();
  for (decoder d : {decoder::zlib, decoder::isal}) {
    const std::string failure = d == decoder::isal && !c.isal_failure.empty() ? c.isal_failure : c.failure;
    // Whole; a byte at a time with a one-byte buffer; in pieces of 7 bytes.
    for (auto [piece, buffer] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 65536}, {1, 1}, {7, 100}}) {
      const verdict v = decode(d, c.bytes, piece, buffer);
      const std::string where =
          name_of(d) + ", pieces of " + std::to_string(piece) + ", buffer " + std::to_string(buffer);
      EXPECT_EQ(v.accepted, c.failure.empty()) << where;
      EXPECT_EQ(v.failure, failure) << where;
      if (c.failure.empty()) {
        EXPECT_EQ(v.body, c.body) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Http, GzipDecoders, ::testing::ValuesIn(gzip_cases()),
                         [](const ::testing::TestParamInfo<gzip_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- beyond the table

// Deflate bits, least significant first; Huffman codes most significant first.
class bit_writer {
 public:
  void put(unsigned value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1);
  }
  void code(unsigned code, int length) {
    for (int i = length - 1; i >= 0; --i) push((code >> i) & 1);
  }
  std::string bytes() const { return used_ ? out_ + static_cast<char>(last_) : out_; }

 private:
  void push(unsigned bit) {
    last_ |= bit << used_;
    if (++used_ < 8) return;
    out_ += static_cast<char>(last_);
    last_ = 0;
    used_ = 0;
  }
  std::string out_;
  unsigned last_ = 0;
  int used_ = 0;
};

// The canonical Huffman codes for code lengths (RFC 1951, 3.2.2).
std::vector<unsigned> canonical(const std::vector<int>& lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (int l : lengths)
    if (l) ++count[l];
  for (unsigned code = 0, bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<unsigned> codes(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// One final block with the codes given (at least 257 literal/length
// lengths), holding the literals of data and the end of the block.
std::string dynamic_block(const std::vector<int>& literal_lengths, const std::vector<int>& distance_lengths,
                          const std::string& data) {
  bit_writer w;
  w.put(1, 1);  // final
  w.put(2, 2);  // dynamic codes
  w.put(static_cast<unsigned>(literal_lengths.size() - 257), 5);
  w.put(static_cast<unsigned>(distance_lengths.size() - 1), 5);
  w.put(19 - 4, 4);
  // The code-length code: lengths 0 to 15 each get a 4-bit code, equal to the length.
  for (int symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) w.put(symbol <= 15 ? 4 : 0, 3);
  for (int l : literal_lengths) w.code(static_cast<unsigned>(l), 4);
  for (int l : distance_lengths) w.code(static_cast<unsigned>(l), 4);
  const auto codes = canonical(literal_lengths);
  for (unsigned char c : data) w.code(codes[c], literal_lengths[c]);
  w.code(codes[256], literal_lengths[256]);
  return w.bytes();
}

// Huffman codes that leave part of their code space unused ("incomplete"),
// in data that never needs the unused part: zlib refuses them at the
// block's header; ISA-L decodes the data, and the trailer's checks still
// hold. The one class of input on which the two differ: ISA-L does not
// tell where blocks begin, so catching it would mean decoding every block
// a second time.
TEST(GzipDecoders, IncompleteHuffmanCodesAreTheOneKnownDifference) {
  // 128 literals of length 8, end-of-block 2, three lengths 3, 4 and 4: the whole code space.
  std::vector<int> complete(260, 0);
  std::fill(complete.begin(), complete.begin() + 128, 8);
  complete[256] = 2;
  complete[257] = 3;
  complete[258] = complete[259] = 4;
  // Five codes of length 3: five eighths of the space.
  std::vector<int> incomplete(257, 0);
  for (unsigned char c : std::string("helo")) incomplete[c] = 3;
  incomplete[256] = 3;
  struct {
    const char* name;
    std::vector<int> literals, distances;
    std::string zlib_failure;
  } cases[] = {
      {"complete", complete, {1}, ""},  // zlib lets a lone distance code of length 1 through
      {"distance_code_incomplete", complete, {2, 2}, "gzip: invalid distances set"},
      {"literal_code_incomplete", incomplete, {1}, "gzip: invalid literal/lengths set"},
  };
  for (const auto& c : cases) {
    const std::string bytes = header_bytes({}) + dynamic_block(c.literals, c.distances, "hello") + trailer("hello");
    const verdict zlib = decode(decoder::zlib, bytes);
    EXPECT_EQ(zlib.accepted, c.zlib_failure.empty()) << c.name;
    EXPECT_EQ(zlib.failure, c.zlib_failure) << c.name;
    const verdict isal = decode(decoder::isal, bytes);
    EXPECT_TRUE(isal.accepted) << c.name;
    EXPECT_EQ(isal.body, "hello") << c.name;
  }
}

// Random damage to members of every shape, fed in random pieces: the two
// agree on each, except for the class above.
TEST(GzipDecoders, AgreeOnDamagedMembers) {
  const std::vector<std::string> shapes = {
      member(lines(3000),
             {.flags = 0x1f, .extra = std::string("AB\x02\x00xy", 6), .name = "name", .comment = "comment"}),
      member(hello, {.flags = 0x02}) + member(""),
      header_bytes({.flags = 0x08, .name = "n"}) + raw_deflate(lines(2000), 0) + trailer(lines(2000)),
      header_bytes({}) + raw_deflate(lines(2000), 9, Z_FIXED) + trailer(lines(2000)),
      header_bytes({}) + raw_deflate(lines(3000), 6, Z_HUFFMAN_ONLY) + trailer(lines(3000)),
  };
  std::mt19937 random(20261216);  // fixed: the same inputs on every run
  auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int compared = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = shapes[below(shapes.size())];
    for (std::size_t damage = 1 + below(3); damage > 0; --damage) {
      const std::size_t at = below(bytes.size());
      switch (below(4)) {
        case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8))); break;
        case 1: bytes[below(std::min<std::size_t>(bytes.size(), 40))] = static_cast<char>(below(256)); break;
        case 2: bytes.resize(at + 1); break;
        default: bytes.insert(at, 1, static_cast<char>(below(256))); break;
      }
    }
    const std::size_t piece = below(3) == 0 ? 1 + below(16) : SIZE_MAX;
    const std::size_t buffer = below(3) == 0 ? 1 + below(64) : 65536;
    const verdict zlib = decode(decoder::zlib, bytes, piece, buffer);
    const verdict isal = decode(decoder::isal, bytes, piece, buffer);
    const bool known_difference = !zlib.accepted && isal.accepted &&
                                  (zlib.failure == "gzip: invalid distances set" ||
                                   zlib.failure == "gzip: invalid literal/lengths set" ||
                                   zlib.failure == "gzip: invalid code lengths set");
    if (known_difference) continue;
    ++compared;
    EXPECT_TRUE(zlib.same_as(isal)) << "round " << round << ": zlib " << zlib.accepted << " \"" << zlib.failure
                                    << "\", isal " << isal.accepted << " \"" << isal.failure << "\"";
  }
  EXPECT_GT(compared, 1400);
}

}  // namespace
}  // namespace tiwo::test
