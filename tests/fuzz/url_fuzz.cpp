// URLs as users and servers write them, read by uri::url, and a Location
// resolved against them. Input: the URL, then optionally a line break and a
// Location value.
//
// Invariants, against a reading that shares nothing with the client's
// (support/url_reference.hpp):
// - a URL reads exactly when that reading takes it, and then its
//   destination (scheme, host, address, port, host:port), credentials and
//   Basic value, Host field, request targets and Referer are the ones that
//   reading makes, the request target built from the raw text with escapes
//   of its own; where the host is an international name, the client's ASCII
//   form is one that reading would take;
// - a URL shows exactly as written, its password as "***" wherever it
//   stands (support/url_reference.hpp's password_span, which also finds
//   passwords in texts that do not read or name no host);
// - a Location reads as a URL does and resolves as RFC 3986 section 5.2
//   says (support/resolution_reference.hpp); the URL it gives holds the same
//   as above for its own authority or the base's;
// - no form and no error line shows a password; error lines are printable.
//
// The mutator puts boundary ports (0, 1, 65535, 65536, 99999, leading
// zeros, long digit strings) and escapes of single bytes into an input now
// and then (support/url_mutation.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/check.hpp"
#include "support/url_mutation.hpp"
#include "support/resolution_reference.hpp"
#include "support/scheme_name.hpp"
#include "support/url_reference.hpp"
#include "http/request_head.hpp"
#include "uri/url.hpp"

namespace {

using namespace tiwo::fuzz;
namespace reference = tiwo::fuzz::url_reference;
using oracle_uri = tiwo::fuzz::components;

std::size_t occurrences(std::string_view within, std::string_view what) {
  std::size_t n = 0;
  for (auto at = within.find(what); at != std::string_view::npos; at = within.find(what, at + 1)) ++n;
  return n;
}

// A password worth looking for in an output: long enough not to turn up by
// chance, written once (escapes decoded too: a host may spell it with
// escapes, and its Host field then holds it), and unlike the "***" that
// replaces it.
std::optional<std::string_view> distinctive(std::optional<std::string_view> secret, std::string_view written_in) {
  if (!secret || secret->size() < 3 || secret->find('*') != std::string_view::npos ||
      occurrences(written_in, *secret) != 1 || occurrences(reference::decoded(written_in), *secret) > 1)
    return std::nullopt;
  return secret;
}

// The password of a text's authority, when it is a distinctive one.
std::optional<std::string_view> distinctive_password(std::string_view text) {
  const auto s = reference::password_span(text);
  if (!s) return std::nullopt;
  return distinctive(text.substr(s->begin, s->end - s->begin), text);
}

void check_hidden(std::string_view secret, std::string_view shown, std::string_view what) {
  check(shown.find(secret) == std::string_view::npos, what,
        std::string(shown) + "  (password " + std::string(secret) + ")");
}

bool same_address(const boost::asio::ip::address& ip, const reference::address& a) {
  if (ip.is_v6() != a.v6) return false;
  if (a.v6) return ip.to_v6().to_bytes() == a.bytes;
  const auto v4 = ip.to_v4().to_bytes();
  return std::equal(v4.begin(), v4.end(), a.bytes.begin());
}

// The client's URL against what the reading expects of its components.
void check_value(const tiwo::uri::url& u, const oracle_uri& parts, std::string_view text) {
  const auto e = reference::expect(parts, false);
  const std::string described = std::string(text) + "  ->  " + u.text();
  check(u.scheme() == parts.scheme.value_or(""), "another scheme", described);
  check(tiwo::http::origin_form(u) == e.origin_form, "the request target is not the escaped path and query",
        described + "\n  expected " + e.origin_form + "\n  got      " + tiwo::http::origin_form(u));
  check(tiwo::http::referer(u) == e.referer, "another Referer", described + "\n  expected " + e.referer + "\n  got      " + tiwo::http::referer(u));

  const auto& d = u.destination();
  if (e.where == reference::expected::goes_nowhere) {
    if (d) broken("a destination from a URL that names none", described + "  ->  " + d.value().host_and_port);
    check_error_line(d.err().text);
    return;
  }
  if (!d) {
    check(e.where == reference::expected::unjudged, "no destination for a URL that names one",
          described + ": " + d.err().text);
    check_error_line(d.err().text);
    return;
  }
  const auto& where = d.value();
  check(scheme_name(where.scheme) == e.scheme, "the destination's scheme is not the URL's", described);
  check(where.port == e.port, "the request goes to another port", described + "  ->  " + std::to_string(where.port));
  if (e.where == reference::expected::unjudged) {
    // An international name: its ASCII form is the client's, but must be one that reads.
    check(reference::well_formed_ascii_host(where.host), "an international name made into no ASCII host",
          described + "  ->  " + where.host);
    const auto quad = exclusion_reference::read_ipv4(where.host);
    check(where.ip.has_value() == quad.has_value() && (!quad || same_address(*where.ip, *quad)),
          "an international name's ASCII form is an address and not taken for one, or back", where.host);
    check(tiwo::http::host_field(u) == where.host + e.port_written, "the Host field of an international name is not its ASCII form",
          described + "  ->  " + tiwo::http::host_field(u));
    check(tiwo::http::absolute_form(u) == parts.scheme.value_or("") + "://" + tiwo::http::host_field(u) + e.origin_form,
          "another request target for a proxy", described + "  ->  " + tiwo::http::absolute_form(u));
  } else {
    check(where.host == e.host.host, "the request goes to another host", described + "  ->  " + where.host);
    check(where.ip.has_value() == e.host.addr.has_value(), "a name taken for an address or back",
          described + "  ->  " + where.host);
    if (where.ip)
      check(same_address(*where.ip, *e.host.addr), "the request goes to another address",
            described + "  ->  " + where.ip->to_string());
    check(tiwo::http::host_field(u) == e.host_field, "another Host field",
          described + "\n  expected " + e.host_field + "\n  got      " + tiwo::http::host_field(u));
    check(tiwo::http::absolute_form(u) == e.absolute_form, "another request target for a proxy",
          described + "\n  expected " + e.absolute_form + "\n  got      " + tiwo::http::absolute_form(u));
  }
  const std::string bracketed = where.ip && where.ip->is_v6() ? "[" + where.host + "]" : where.host;
  check(where.host_and_port == bracketed + ":" + std::to_string(where.port),
        "the destination's host:port is not its host and port", where.host_and_port);

  const auto& login = u.credentials();
  check(login.has_value() == e.login, "user information lost or invented", described);
  if (login) {
    check(login->user == e.user, "another user", described);
    check(login->password == e.password, "a password lost, invented or changed", described);
    check(login->basic == e.basic, "another Basic value", login->basic);
  }
}

// Whatever the client shows or sends of a URL holding a password hides it
// (as_read(), the text it was read from, apart). The forms that start with the scheme are
// looked at after it: the scheme is lower-cased there, and a password may be
// spelt in its letters ("aBCD://u:bcd@h/").
void check_secret_kept(const tiwo::uri::url& u, std::optional<std::string_view> secret) {
  if (!secret) return;
  const auto after_scheme = [&](const std::string& form) {
    const std::string scheme(u.scheme());
    return std::string_view(form).substr(form.starts_with(scheme + ":") ? scheme.size() + 1 : 0);
  };
  check_hidden(*secret, u.in_failures(), "in_failures() shows the password");
  // What goes on the wire, for a URL that goes anywhere: a path may hold
  // what a reader that skips slashes takes for a password ("http:///u:pw@h/").
  if (!u.destination()) return;
  check_hidden(*secret, tiwo::http::origin_form(u), "the request target shows the password");
  check_hidden(*secret, after_scheme(tiwo::http::absolute_form(u)), "the proxy's request target shows the password");
  check_hidden(*secret, after_scheme(tiwo::http::referer(u)), "the Referer shows the password");
  check_hidden(*secret, tiwo::http::host_field(u), "the Host field shows the password");
}

// A refusal: printable, and never the password (a broken escape is quoted
// with its three bytes, which may be all of a short password).
void check_refusal(std::string_view line, std::string_view text) {
  check_error_line(line);
  const auto secret = distinctive_password(text);
  if (secret && secret->size() > 3)
    check(!quotes(line, *secret), "an error shows the password", std::string(line) + "  (password " + std::string(*secret) + ")");
}

// in_failures() or as_read() of a URL read from text: the text as given, fragment
// and all, the password, wherever it stands, as "***".
void check_shown_as_given(std::string_view shown, std::string_view text, std::string_view what) {
  const std::string expected = reference::hidden(text);
  check(shown == expected, what, std::string(shown) + "\n  expected " + expected);
}

void check_location(const tiwo::uri::url& base, const oracle_uri& base_parts, std::string_view location) {
  const auto ref = reference::read(location);
  const auto next = base.resolve(location);
  if (!next) {
    check(!ref, "a Location refused that reads", std::string(location) + ": " + next.err().text);
    check_refusal(next.err().text, location);
    return;
  }
  check(ref.has_value(), "a Location read that does not read", location);
  const oracle_uri target = rfc_resolve(base_parts, *ref);
  const std::string whole = rfc_recompose(target);
  check(next->text() == whole, "the Location resolves to another URL",
        std::string(location) + "\n  expected " + whole + "\n  got      " + next->text());
  check_value(next.value(), target, whole);
  check_shown_as_given(next->as_read(), location, "as_read() is not the Location as sent");
  // (Without an authority its path may start with "//", and its text then
  // reads another way: a base with no host, which no download has.)
  if (target.authority)
    check(next->in_failures() == reference::hidden(whole), "in_failures() is not the resolved URL", next->in_failures());
  // The password of the URL it resolves to: the Location's, or the base's,
  // taken from the components for the reason above.
  const auto secret = target.authority ? reference::cut(*target.authority).password : std::nullopt;
  check_secret_kept(next.value(), distinctive(secret, whole));
  if (const auto own = distinctive_password(location)) check_hidden(*own, next->as_read(), "as_read() shows the password");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const std::string_view text = input.substr(0, line_end);

  const auto parts = reference::read(text);
  const auto u = tiwo::uri::url::read(text);
  if (!u) {
    check(!parts, "a URL refused that reads", std::string(text) + ": " + u.err().text);
    check_refusal(u.err().text, text);
    return 0;
  }
  check(parts.has_value(), "a URL read that does not read", text);
  check(u->text() == rfc_recompose(*parts), "the URL is not its text escaped",
        std::string(text) + "\n  expected " + rfc_recompose(*parts) + "\n  got      " + u->text());
  check_value(u.value(), *parts, text);
  check_shown_as_given(u->in_failures(), text, "in_failures() is not the URL as given");
  check(u->as_read() == u->in_failures(), "as_read() is not in_failures()", u->as_read());
  check_secret_kept(u.value(), distinctive_password(text));

  if (line_end != std::string_view::npos) check_location(u.value(), *parts, input.substr(line_end + 1));
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return mutate_url_text(data, size, max_size, seed);
}
