#include "http/head_reader.hpp"

#include <algorithm>
#include <array>

#include "text.hpp"

namespace tiwo::http {

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits off the next line; a line ends in LF, with or without a CR before it.
std::string_view next_line(std::string_view& rest) {
  const auto lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  // At the end, an empty view that still points into the text: offsets are taken from it.
  rest = lf == std::string_view::npos ? rest.substr(rest.size()) : rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The empty line that ends a head; a bare LF is taken as a line end too.
constexpr std::array<std::string_view, 3> head_ends = {"\r\n\r\n", "\n\n", "\n\r\n"};
constexpr std::size_t longest_end = 4;

// The offset just past the empty line in text, searching from from.
std::size_t head_end(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find('\n', from); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// How many bytes may be read without passing the end of the head: the fewest
// that could still complete one of the endings.
std::size_t exact_read_size(std::string_view head) {
  std::size_t least = longest_end;
  for (std::string_view e : head_ends) {
    std::size_t k = std::min(e.size() - 1, head.size());
    while (k > 0 && !head.ends_with(e.substr(0, k))) --k;
    least = std::min(least, e.size() - k);
  }
  return least;
}

}  // namespace

std::optional<response_head::field_line> response_head::next_field(std::string_view& rest) {
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    return field_line{line.substr(0, colon), text::trim(line.substr(colon + 1))};
  }
  return std::nullopt;
}

std::optional<std::string_view> response_head::field(std::string_view name) const {
  std::string_view rest = std::string_view(text_).substr(fields_begin_);
  while (auto line = next_field(rest))
    if (text::iequals(line->name, name)) return line->value;
  return std::nullopt;
}

bool response_head::has_token(std::string_view name, std::string_view token) const {
  bool found = false;
  for_each_element(name, [&](std::string_view element) { found = found || text::iequals(element, token); });
  return found;
}

result<response_head> response_head::parse(std::string_view bytes) {
  response_head out;
  out.text_.assign(bytes);
  std::string_view rest = out.text_;
  const std::string_view status_line = next_line(rest);

  // "HTTP/1.x", a space, three digits, then a space and the reason, if any.
  const auto space = status_line.find(' ');
  const std::string_view version = status_line.substr(0, space);
  if (space == std::string_view::npos || version.size() != 8 || version.substr(0, 7) != "HTTP/1." ||
      version[7] < '0' || version[7] > '9')
    return error("malformed HTTP response " + text::quoted(status_line));
  out.minor_version = version[7] - '0';
  const std::string_view after = status_line.substr(space + 1);
  const auto code_end = after.find(' ');
  const std::string_view code = after.substr(0, code_end);
  const auto number = code.size() == 3 && code[0] != '0' ? text::parse_decimal(code) : std::nullopt;
  if (!number) return error("malformed HTTP status code " + text::quoted(code));
  out.status = static_cast<int>(*number);
  if (code_end != std::string_view::npos) {
    const std::string_view reason = text::trim(after.substr(code_end + 1));
    out.reason_begin_ = static_cast<std::size_t>(reason.data() - out.text_.data());
    out.reason_size_ = reason.size();
  }
  out.fields_begin_ = static_cast<std::size_t>(rest.data() - out.text_.data());

  // Every field line is checked once here; lookups later only split.
  bool has_field = false;
  while (!rest.empty()) {
    char* const line_start = out.text_.data() + (rest.data() - out.text_.data());
    const std::string_view line = next_line(rest);
    if (line.empty()) continue;
    // No field may hold a NUL; one that does makes the whole head refused
    // rather than read differently by different readers.
    if (line.find('\0') != std::string_view::npos)
      return error("malformed MIME header line (NUL in the value): " + text::quoted(line));
    if (is_blank(line.front())) {
      // An obsolete folded line continues the field before it: its line
      // break becomes blanks, so the value stays one run of bytes.
      if (!has_field) return error("malformed MIME header initial line: " + text::quoted(line));
      char* p = line_start;
      while (p > out.text_.data() && (p[-1] == '\n' || p[-1] == '\r')) *--p = ' ';
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return error("malformed MIME header line: " + text::quoted(line));
    for (unsigned char c : line.substr(0, colon))
      if (!is_token_char(c)) return error("malformed MIME header line: " + text::quoted(line));
    has_field = true;
  }
  return out;
}

asio::awaitable<head_wait> await_head(buffered_reader& in, std::size_t max_bytes, bool exact) {
  std::size_t scanned = 0;
  for (;;) {
    const auto buffered = in.buffered();
    const std::string_view text(buffered.data(), buffered.size());
    const std::size_t end = head_end(text, scanned > 2 ? scanned - 2 : 0);
    if (end != std::string_view::npos) co_return head_wait{end, end > max_bytes, {}};
    if (text.size() >= max_bytes) co_return head_wait{0, true, {}};
    scanned = text.size();
    const std::size_t room = max_bytes - text.size() + longest_end;
    auto [ec, n] = co_await in.fill(exact ? exact_read_size(text) : room);
    if (n == 0) co_return head_wait{0, false, ec ? ec : asio::error::eof};
  }
}

}  // namespace tiwo::http
