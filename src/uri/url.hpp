#pragma once
// A URL as the program uses it: the command line's and each Location
// resolved against the URL it answered; and a proxy setting, read by the
// same reader into a value of its own. A URL is read once into one value
// that carries what the layers below need: where it points and its
// credentials; its escaped components, from which http/request_head makes
// the forms a request takes (Host field, request targets, Referer); and,
// made when a failure asks, its text with the password hidden.
//
// The reader is generous where real links are loose and strict where a
// standard reader would see another host: a space, brackets or braces in a
// path or query are escaped and sent, a "%" that starts no escape is sent as
// written, nothing after the first "#" is judged, the last "@" before the
// host ends the user information; but an authority reads one way only (no
// backslash, no raw blank), so credentials go to the host every reader sees
// or nowhere. A password is hidden where it stands, in every form a reader
// may take for a URL, and nothing else is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "uri/destination.hpp"
#include "uri/syntax.hpp"

namespace tiwo::uri {

class url {
 public:
  // Reads a URL as a user or a server writes it. What never stands raw in a
  // URL (blanks, quotes, brackets and braces outside the host, raw UTF-8) is
  // escaped with upper-case hex; the path keeps its dot segments as written.
  // Fails with the text as an error quotes it and why: `"<text>": <reason>`,
  // the text cut at its first "#" and any password in it shown as "***".
  // Nothing after the first "#" can fail a read.
  static result<url> read(std::string_view text);

  // The URL a Location value names, read as above and resolved against this
  // one (RFC 3986 section 5.2: dot segments removed). Fails as read does.
  result<url> resolve(std::string_view location) const;

  // Where requests for this URL go, or why they cannot go anywhere (an
  // unknown scheme, no host, a host or port no connection could use).
  const result<uri::destination>& destination() const { return destination_; }
  // The user information, decoded; none when the URL has no "@" in its authority.
  const std::optional<uri::credentials>& credentials() const { return credentials_; }

  // The escaped components, for the forms a request takes of the URL: the
  // scheme in lower case (empty for a reference without one), the authority
  // with its user information, the path as written, the query.
  std::string_view scheme() const { return parts_.scheme ? std::string_view(*parts_.scheme) : std::string_view(); }
  const std::optional<authority_text>& authority() const { return parts_.authority; }
  const std::string& path() const { return parts_.path; }
  const std::optional<std::string>& query() const { return parts_.query; }
  // The host as written, its escapes decoded (an IP literal in its
  // brackets); none for a URL with no usable scheme or no host.
  const std::optional<std::string>& host_as_written() const { return host_as_written_; }
  // What the authority writes after the host: nothing, or ":" and the port.
  const std::string& port_as_written() const { return port_as_written_; }

  // The text a failure of this hop quotes: the text as given for a URL that
  // was read, the resolved URL for a Location; a password as "***".
  std::string in_failures() const;
  // The text this URL was read from (a Location as the server sent it),
  // fragment included, a password as "***".
  std::string as_read() const;
  // The whole URL as it stands, escaped: what resolution gives.
  std::string text() const;

 private:
  // The schemes a reading takes and how its refusals read: a URL's or a
  // proxy setting's.
  struct scheme_rule;
  static const scheme_rule for_requests, for_proxies;
  friend class proxy_address;

  url() = default;
  static result<url> read_as(std::string_view text, std::string_view implied, const scheme_rule& rule);
  static std::string composed(const components& parts);
  // Works out the destination, credentials and the host and port as
  // written from parts_, as read: nothing is split again.
  void finish(const scheme_rule& rule);

  // The components as RFC 3986 section 3 delimits them, escaped.
  components parts_;
  result<uri::destination> destination_ = error("no host");
  std::optional<uri::credentials> credentials_;
  std::optional<std::string> host_as_written_;
  std::string port_as_written_;
  // The text read (a proxy setting with the "http://" it implies ahead of
  // it), and whether this URL was resolved from it: its failure texts are
  // made from these when asked for.
  std::string read_from_;
  std::size_t implied_ = 0;
  bool resolved_ = false;
};

// The proxy a setting names, read from the setting as a URL is ("http://"
// implied when it names no scheme) into a value of its own: where the proxy is (http, https, socks5 or
// socks5h, a host always) and who we say we are to it. It names no page, so
// no Host field, request target or Referer is made from it.
class proxy_address {
 public:
  // Fails quoting the setting as given, a password as "***".
  static result<proxy_address> read(std::string_view text);

  const result<uri::destination>& destination() const { return destination_; }
  const std::optional<uri::credentials>& credentials() const { return credentials_; }
  // The setting as given, a password as "***": what its failures quote.
  std::string in_failures() const;

 private:
  proxy_address() = default;

  result<uri::destination> destination_ = error("no host");
  std::optional<uri::credentials> credentials_;
  std::string read_from_;
  std::size_t implied_ = 0;
};

}  // namespace tiwo::uri
