#include "uri/syntax.hpp"

#include <algorithm>
#include <vector>

namespace tiwo::uri {

namespace {

std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

bool needs_escape(unsigned char c) {
  if (c >= 0x80) return true;
  switch (c) {
    case ' ': case '"': case '<': case '>': case '\\': case '^': case '`':
    case '{': case '|': case '}': case '[': case ']':
      return true;
    default:
      return false;
  }
}

std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(text::hex_value(text[i + 1]) * 16 + text::hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

split_text split(std::string_view text) {
  split_text parts;
  if (const std::size_t n = scheme_length(text); n > 0) {
    parts.scheme = text.substr(0, n);
    text.remove_prefix(n + 1);
  }
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    const auto slash = text.find('/', 2);
    parts.authority = text.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = text;
  return parts;
}

authority_parts split_authority(std::string_view authority) {
  authority_parts parts;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  if (authority.starts_with("[")) {
    host_end = authority.find(']');
    parts.closed = host_end != std::string_view::npos;
    host_end = parts.closed ? host_end + 1 : authority.size();
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  parts.host = authority.substr(0, host_end);
  parts.after_host = authority.substr(host_end);
  return parts;
}

bool port_well_formed(std::string_view after_host) {
  return after_host.empty() ||
         (after_host.front() == ':' && std::all_of(after_host.begin() + 1, after_host.end(), is_digit));
}

// The output is a stack of pieces, each a segment with the "/" before it
// (the first may have none).
std::string remove_dot_segments(std::string_view path) {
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

}  // namespace tiwo::uri
