#pragma once
// The value of an Authorization or Proxy-Authorization field for user information.

#include <string>
#include <string_view>

namespace tiwo::http {

// "Basic " and the Base64 of user, a colon and password.
std::string basic_auth(std::string_view user, std::string_view password);

}  // namespace tiwo::http
