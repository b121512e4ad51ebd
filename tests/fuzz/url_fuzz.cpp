// URLs as users and servers write them: read_reference, endpoint_of, the
// request targets, the redacted forms, and a Location resolved against the
// URL. Input: the URL, then optionally a line break and a Location value.
//
// Invariants:
// - the host and port a request goes to are the ones the text names when
//   read by RFC 3986 (support/authority.hpp); a URL whose authority holds more
//   than one '@' never gets that far;
// - the same for the target of a Location: its own authority, or the base's;
// - a host is an address only when all of it is a dotted-decimal quad or an
//   IP literal: "10.0.0.1.example" is a name and is connected to as one; the
//   address is the one written, as a reader of its own reads it;
// - a password never shows in redacted_text, redacted, the request targets,
//   the Referer form, or the reason a parse failed;
// - the request targets and the Host field are printable ASCII without blanks;
// - error lines are printable.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/url.hpp"
#include "uri/reader.hpp"
#include "uri/redaction.hpp"
#include "support/authority.hpp"
#include "support/check.hpp"
#include "support/exclusion_reference.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;

std::size_t occurrences(std::string_view within, std::string_view what) {
  std::size_t n = 0;
  for (auto at = within.find(what); at != std::string_view::npos; at = within.find(what, at + 1)) ++n;
  return n;
}

// A password worth looking for in an output: long enough not to turn up by
// chance, written once, and unlike the "***" that replaces it.
bool distinctive(std::string_view secret, std::string_view written_in) {
  return secret.size() >= 3 && secret.find('*') == std::string_view::npos && occurrences(written_in, secret) == 1;
}

void check_hidden(std::string_view secret, std::string_view shown, std::string_view what) {
  check(shown.find(secret) == std::string_view::npos, what,
        std::string(shown) + "  (password " + std::string(secret) + ")");
}

bool wire_safe(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return !s.empty();
}

std::string lower(std::string_view s) { return text::ascii_lower(s); }

// Whether text starts with a scheme (RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":").
bool has_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return false;
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Whether a host as written (escaped, IPv6 in brackets) is the endpoint's host.
bool names(std::string_view host, const http::endpoint& ep) {
  if (host.empty()) return false;
  const auto named = named_host(host);
  return named && *named == ep.where.host;
}

// The endpoint of a URL agrees with the authority of the text it came from.
void check_endpoint(std::string_view text, const http::endpoint& ep) {
  const auto a = read_authority(text);
  check(a.present, "an endpoint from a text without scheme://authority", text);
  check(a.at_signs <= 1, "an endpoint from an authority with more than one '@'", text);
  check(a.well_formed, "an endpoint from an authority RFC 3986 does not read", text);
  check(a.scheme == (ep.where.tls() ? "https" : "http"), "the endpoint's scheme is not the text's", text);

  check(names(a.host, ep), "the request goes to another host", std::string(text) + " -> " + ep.where.host);
  // An address only when the whole host is one: "10.0.0.1.example" is a name.
  check(ep.where.ip.has_value() == (a.host.front() == '[' || is_ipv4_address(a.host)),
        "the endpoint takes a name for an address or back", text);
  // The address is the one the text writes, read by a reader of its own.
  if (ep.where.ip) {
    const auto written = a.host.front() == '[' ? exclusion_reference::read_ipv6(a.host.substr(1, a.host.size() - 2))
                                               : exclusion_reference::read_ipv4(a.host);
    check(written.has_value(), "an address that RFC 3986 does not write", text);
    const auto ip = *ep.where.ip;
    const bool same = ip.is_v6() ? written->v6 && ip.to_v6().to_bytes() == written->bytes
                                 : !written->v6 && std::equal(written->bytes.begin(), written->bytes.begin() + 4,
                                                              ip.to_v4().to_bytes().begin());
    check(same, "the request goes to another address", std::string(text) + " -> " + ip.to_string());
  }
  const std::string bracketed = ep.where.host.find(':') != std::string::npos ? "[" + ep.where.host + "]" : ep.where.host;
  check(ep.where.authority == bracketed + ":" + std::to_string(ep.where.port),
        "the destination's host:port is not its host and port", ep.where.authority);

  const long port = a.has_port && !a.port.empty() ? port_value(a.port) : (ep.where.tls() ? 443 : 80);
  check(port == ep.where.port, "the request goes to another port",
        std::string(text) + " -> " + std::to_string(ep.where.port));

  // The Host field names the same host, and the port only when the text writes one.
  check(wire_safe(ep.host_field), "the Host field is not printable ASCII", ep.host_field);
  const std::string field_url = "http://" + ep.host_field;
  const auto field = read_authority(field_url);
  check(field.well_formed && !field.has_userinfo && lower(field.host) == lower(bracketed),
        "the Host field names another host", ep.host_field);
  check(field.has_port == (a.has_port && !a.port.empty()) && (!field.has_port || field.port == a.port),
        "the Host field names another port", ep.host_field);
}

// The forms of a parsed absolute URL that go on the wire or into messages.
void check_forms(const uri::reference& url, const http::endpoint& ep) {
  const std::string origin = http::origin_form(url);
  check(wire_safe(origin) && origin.front() == '/', "the request target is not an escaped path", origin);
  const std::string absolute = http::absolute_form(url, ep);
  check(wire_safe(absolute), "the proxy's request target is not printable ASCII", absolute);
  const auto target = read_authority(absolute);
  check(target.present && target.well_formed && !target.has_userinfo,
        "the proxy's request target holds user information", absolute);
  check(names(target.host, ep), "the proxy's request target names another host", absolute);

  const std::string referer = http::referer_of(url);
  const auto reread = read_authority(referer);
  check(reread.present && !reread.has_userinfo && referer.find('#') == std::string::npos,
        "the Referer holds user information or a fragment", referer);
}

// Everything shown about a URL that holds a password keeps it hidden.
// ep: the URL's endpoint, when it has one.
void check_redacted(const uri::reference& url, const http::endpoint* ep) {
  const std::string shown = uri::redacted(url);
  const std::string written = url.recomposed();
  const auto a = read_authority(written);
  if (!a.has_password) return;
  const auto reread = read_authority(shown);
  check(reread.has_password && reread.password == "***" && reread.user == a.user,
        "redacted does not replace exactly the password", shown);
  const auto secret = a.password;
  if (distinctive(secret, written)) {
    check_hidden(secret, shown, "redacted shows the password");
    if (ep) check_hidden(secret, http::absolute_form(url, *ep), "the proxy's request target shows the password");
    check_hidden(secret, http::referer_of(url), "the Referer shows the password");
  }
}

// A text that holds a password (as RFC 3986 reads it) never shows it.
void check_text_redaction(std::string_view text, const result<uri::reference>& parsed) {
  const auto a = read_authority(text);
  if (!a.has_password || !distinctive(a.password, text)) return;
  check_hidden(a.password, uri::redacted_text(text), "redacted_text shows the password");
  check_hidden(a.password, uri::redacted_text(text.substr(0, text.find('#'))), "redacted_text shows the password");
  // The reason quotes a broken escape with its three bytes, which may be all
  // of a short password; a longer one never shows whole.
  if (!parsed && a.password.size() > 3)
    check_hidden(a.password, quoted_parts(parsed.err().text), "the parse error shows the password");
}

void check_location(const uri::reference& base, const http::endpoint& base_ep, std::string_view location) {
  const auto ref = uri::read_reference(location);
  check_text_redaction(location, ref);
  if (!ref) {
    check_error_line(ref.err().text);
    return;
  }
  // As the client resolves a Location (reference_fuzz holds the resolver to RFC 3986).
  const uri::reference first = uri::resolve(base, base);
  const uri::reference next = uri::resolve(first, ref.value());
  const auto ep = http::endpoint_of(next);
  if (!ep) {
    check_error_line(ep.err().text);
    return;
  }
  const http::endpoint& target = ep.value();
  check_forms(next, target);
  check_redacted(next, &target);
  // RFC 3986 5.2.2: the reference's own authority when it has a scheme or
  // starts with "//", the base's otherwise.
  if (has_scheme(location)) {
    check_endpoint(location, target);
  } else if (location.starts_with("//")) {
    const std::string with_scheme = base.scheme.value_or("") + ":" + std::string(location);
    check_endpoint(with_scheme, target);
  } else {
    check(target.where == base_ep.where, "a relative Location leaves the base's host",
          std::string(location) + " -> " + target.where.host);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const std::string_view text = input.substr(0, line_end);

  const auto parsed = uri::read_reference(text);
  check_text_redaction(text, parsed);
  if (!parsed) {
    check_error_line(parsed.err().text);
    return 0;
  }
  const uri::reference& url = parsed.value();
  const auto ep = http::endpoint_of(url);
  check_redacted(url, ep ? &ep.value() : nullptr);
  if (!ep) {
    check_error_line(ep.err().text);
    return 0;
  }
  check_endpoint(text, ep.value());
  check_forms(url, ep.value());
  if (line_end != std::string_view::npos) check_location(url, ep.value(), input.substr(line_end + 1));
  return 0;
}
