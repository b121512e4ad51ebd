/*
 * Works out from a parsed URL where a hop connects, which login it carries and how its Host field
 * reads. endpoint_of comes first, since absolute_form needs the endpoint it returns; origin_form
 * and referer_of need the URL alone.
 */
#include "http/url.hpp"

#include <algorithm>

#include "text.hpp"
#include "uri/reader.hpp"
#include "uri/split.hpp"

namespace tiwo::http {

result<endpoint> endpoint_of(const uri::reference& url) {
  const std::string scheme = url.scheme.value_or("");
  const auto kind = uri::scheme_named(scheme);
  // socks5 is a scheme the lookup knows, but no request URL may use it, so it fails like an
  // unknown or missing one.
  if (!kind || *kind == uri::scheme::socks5) return error("unsupported protocol scheme " + text::quoted(scheme));
  const auto authority = url.authority ? uri::split_authority(*url.authority) : uri::authority_parts{};
  if (!url.authority || authority.host.empty()) return error("no host in request URL");

  auto where = uri::destination_of(*kind, authority);
  if (!where) return std::move(where).err();
  endpoint ep;
  ep.where = std::move(where.value());
  ep.login = uri::credentials_of(authority.userinfo);

  // An ASCII name goes into the Host field as written (its escapes decoded);
  // an international one as its ASCII form, an IP literal in its brackets.
  std::string host = ep.where.host;
  // The destination's own spelling stays in two cases: a name that decodes to non-ASCII bytes, and
  // a host that is no IP literal yet has ep.where.ip set.
  if (uri::kind_of_host(authority.host) == uri::host_kind::ip_literal) {
    host = std::string(authority.host);
  } else if (!ep.where.ip) {
    std::string name = uri::decoded(authority.host);
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      host = std::move(name);
  }
  // A written port is kept without comparing it to the scheme's default; "example.com:" loses its
  // empty one.
  ep.host_field = authority.port && !authority.port->empty() ? host + ":" + std::string(*authority.port) : host;
  return ep;
}

std::string origin_form(const uri::reference& url) {
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) {
    target += '?';
    target += *url.query;
  }
  return target;
}

std::string absolute_form(const uri::reference& url, const endpoint& ep) {
  std::string target(uri::name_of(ep.where.scheme));
  target += "://";
  target += ep.host_field;
  target += origin_form(url);
  return target;
}

std::string referer_of(const uri::reference& url) {
  uri::reference copy = url;
  if (copy.authority) {
    // The last '@' ends the user information: "u@x@host:81" becomes "host:81".
    const auto at = copy.authority->rfind('@');
    if (at != std::string::npos) copy.authority->erase(0, at + 1);
  }
  copy.fragment.reset();
  return copy.recomposed();
}

}  // namespace tiwo::http
