#pragma once
// One download attempt: GET the URL, stage the body beside the output, check
// its size, and move it onto the output path.

#include <string>

#include "error.hpp"
#include "net/proxy_settings.hpp"
#include "net/resolver.hpp"
#include "profile.hpp"

namespace tiwo {

// Downloads url into out. Returns nothing on success, the error otherwise;
// an existing output file is only replaced once the whole body is staged.
outcome fetch(const std::string& url, const std::string& out, const profile& p);

// The same with the proxy settings and resolver given, for tests.
outcome fetch(const std::string& url, const std::string& out, const profile& p,
              const net::proxy_settings& proxies, net::resolver& names);

}  // namespace tiwo
