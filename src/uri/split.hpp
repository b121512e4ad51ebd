#pragma once
// Splitting URI references into their parts as RFC 3986 delimits them, as
// written and without checking more than the split needs: the first step of
// the URL reader.

#include <optional>
#include <string_view>

namespace tiwo::uri {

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

}  // namespace tiwo::uri
