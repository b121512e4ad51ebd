#include "platform/idna.hpp"

#include "text.hpp"

#include <idn2.h>

#include <algorithm>
#include <memory>

namespace tiwo::platform {

namespace {

struct idn2_deleter {
  void operator()(char* p) const { idn2_free(p); }
};

}  // namespace

std::optional<std::string> host_to_ascii(std::string_view host) {
  std::string out(host);
  bool ascii = std::all_of(out.begin(), out.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    // An embedded NUL would cut the name short in the C interface.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    char* converted = nullptr;
    // Transitional processing maps as the Windows converter does (IDNA2003).
    int rc = idn2_to_ascii_8z(out.c_str(), &converted, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    std::unique_ptr<char, idn2_deleter> owner(converted);
    if (rc != IDN2_OK || converted == nullptr) return std::nullopt;
    out = converted;
  }
  return text::ascii_lower(out);
}

}  // namespace tiwo::platform
