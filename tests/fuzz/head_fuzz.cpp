// The response head reader: await_head over a connection that receives the
// input in pieces, and response_head::parse, both against the plain reading
// in support/head_reference.hpp. Input: the cut (support/memory_stream.hpp),
// one byte of options (bits 0-1: the head limit, the profile's or 16, 64 or
// 512 bytes; bit 2: read exactly up to the end of the head), then the bytes
// of the peer.
//
// Invariants:
// - the head ends at the first empty line however the bytes arrive; it is
//   too large exactly when that line ends past the limit; the buffer never
//   holds much more than the limit; an exact read takes no byte past the head;
// - parse accepts exactly what the reference accepts, with the same status,
//   version, reason and fields (every lookup: field, for_each, has_token,
//   for_each_element);
// - error lines are printable.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/buffered_reader.hpp"
#include "http/head_reader.hpp"
#include "profile.hpp"
#include "support/check.hpp"
#include "support/head_reference.hpp"
#include "support/memory_stream.hpp"
#include "support/run.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;

std::vector<std::string> elements_of(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string_view rest = v;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string element = squeeze(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!element.empty()) out.push_back(element);
    }
  }
  return out;
}

void check_parse(std::string_view bytes) {
  const auto parsed = http::response_head::parse(bytes);
  const auto expected = reference_parse(bytes);
  if (!parsed) check_error_line(parsed.err().text);
  check(parsed.ok() == expected.has_value(), parsed ? "parse accepts a malformed head" : "parse refuses a head",
        bytes);
  if (!parsed) return;
  const http::response_head& head = parsed.value();
  check(head.status == expected->status && head.minor_version == expected->minor_version, "another status line",
        bytes);
  check(squeeze(head.reason()) == expected->reason, "another reason", head.reason());

  std::set<std::string> names{"Content-Length", "Transfer-Encoding", "Connection", "Location"};
  for (const auto& f : expected->fields) names.insert(text::ascii_lower(f.name));
  for (const auto& name : names) {
    std::vector<std::string> want;
    for (const auto& f : expected->fields)
      if (text::iequals(f.name, name)) want.push_back(f.value);
    std::vector<std::string> got;
    head.for_each(name, [&](std::string_view v) { got.push_back(squeeze(v)); });
    check(got == want, "the fields of a name differ", name);
    const auto first = head.field(name);
    check(first.has_value() == !want.empty() && (!first || squeeze(*first) == want.front()),
          "field gives another value", name);

    std::vector<std::string> elements;
    head.for_each_element(name, [&](std::string_view e) { elements.push_back(squeeze(e)); });
    const auto want_elements = elements_of(want);
    check(elements == want_elements, "the list elements of a name differ", name);
    for (const auto& e : want_elements)
      check(e.find_first_of(" \t") != std::string::npos || head.has_token(name, e), "has_token misses an element",
            name + ": " + e);
    check(!head.has_token(name, "no-such-token"), "has_token finds what is not there", name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto how = cutting::from(take_byte(input));
  const auto options = take_byte(input);
  const std::size_t limits[] = {profile{}.max_head_bytes, 16, 64, 512};
  const std::size_t limit = limits[options & 3];
  const bool exact = (options & 4) != 0;

  check_parse(input);

  memory_stream stream(input, how);
  http::buffered_reader conn(stream);
  http::head_wait waited;
  auto wait = [&]() -> boost::asio::awaitable<void> { waited = co_await http::await_head(conn, limit, exact); };
  run(wait);

  const std::size_t end = reference_head_end(input);
  const std::size_t buffered = conn.buffered().size();
  check(buffered == stream.handed_out(), "the connection lost or invented bytes");
  check(buffered <= limit + 4, "the buffer grew past the head limit", std::to_string(buffered));
  if (waited.size > 0) {
    check(waited.size == end, "the head ends elsewhere", std::to_string(waited.size) + " vs " + std::to_string(end));
    check(waited.too_large == (end > limit), "a head within the limit taken as too large or back");
    check(!exact || buffered == waited.size, "an exact read took bytes past the head");
    check_parse(std::string_view(conn.buffered().data(), waited.size));
  } else if (waited.too_large) {
    check(end == std::string_view::npos || end > limit, "a head within the limit taken as too large");
  } else {
    check(end == std::string_view::npos, "a head missed");
    check(buffered == input.size() && waited.failure == stream.end_code(), "a wait ended before the stream did");
  }
  return 0;
}
