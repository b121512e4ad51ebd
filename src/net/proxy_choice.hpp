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
// would be used in a CGI environment, and with the cause of a proxy setting
// that reads as a URL but cannot be used.
result<std::optional<proxy>> choose_proxy(const proxy_settings& settings, std::string_view scheme,
                                          std::string_view host, std::uint16_t effective_port);

}  // namespace tiwo::net
