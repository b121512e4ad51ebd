/*
 * Turns the raw host and port text of an authority into a destination, and its user information
 * into credentials. A bracketed host must parse as IPv6; any other goes through IDNA conversion
 * first, and the result is tried as an address, refused if it merely resembles one, then checked
 * as a name. Failures come back as error values that quote the text as written.
 */
#include "uri/authority.hpp"

#include <algorithm>
#include <string>

#include "platform/idna.hpp"
#include "text.hpp"

namespace tiwo::uri {

using text::quoted;

namespace {

bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

// Whether the last label of a name is a number, as an address's last part
// is: the system resolvers read such a name ("127.1", "0x7f.1") as an
// address in forms of their own, so it is no name either.
bool ends_in_number(std::string_view host) {
  // One closing dot is ignored, so "1.2.3.4." still counts by its "4".
  if (host.ends_with(".")) host.remove_suffix(1);
  const auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (!last.starts_with("0x")) return false;
  last.remove_prefix(2);
  // With nothing after "0x" this still answers true, since all_of holds for an empty range.
  return std::all_of(last.begin(), last.end(), is_hex);
}

}  // namespace

result<destination> destination_of(scheme s, std::string_view host_as_written, std::string_view port_as_written) {
  std::string host;
  std::optional<boost::asio::ip::address> ip;
  if (host_as_written.starts_with("[")) {
    const std::string_view inside = host_as_written.substr(1, host_as_written.size() - 2);
    ip = read_ip(inside);
    if (!ip || !ip->is_v6()) return error("unsupported host " + quoted(host_as_written));
    host = text::ascii_lower(inside);
  } else {
    const std::string_view name = host_as_written;
    auto ascii = platform::host_to_ascii(name);
    if (!ascii) return error("invalid host name " + quoted(name));
    ip = read_ip(*ascii);
    if (!ip && ends_in_number(*ascii)) return error("invalid IPv4 address " + quoted(name));
    if (!ip && !is_host_name(*ascii)) return error("invalid host name " + quoted(name));
    host = std::move(*ascii);
  }
  std::uint16_t port = default_port(s);
  // Both "" and ":" keep the scheme's default; ":8080" is parsed as "8080".
  if (port_as_written.size() > 1) {
    const auto written = text::parse_port(port_as_written.substr(1));
    if (!written) return error("invalid port " + quoted(port_as_written) + " after host");
    port = *written;
  }
  return make_destination(s, std::move(host), ip, port);
}

std::optional<credentials> credentials_of(std::optional<std::string_view> userinfo) {
  if (!userinfo) return std::nullopt;
  credentials c;
  // Split at the first colon before decoding, so an escaped "%3A" stays in the user name and
  // "a:b:c" gives the password "b:c".
  const auto colon = userinfo->find(':');
  c.user = decoded(userinfo->substr(0, colon));
  if (colon != std::string_view::npos) c.password = decoded(userinfo->substr(colon + 1));
  c.basic = "Basic " + text::base64(c.user + ":" + c.password.value_or(""));
  return c;
}

}  // namespace tiwo::uri
