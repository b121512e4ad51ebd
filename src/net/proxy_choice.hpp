#pragma once
// Which proxy, if any, one hop goes through.

#include <optional>

#include "error.hpp"
#include "net/proxy_settings.hpp"
#include "uri/destination.hpp"

namespace tiwo::net {

// The proxy for a hop to destination, or nullopt to connect directly. Fails for
// an http URL whose HTTP proxy would be used in a CGI environment, and with
// the cause of a proxy setting that cannot be used.
result<std::optional<proxy>> choose_proxy(const proxy_settings& settings, const uri::destination& destination);

}  // namespace tiwo::net
