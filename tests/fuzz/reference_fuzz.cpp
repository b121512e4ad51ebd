// Resolving a Location against the URL it came from. Input: a base, a line
// break, a reference.
//
// Invariants:
// - uri::resolve gives, component by component, what the RFC 3986 section
//   5.2 pseudo-code gives (support/resolution_reference.hpp): dot segments
//   removed and never above the root, every percent-escape as written;
// - where both texts read as the client reads a URL and a Location, the URL
//   the client requests next has exactly that path and query.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/url.hpp"
#include "uri/reader.hpp"
#include "uri/reference.hpp"
#include "support/check.hpp"
#include "support/resolution_reference.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;

std::string shown(const std::optional<std::string>& part) { return part ? "\"" + *part + "\"" : "none"; }

using oracle_uri = tiwo::fuzz::uri;

std::string described(const oracle_uri& u) {
  return "scheme " + shown(u.scheme) + ", authority " + shown(u.authority) + ", path \"" + u.path + "\", query " +
         shown(u.query) + ", fragment " + shown(u.fragment);
}

// Text the client's reader takes as it is: printable ASCII that it escapes nowhere.
bool taken_as_written(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view base_text = input.substr(0, line_end);
  const std::string_view ref_text = input.substr(line_end + 1);

  const oracle_uri base = parse_appendix_b(base_text);
  const oracle_uri ref = parse_appendix_b(ref_text);
  // What appendix B takes for a scheme and the grammar does not ("1a:b") is
  // no URI reference at all.
  if ((base.scheme && !scheme_by_grammar(*base.scheme)) || (ref.scheme && !scheme_by_grammar(*ref.scheme))) return 0;

  const oracle_uri expected = rfc_resolve(base, ref);
  const tiwo::uri::reference got =
      tiwo::uri::resolve(tiwo::uri::reference::split(base_text), tiwo::uri::reference::split(ref_text));
  const oracle_uri got_uri{got.scheme, got.authority, got.path, got.query, got.fragment};
  const std::string case_text = std::string(base_text) + " + " + std::string(ref_text);
  check(got.scheme == expected.scheme && got.authority == expected.authority && got.path == expected.path &&
            got.query == expected.query && got.fragment == expected.fragment,
        "the resolution is not RFC 3986's",
        case_text + "\n  expected " + described(expected) + "\n  got      " + described(got_uri));
  check(got.recomposed() == rfc_recompose(expected), "the resolved text is not RFC 3986's", case_text);

  // The URL the client goes to next, made from the same two texts.
  if (!taken_as_written(base_text) || !taken_as_written(ref_text) || !expected.authority) return 0;
  const auto base_read = tiwo::uri::read_reference(base_text);
  const auto ref_read = tiwo::uri::read_reference(ref_text);
  if (!base_read || !ref_read) return 0;
  const tiwo::uri::reference next = tiwo::uri::resolve(base_read.value(), ref_read.value());
  check(next.path == expected.path, "the next URL's path is not the resolved one", case_text + " -> " + next.path);
  check(next.query == expected.query, "the next URL's query is not the resolved one",
        case_text + " -> " + next.recomposed());
  const std::string target = http::origin_form(next);
  const std::string expected_target =
      (expected.path.empty() ? "/" : expected.path) + (expected.query ? "?" + *expected.query : "");
  check(target == expected_target, "the request target is not the resolved one", case_text + " -> " + target);
  return 0;
}
