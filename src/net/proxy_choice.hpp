#pragma once
// Which proxy, if any, one hop goes through.

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "net/proxy_settings.hpp"

namespace tiwo::net {

// The proxy for a hop to scheme://host:effective_port, or nullopt to connect
// directly. host as the URL writes it. Fails for an http URL whose HTTP proxy
// would be used in a CGI environment, and for a proxy URL whose scheme is not
// one of http, https, socks5, socks5h.
result<std::optional<proxy_url>> choose_proxy(const proxy_settings& settings, std::string_view scheme,
                                              std::string_view host, std::uint16_t effective_port);

}  // namespace tiwo::net
