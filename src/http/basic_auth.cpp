/*
 * Encodes a login as a header value.
 */
#include "http/basic_auth.hpp"

#include "text.hpp"

namespace tiwo::http {

std::string basic_auth(std::string_view user, std::string_view password) {
  std::string pair;
  // The 1 counts the colon: "ab" and "xyz" reserve 6.
  pair.reserve(user.size() + 1 + password.size());
  pair.append(user).append(1, ':').append(password);
  return "Basic " + text::base64(pair);
}

}  // namespace tiwo::http
