#include "uri/reference.hpp"

#include <algorithm>
#include <vector>

#include "uri/split.hpp"

namespace tiwo::uri {

namespace {

std::optional<std::string> owned(std::optional<std::string_view> part) {
  return part ? std::optional<std::string>(*part) : std::nullopt;
}

// Section 5.2.3: the reference's path after the base's directory.
std::string merge_paths(const reference& base, std::string_view ref_path) {
  if (base.authority && base.path.empty()) return "/" + std::string(ref_path);
  const auto slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(ref_path);
  return base.path.substr(0, slash + 1) + std::string(ref_path);
}

}  // namespace

reference reference::split(std::string_view text) {
  const uri_parts parts = split_uri(text);
  return reference{owned(parts.scheme), owned(parts.authority), std::string(parts.path), owned(parts.query),
                   owned(parts.fragment)};
}

std::string reference::recomposed() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// The output is kept as a stack of pieces, each a segment with the "/" before
// it (the first may have none): a ".." takes the top piece off, so nothing
// above the root can be taken.
std::string remove_dot_segments(std::string_view path) {
  // Leading "./" and "../" go, and so does a path that is only "." or "..".
  for (;;) {
    if (path.starts_with("./")) path.remove_prefix(2);
    else if (path.starts_with("../")) path.remove_prefix(3);
    else break;
  }
  if (path == "." || path == "..") return {};

  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  if (!path.empty() && path.front() != '/') {
    at = std::min(path.find('/'), path.size());
    pieces.push_back(path.substr(0, at));
  }
  while (at < path.size()) {
    const std::size_t next = std::min(path.find('/', at + 1), path.size());
    const std::string_view piece = path.substr(at, next - at);  // "/segment"
    const bool last = next == path.size();
    if (piece == "/." || piece == "/..") {
      if (piece == "/.." && !pieces.empty()) pieces.pop_back();
      // A dot segment at the end leaves the directory it names: "/a/." is "/a/".
      if (last) pieces.push_back("/");
    } else {
      pieces.push_back(piece);
    }
    at = next;
  }
  std::string out;
  out.reserve(path.size());
  for (const auto piece : pieces) out += piece;
  return out;
}

reference resolve(const reference& base, const reference& ref) {
  reference target;
  if (ref.scheme) {
    target = ref;
    target.path = remove_dot_segments(ref.path);
  } else {
    target.scheme = base.scheme;
    if (ref.authority) {
      target.authority = ref.authority;
      target.path = remove_dot_segments(ref.path);
      target.query = ref.query;
    } else {
      target.authority = base.authority;
      if (ref.path.empty()) {
        target.path = base.path;
        target.query = ref.query ? ref.query : base.query;
      } else {
        const std::string merged = ref.path.front() == '/' ? ref.path : merge_paths(base, ref.path);
        target.path = remove_dot_segments(merged);
        target.query = ref.query;
      }
    }
  }
  target.fragment = ref.fragment;
  return target;
}

}  // namespace tiwo::uri
