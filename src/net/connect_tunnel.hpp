#pragma once
// A CONNECT tunnel through an HTTP or HTTPS proxy.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "net/stream.hpp"

namespace tiwo::net {

// Largest response head taken from a proxy in answer to CONNECT.
inline constexpr std::size_t max_connect_head = 64 * 1024;

// Sends "CONNECT host:port HTTP/1.1" with a Host field of the same value and,
// when given, a Proxy-Authorization field with proxy_authorization as its full
// value; no other field. host_port has the port always written and an IPv6
// address in brackets. Succeeds on status 200 exactly, having read the head
// up to its empty line and not one byte further. On any other status the
// error text is the status text, or "unknown status code" when there is none.
// The time limit is the caller's: it aborts s when its deadline passes.
asio::awaitable<outcome> connect_tunnel(stream& s, std::string_view host_port,
                                        const std::optional<std::string>& proxy_authorization);

}  // namespace tiwo::net
