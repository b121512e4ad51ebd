#pragma once
// A CONNECT tunnel through an HTTP or HTTPS proxy: HTTP spoken to the proxy
// before the target's own bytes flow.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "http/connection.hpp"

namespace tiwo::http {

// Sends "CONNECT host:port HTTP/1.1" with a Host field of the same value and,
// when given, a Proxy-Authorization field with proxy_authorization as its full
// value; no other field. host_port has the port always written and an IPv6
// address in brackets. Succeeds on status 200 exactly, having read the answer
// up to its empty line and not one byte further, so the stream can be released
// to the layer above. On any other status the error text is the status text,
// or "unknown status code" when there is none. The time limit is the
// caller's: it aborts the stream when its deadline passes.
asio::awaitable<outcome> connect_tunnel(connection& proxy, std::string_view host_port,
                                        const std::optional<std::string>& proxy_authorization,
                                        std::size_t max_head);

}  // namespace tiwo::http
