#pragma once
// The client side of a SOCKS version 5 handshake (RFC 1928, RFC 1929).

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "error.hpp"
#include "net/stream.hpp"
#include "uri/destination.hpp"

namespace tiwo::net {

// Asks the SOCKS5 proxy at the other end of s to connect to destination: its
// address when it has one, else its ASCII name, for the proxy to resolve.
// With credentials, only user/password authentication is offered; without,
// only "no authentication". On success s carries the tunnel and not one byte
// past the proxy's reply has been read. Error texts never hold the password.
asio::awaitable<outcome> socks5_handshake(stream& s, const uri::destination& destination,
                                          const std::optional<uri::credentials>& login);

}  // namespace tiwo::net
