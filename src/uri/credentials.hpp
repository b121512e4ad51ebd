#pragma once
// The user information of a URL or a proxy setting, decoded once, with the
// Basic value that Authorization and Proxy-Authorization carry for it.

#include <optional>
#include <string>
#include <string_view>

namespace tiwo::uri {

struct credentials {
  std::string user;                     // percent-decoded
  std::optional<std::string> password;  // percent-decoded; none without a ":"
  std::string basic;                    // "Basic " and the Base64 of user, ":" and password

  bool operator==(const credentials&) const = default;
};

// The credentials of user information as written (its escapes checked by
// the reader), or nothing when there is none.
std::optional<credentials> credentials_of(std::optional<std::string_view> userinfo);

}  // namespace tiwo::uri
