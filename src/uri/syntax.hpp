#pragma once
// RFC 3986's grammar as the URL reader uses it: the characters, the split of
// a reference into its five components and of an authority into user
// information, host and port, escapes, the reading rules (what refuses a
// text, and the text with what needs it escaped: generous in the path, query
// and fragment, strict in the authority; reasons never quote what may be a
// password), and the removal of dot segments. Pieces are views into the
// text they were split from.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "text.hpp"

namespace tiwo::uri {

using text::is_digit;
using text::is_hex;
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that never stand raw in a URL but that users and servers put in
// links all the same: escaped wherever they stand outside the authority.
bool needs_escape(unsigned char c);

// "%XX" escapes decoded; anything else, a "%" that starts no escape
// included, as it is.
std::string decoded(std::string_view text);

// The five components of a reference as RFC 3986 splits them (section 3,
// appendix B). A scheme is one only by the grammar
// (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )) and with a ":" after it.
struct split_text {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;  // after "//", up to the first "/", "?" or "#"
  std::string_view path;
  std::optional<std::string_view> query;     // after the first "?"
  std::optional<std::string_view> fragment;  // after the first "#", whatever follows
};
split_text split(std::string_view text);

// An authority as section 3.2 splits it: user information up to the last
// "@", the host (an IP literal with its brackets), and what follows the host,
// which is nothing or ":" and the port in an authority that reads.
struct authority_parts {
  std::optional<std::string_view> userinfo;
  std::string_view host;
  std::string_view after_host;
  bool closed = true;  // false for "[" without "]"
};
authority_parts split_authority(std::string_view authority);

// Nothing, or ":" and digits.
bool port_well_formed(std::string_view after_host);

// Where part, a view into whole, starts in it.
inline std::size_t offset_in(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// Section 5.2.4: "/a/../../b" is "/b"; a ".." never climbs above the root,
// and "%2E" is not a dot.
std::string remove_dot_segments(std::string_view path);

// An authority that reads, escaped, whole and in its pieces.
struct authority_text {
  std::string whole;  // user information, "@", host and port
  std::optional<std::string> userinfo;
  std::string host;        // an IP literal in its brackets
  std::string after_host;  // nothing, or ":" and the port
};

// A reference that reads: its components escaped, the scheme in lower case.
struct components {
  std::optional<std::string> scheme;
  std::optional<authority_text> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Reads a reference by the reading rules, the text split once and its
// authority once; fails with the reason.
result<components> read_reference(std::string_view text);

}  // namespace tiwo::uri
