#pragma once
// URI references by their five components and the resolution of one against
// a base URI (RFC 3986 section 5.2). Every component stays as written: a
// percent-escape is never decoded, re-encoded or changed in case, so that
// "%2F" in a path still names one segment when the request goes out.

#include <optional>
#include <string>
#include <string_view>

namespace tiwo::uri {

struct reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The components of text as RFC 3986 splits them; text is not checked.
  static reference split(std::string_view text);
  // The components put back together (section 5.3).
  std::string recomposed() const;
};

// The target of ref against base (section 5.2.2, the strict form: a
// reference with a scheme keeps its own scheme, always).
reference resolve(const reference& base, const reference& ref);

// path with its "." and ".." segments removed (section 5.2.4): "/a/../../b"
// is "/b"; a ".." never climbs above the root, and "%2E" is not a dot.
std::string remove_dot_segments(std::string_view path);

}  // namespace tiwo::uri
