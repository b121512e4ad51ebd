#pragma once
// Host names in their IDNA ASCII form, as the resolver, the Host field and the
// proxy exclusion list need them.

#include <optional>
#include <string>
#include <string_view>

namespace tiwo::platform {

// The lower-case ASCII form of a host name given in UTF-8 (percent-decoded).
// An ASCII name comes back lower-cased and otherwise unchanged; a name that
// cannot be converted gives nullopt. Both platforms follow the transitional
// mapping, so "faß.de" becomes "fass.de" everywhere.
std::optional<std::string> host_to_ascii(std::string_view host);

}  // namespace tiwo::platform
