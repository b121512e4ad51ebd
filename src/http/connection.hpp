#pragma once
// A connection kept for the hops of one attempt: the stream, the keeper of
// its time, the route it reaches its server by, the reader of what arrives,
// and whether it may serve another request.

#include <memory>
#include <optional>
#include <string>

#include "http/buffered_reader.hpp"
#include "net/proxy_settings.hpp"
#include "net/stream.hpp"
#include "net/timekeeper.hpp"
#include "uri/destination.hpp"

namespace tiwo::http {

// How a hop reaches its server: directly or through a proxy. Two connections
// with equal routes are interchangeable, so a kept connection serves a later
// hop whose route equals its own.
struct route {
  uri::destination destination;
  std::optional<net::proxy> proxy;

  // An http URL through an HTTP or HTTPS proxy: the request goes to the
  // proxy with the absolute URL as its target, and no tunnel is made.
  bool absolute_target() const { return proxy && !destination.tls() && !proxy->speaks_socks(); }
  bool operator==(const route&) const = default;
};

class connection {
 public:
  // A stream under keeper's limits (the socket at its bottom is the
  // keeper's to close); a read that a limit ended fails with limit_failure.
  connection(std::unique_ptr<net::stream> stream, http::route route, std::unique_ptr<net::timekeeper> keeper,
             std::string limit_failure)
      : keeper_(std::move(keeper)),
        stream_(std::move(stream)),
        reader_(*stream_, *keeper_, std::move(limit_failure)),
        route_(std::move(route)) {}
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  net::stream& stream() { return *stream_; }
  buffered_reader& reader() { return reader_; }
  net::timekeeper& keeper() { return *keeper_; }
  // Which server, over which proxy, this connection reaches.
  const http::route& route() const { return route_; }
  // Whether nothing from the peer waits beyond what was read.
  bool clean() const { return reader_.clean(); }

  // Cleared when the server asked to close, or a body left it in an unknown state.
  bool reusable = true;

 private:
  std::unique_ptr<net::timekeeper> keeper_;  // made before the dial, never null
  std::unique_ptr<net::stream> stream_;
  buffered_reader reader_;
  http::route route_;
};

}  // namespace tiwo::http
