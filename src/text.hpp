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
// "[v6]" without its brackets; anything else as it is.
std::string_view unbracket(std::string_view host);

// The largest value any number from outside may take: byte counts and
// lengths are signed 64-bit.
inline constexpr std::uint64_t max_count = std::numeric_limits<std::int64_t>::max();

// A number that is all of text: one or more decimal (or hex) digits, leading
// zeros allowed, no sign, no blanks, its value at most max. nullopt otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max = max_count);
std::optional<std::uint64_t> parse_hex(std::string_view text, std::uint64_t max = max_count);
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

// The five components of a URI reference as RFC 3986 splits them (section 3,
// appendix B), each as written. A scheme is there only when it is one by the
// grammar (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )) and a ":" follows it.
struct uri_parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;  // after "//", up to the first "/", "?" or "#"
  std::string_view path;
  std::optional<std::string_view> query;     // after the first "?"
  std::optional<std::string_view> fragment;  // after the first "#"
};
uri_parts split_uri(std::string_view text);

// An authority as section 3.2 splits it: user information up to the last
// "@", then the host (an IP literal with its brackets), then ":" and the port.
struct authority_parts {
  std::optional<std::string_view> userinfo;
  std::string_view host;
  std::optional<std::string_view> port;  // may be empty ("host:")
  // After the host nothing, or ":" and digits only; an IP literal closed by "]".
  bool well_formed = false;
};
authority_parts split_authority(std::string_view authority);

// What a host is by the grammar of section 3.2.2: an IP literal in brackets,
// an IPv4 address only when all of it is a dotted-decimal quad (no leading
// zeros, each part at most 255), and a registered name otherwise
// ("1.2.3.4.example" is a name).
enum class host_kind { ip_literal, ipv4, name };
host_kind kind_of_host(std::string_view host);

// The authority of a URL as RFC 3986 delimits it: after "scheme://", or after
// the "//" that starts a reference without a scheme, up to the first "/", "?"
// or "#". nullopt when the text has none.
std::optional<std::string_view> url_authority(std::string_view url);
// Whether every reader splits the URL's authority the same way, so that the
// credentials in it go to the host the URL names: it holds at most one "@"
// (user information writes its own as "%40") and no backslash (which some
// readers take for a "/"). A URL without an authority is clean.
bool authority_is_clean(std::string_view url);

// Base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

}  // namespace tiwo::text
