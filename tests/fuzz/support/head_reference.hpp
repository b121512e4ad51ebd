#pragma once
// A plain reading of an HTTP/1 response head, written apart from the
// program's reader: where the head ends, whether it is well formed, and its
// fields as a list. Values are compared with runs of blanks and line breaks
// made one space, so that a folded line needs no exact spacing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiwo::fuzz {

// The offset just past the first empty line ("\n\n" or "\n\r\n"), or npos.
inline std::size_t reference_head_end(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes.substr(i + 1, 1) == "\n") return i + 2;
    if (bytes.substr(i + 1, 2) == "\r\n") return i + 3;
  }
  return std::string_view::npos;
}

inline bool is_space_or_break(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs of blanks and line breaks as one space, none at either end.
inline std::string squeeze(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (is_space_or_break(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct reference_field {
  std::string name;
  std::string value;  // squeezed
};

struct reference_head {
  int status = 0;
  int minor_version = 0;
  std::string reason;  // squeezed
  std::vector<reference_field> fields;
};

inline bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Lines end in LF, with one CR before it dropped.
inline std::vector<std::string_view> lines_of(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// "HTTP/1.x" SP three digits (not starting with 0) [SP reason], then fields
// "token:value", a line starting with a blank continuing the field before
// it; empty lines are passed over. No field line holds a NUL.
inline std::optional<reference_head> reference_parse(std::string_view bytes) {
  const auto lines = lines_of(bytes);
  const std::string_view status = lines.empty() ? std::string_view() : lines.front();
  auto digit = [&](std::size_t i) { return i < status.size() && status[i] >= '0' && status[i] <= '9'; };
  if (status.substr(0, 7) != "HTTP/1." || !digit(7) || status.substr(8, 1) != " " || !digit(9) || !digit(10) ||
      !digit(11) || status[9] == '0')
    return std::nullopt;
  if (status.size() > 12 && status[12] != ' ') return std::nullopt;
  reference_head head;
  head.minor_version = status[7] - '0';
  head.status = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
  if (status.size() > 12) head.reason = squeeze(status.substr(13));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    if (line.front() == ' ' || line.front() == '\t') {
      if (head.fields.empty()) return std::nullopt;
      head.fields.back().value = squeeze(head.fields.back().value + " " + std::string(line));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    head.fields.push_back({std::string(line.substr(0, colon)), squeeze(line.substr(colon + 1))});
  }
  return head;
}

}  // namespace tiwo::fuzz
