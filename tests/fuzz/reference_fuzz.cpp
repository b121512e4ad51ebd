// Resolving a Location against the URL it came from: uri::url::read of the
// base, then resolve of the reference. Input: a base, a line break, a
// reference.
//
// Invariants:
// - both read exactly when the client's rules take them, and their
//   components are the texts with the client's escapes added, each computed
//   apart from the client (support/url_reference.hpp);
// - resolve gives, component by component, what the RFC 3986 section 5.2
//   pseudo-code gives for those components
//   (support/resolution_reference.hpp): dot segments removed and never
//   above the root, every percent-escape as written; the base's path keeps
//   its dot segments;
// - the request target of the URL it gives is that path ("/" when empty)
//   and query.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/check.hpp"
#include "support/resolution_reference.hpp"
#include "support/url_reference.hpp"
#include "http/request_head.hpp"
#include "uri/url.hpp"

namespace {

using namespace tiwo::fuzz;

std::string shown(const std::optional<std::string>& part) { return part ? "\"" + *part + "\"" : "none"; }

std::string described(const components& u) {
  return "scheme " + shown(u.scheme) + ", authority " + shown(u.authority) + ", path \"" + u.path + "\", query " +
         shown(u.query) + ", fragment " + shown(u.fragment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view base_text = input.substr(0, line_end);
  const std::string_view ref_text = input.substr(line_end + 1);

  const auto base_parts = url_reference::read(base_text);
  const auto base = tiwo::uri::url::read(base_text);
  check(base.ok() == base_parts.has_value(),
        base ? "a base read that does not read" : "a base refused that reads", base_text);
  if (!base) return 0;
  check(base->text() == rfc_recompose(*base_parts), "the base is not its text escaped",
        std::string(base_text) + "  ->  " + base->text());

  const auto ref_parts = url_reference::read(ref_text);
  const auto got = base->resolve(ref_text);
  check(got.ok() == ref_parts.has_value(),
        got ? "a reference read that does not read" : "a reference refused that reads", ref_text);
  if (!got) return 0;

  const components expected = rfc_resolve(*base_parts, *ref_parts);
  const std::string case_text = std::string(base_text) + " + " + std::string(ref_text);
  check(got->text() == rfc_recompose(expected), "the resolution is not RFC 3986's",
        case_text + "\n  expected " + described(expected) + "\n  got      " + got->text());
  const std::string target = (expected.path.empty() ? "/" : expected.path) + (expected.query ? "?" + *expected.query : "");
  check(tiwo::http::origin_form(got.value()) == target, "the request target is not the resolved one",
        case_text + "\n  expected " + target + "\n  got      " + tiwo::http::origin_form(got.value()));
  check(got->scheme() == expected.scheme.value_or(""), "the resolved scheme is not RFC 3986's", case_text);
  return 0;
}
