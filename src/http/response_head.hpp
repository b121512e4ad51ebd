#pragma once
// The head of a response: status line and fields, parsed from the bytes up
// to the empty line.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace tiwo::http {

struct response_head {
  int status = 0;
  std::string reason;
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> fields;

  // The first field of that name (compared without regard to case).
  std::optional<std::string_view> field(std::string_view name) const;
  // Every field of that name.
  std::vector<std::string_view> fields_named(std::string_view name) const;
};

// Parses head, which holds everything up to and without the empty line.
result<response_head> parse_response_head(std::string_view head);

bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tiwo::http
