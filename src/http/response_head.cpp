/*
 * Parses a response head by cutting lines off the front of a view: first the status line,
 * strictly, then the fields in the order they arrive. Names keep their spelling and duplicates
 * stay separate entries, so lookups compare without regard to case. The first malformed line ends
 * the parse with an error that quotes the offending text.
 */
#include "http/response_head.hpp"

#include "http/url.hpp"

namespace tiwo::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits off the next line; a line ends in LF, with or without a CR before it.
std::string_view next_line(std::string_view& rest) {
  // Without an LF, find gives npos, so substr takes all that is left and rest becomes empty, which
  // ends the caller's loop.
  const auto lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). Bytes from 0x80
  // up stay out of range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // The letter check matters because other pairs differ in that bit too: '@' (0x40) and '`'
    // (0x60) must not compare equal.
    if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
  }
  return true;
}

// The view points into fields, so it holds only while this head lives and its fields stay
// unchanged.
std::optional<std::string_view> response_head::field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (equals_ignoring_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> response_head::fields_named(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields)
    if (equals_ignoring_case(n, name)) out.emplace_back(v);
  return out;
}

result<response_head> parse_response_head(std::string_view head) {
  response_head out;
  std::string_view rest = head;
  const std::string_view status_line = next_line(rest);

  // "HTTP/1.x", a space, three digits, then a space and the reason, if any.
  const auto space = status_line.find(' ');
  // For "HTTP/1.1 200 OK" the version is the 8 characters before the first space, giving
  // minor_version 1.
  const std::string_view version = status_line.substr(0, space);
  if (space == std::string_view::npos || version.size() != 8 || version.substr(0, 7) != "HTTP/1." ||
      version[7] < '0' || version[7] > '9')
    return error("malformed HTTP response " + quoted(status_line));
  out.minor_version = version[7] - '0';
  std::string_view after = status_line.substr(space + 1);
  const auto code_end = after.find(' ');
  const std::string_view code = after.substr(0, code_end);
  // Exactly three digits, the first not 0: "200" passes, "099" and "2000" fail. A second space
  // after the version leaves code empty and fails here too.
  if (code.size() != 3 || code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' || code[2] < '0' ||
      code[2] > '9')
    return error("malformed HTTP status code " + quoted(code));
  out.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (code_end != std::string_view::npos) out.reason = std::string(trim(after.substr(code_end + 1)));

  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation belongs to the field before it.
      if (out.fields.empty()) return error("malformed MIME header initial line: " + quoted(line));
      // The fold becomes one space: "a: b" followed by "   c" gives the value "b c".
      out.fields.back().second += ' ';
      out.fields.back().second += trim(line);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return error("malformed MIME header line: " + quoted(line));
    // The name is not trimmed, so "Host : x" is refused for the space before its colon. Only the
    // first colon splits, and later ones stay in the value.
    const std::string_view name = line.substr(0, colon);
    for (unsigned char c : name)
      if (!is_token_char(c)) return error("malformed MIME header line: " + quoted(line));
    out.fields.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
  }
  return out;
}

}  // namespace tiwo::http
