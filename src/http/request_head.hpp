#pragma once
// The bytes of a request head, in the one order the program sends them.

#include <optional>
#include <string>
#include <string_view>


namespace tiwo::http {

struct request_head_fields {
  std::string target;                              // origin or absolute form
  std::string host;                                // the Host field's value
  std::string_view user_agent;
  std::optional<std::string> authorization;        // "Basic ..."
  std::optional<std::string> referer;
  std::optional<std::string> proxy_authorization;  // "Basic ..."
};

std::string request_head(const request_head_fields& fields);

}  // namespace tiwo::http
