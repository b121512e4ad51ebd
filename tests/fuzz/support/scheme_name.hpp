#pragma once
// A destination's scheme as the readings in support/ name it.

#include <string_view>

#include "uri/destination.hpp"

namespace tiwo::fuzz {

inline std::string_view scheme_name(uri::scheme s) {
  switch (s) {
    case uri::scheme::http: return "http";
    case uri::scheme::https: return "https";
    case uri::scheme::socks5: return "socks5";
  }
  return "";
}

}  // namespace tiwo::fuzz
