#include "http/request_head.hpp"

namespace tiwo::http {

std::string request_head(const request_head_fields& f) {
  std::string head;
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

}  // namespace tiwo::http
