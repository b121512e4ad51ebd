#pragma once
// Reading text that comes from outside: ASCII case, blanks, brackets, and the
// numbers of URLs and HTTP heads. Every such reading in the program goes
// through here, so each rule is written once.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tiwo::text {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// Equal without regard to ASCII case; other bytes compare exactly.
bool iequals(std::string_view a, std::string_view b);

// Without spaces, tabs, CRs and LFs at either end.
std::string_view trim(std::string_view s);

// The largest value any number from outside may take: byte counts and
// lengths are signed 64-bit.
inline constexpr std::uint64_t max_count = std::numeric_limits<std::int64_t>::max();

// A number that is all of text: one or more decimal (or hex) digits, leading
// zeros allowed, no sign, no blanks, its value at most max. nullopt otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max = max_count);
std::optional<std::uint64_t> parse_hex(std::string_view text, std::uint64_t max = max_count);
// Escapes are written with upper-case hex digits.
inline constexpr char hex_digits[] = "0123456789ABCDEF";
// The value of a hex digit in either case; -1 for any other character.
int hex_value(char c);
inline bool is_hex(char c) { return hex_value(c) >= 0; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A TCP port: 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// text in double quotes, with quotes, backslashes and control bytes escaped.
std::string quoted(std::string_view text);
// text with every byte written as an escape ("\x0A") that could break the
// line, drive a terminal or change how the line displays: control characters
// (C0, DEL, and C1 as UTF-8), the Unicode line and paragraph separators,
// Unicode's invisible format characters (bidirectional controls among them),
// and bytes that are not UTF-8. Other text, international text included,
// stays as it is.
std::string printable(std::string_view text);

// Base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

}  // namespace tiwo::text
