/*
 * Turns a URL and prepared field values into the text of a GET request. The URL helpers build on
 * each other: absolute_form joins the scheme, host_field and origin_form, and request_head then
 * writes whatever target and host it is given, leaving out optional fields that are not set.
 */
#include "http/request_head.hpp"

#include <algorithm>

namespace tiwo::http {

std::string request_head(const request_head_fields& f) {
  std::string head;
  // The 256 is room for the fixed text and shorter fields; a longer head still grows the string.
  head.reserve(256 + f.target.size() + (f.referer ? f.referer->size() : 0));
  auto field = [&head](std::string_view name, std::string_view value) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  };
  head += "GET ";
  head += f.target;
  head += " HTTP/1.1\r\n";
  field("Host", f.host);
  field("User-Agent", f.user_agent);
  if (f.authorization) field("Authorization", *f.authorization);
  if (f.referer) field("Referer", *f.referer);
  field("Accept-Encoding", "gzip");
  if (f.proxy_authorization) field("Proxy-Authorization", *f.proxy_authorization);
  head += "\r\n";
  return head;
}

std::string host_field(const uri::url& url) {
  const auto& written = url.host_as_written();
  if (!written) return {};
  // An ASCII name goes into the Host field as written (its escapes decoded);
  // an international one as its ASCII form, an IP literal in its brackets.
  std::string host = *written;
  const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Without a destination there is no ASCII form to take, so the name stays as written.
  if (!ascii && url.destination()) host = url.destination()->host;
  // The port text brings its own colon, as none is added here: ":8080" is appended, a lone ":" is
  // dropped.
  return url.port_as_written().size() > 1 ? host + url.port_as_written() : host;
}

std::string origin_form(const uri::url& url) {
  std::string out = url.path().empty() ? "/" : url.path();
  if (url.query()) out += "?" + *url.query();
  return out;
}

std::string absolute_form(const uri::url& url) {
  if (!url.host_as_written()) return {};
  return std::string(url.scheme()) + "://" + host_field(url) + origin_form(url);
}

std::string referer(const uri::url& url) {
  std::string out;
  if (!url.scheme().empty()) out += std::string(url.scheme()) + ":";
  if (const auto& authority = url.authority()) out += "//" + authority->host + authority->after_host;
  out += url.path();
  if (url.query()) out += "?" + *url.query();
  return out;
}

}  // namespace tiwo::http
