// The one reader of outside text: numbers by the grammar's rule, case, blanks,
// and the escapes that keep a text on one line.

#include "text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using tiwo::text::max_count;

struct number_case {
  const char* name;
  std::string_view text;
  std::optional<std::uint64_t> decimal;
};

TEST(text, decimal_numbers) {
  const number_case cases[] = {
      {"zero", "0", 0},
      {"ten_with_leading_zeros", "0000000000000000010", 10},
      {"largest_signed_64", "9223372036854775807", max_count},
      {"one_past_signed_64", "9223372036854775808", std::nullopt},
      {"past_unsigned_64", "18446744073709551616", std::nullopt},
      {"empty", "", std::nullopt},
      {"sign", "+1", std::nullopt},
      {"minus", "-1", std::nullopt},
      {"blank_inside", "1 0", std::nullopt},
      {"trailing_blank", "10 ", std::nullopt},
      {"hex_digit", "1a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tiwo::text::parse_decimal(c.text), c.decimal) << c.name;
}

TEST(text, hex_numbers_and_ports) {
  EXPECT_EQ(tiwo::text::parse_hex("00000000000000000000ff"), 255u);
  EXPECT_EQ(tiwo::text::parse_hex("7fffffffffffffff"), max_count);
  EXPECT_EQ(tiwo::text::parse_hex("8000000000000000"), std::nullopt);
  EXPECT_EQ(tiwo::text::parse_hex("0x10"), std::nullopt);
  EXPECT_EQ(tiwo::text::parse_port("65535"), 65535);
  EXPECT_EQ(tiwo::text::parse_port("00080"), 80);
  EXPECT_EQ(tiwo::text::parse_port("65536"), std::nullopt);
  EXPECT_EQ(tiwo::text::parse_port("0"), std::nullopt);
}

TEST(text, case_and_blanks) {
  EXPECT_TRUE(tiwo::text::iequals("Content-LENGTH", "content-length"));
  EXPECT_FALSE(tiwo::text::iequals("\xC4", "\xE4"));  // only ASCII folds
  EXPECT_EQ(tiwo::text::ascii_lower("MiXeD.Example"), "mixed.example");
  EXPECT_EQ(tiwo::text::trim(" \t a b \r\n"), "a b");
}

TEST(text, escapes_keep_one_line) {
  EXPECT_EQ(tiwo::text::quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(tiwo::text::printable(std::string_view("a\r\nb\0c\x7f", 7)), "a\\x0D\\x0Ab\\x00c\\x7F");
  EXPECT_EQ(tiwo::text::printable("caf\xC3\xA9"), "caf\xC3\xA9");
  // C1 controls and the line separators, though valid UTF-8, and bytes that are not UTF-8.
  EXPECT_EQ(tiwo::text::printable("a\xC2\x85" "b\xC2\x9B" "c\xE2\x80\xA8" "d\xE2\x80\xA9" "e\xC2\xA0"),
            "a\\xC2\\x85b\\xC2\\x9Bc\\xE2\\x80\\xA8d\\xE2\\x80\\xA9e\xC2\xA0");
  // A stray byte, an overlong form, a surrogate, past U+10FFFF, cut short.
  EXPECT_EQ(tiwo::text::printable("\xFF\x80\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE4\xBE"),
            "\\xFF\\x80\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\xE4\\xBE");
  EXPECT_EQ(tiwo::text::printable("\xF0\x9F\x98\x80 \xE4\xBE\x8B"), "\xF0\x9F\x98\x80 \xE4\xBE\x8B");
}

TEST(text, base64_test_vectors) {
  // RFC 4648, section 10, with padding.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(tiwo::text::base64(in), out) << in;
  // Bytes above 0x7F are not sign-extended.
  EXPECT_EQ(tiwo::text::base64("\xFF\xFE\xFD"), "//79");
}

}  // namespace
