#pragma once
// A CONNECT tunnel through an HTTP or HTTPS proxy: HTTP spoken to the proxy
// before the target's own bytes flow.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>

#include "error.hpp"
#include "http/buffered_reader.hpp"
#include "uri/destination.hpp"

namespace tiwo::http {

// Sends "CONNECT host:port HTTP/1.1" for destination (the port always
// written, an IPv6 address in brackets) with a Host field of the same value
// and, with the proxy's credentials, a Proxy-Authorization field; no other
// field. Succeeds on status 200 exactly, having read the answer
// up to its empty line and not one byte further, so the stream can be released
// to the layer above. On any other status the error text is the status text,
// or "unknown status code" when there is none. The time limit is the
// caller's: it aborts the stream when its deadline passes.
asio::awaitable<outcome> connect_tunnel(buffered_reader& proxy, const uri::destination& destination,
                                        const std::optional<uri::credentials>& login, std::size_t max_head);

}  // namespace tiwo::http
