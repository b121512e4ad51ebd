#pragma once
// How a hop reaches its server: directly or through a proxy. Two connections
// with equal routes are interchangeable, so a kept connection serves a later
// hop whose route equals its own.

#include <optional>

#include "net/proxy_settings.hpp"
#include "uri/destination.hpp"

namespace tiwo::http {

struct route {
  uri::destination destination;
  std::optional<net::proxy> proxy;

  // An http URL through an HTTP or HTTPS proxy: the request goes to the
  // proxy with the absolute URL as its target, and no tunnel is made.
  bool absolute_target() const { return proxy && !destination.tls() && !proxy->speaks_socks(); }
  bool operator==(const route&) const = default;
};

}  // namespace tiwo::http
