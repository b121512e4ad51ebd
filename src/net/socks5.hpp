#pragma once
// The client side of a SOCKS version 5 handshake (RFC 1928, RFC 1929).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "net/stream.hpp"

namespace tiwo::net {

// Asks the SOCKS5 proxy at the other end of s to connect to host:port. host
// is an ASCII name, sent for the proxy to resolve, or an IP address (IPv6 with
// or without brackets), sent as an address. With a user, only user/password
// authentication is offered; without, only "no authentication". On success s
// carries the tunnel and not one byte past the proxy's reply has been read.
// Error texts never hold the password.
asio::awaitable<outcome> socks5_handshake(stream& s, std::string_view host, std::uint16_t port,
                                          const std::optional<std::string>& user,
                                          const std::optional<std::string>& password);

}  // namespace tiwo::net
