/*
 * Splits user information at the first colon before decoding either half, so an escaped colon
 * never separates them; the Basic text has a colon even without a password.
 */
#include "uri/credentials.hpp"

#include "text.hpp"
#include "uri/reader.hpp"

namespace tiwo::uri {

std::optional<credentials> credentials_of(std::optional<std::string_view> userinfo) {
  if (!userinfo) return std::nullopt;
  credentials c;
  const auto colon = userinfo->find(':');
  c.user = decoded(userinfo->substr(0, colon));
  if (colon != std::string_view::npos) c.password = decoded(userinfo->substr(colon + 1));
  c.basic = "Basic " + text::base64(c.user + ":" + c.password.value_or(""));
  return c;
}

}  // namespace tiwo::uri
