#pragma once
// A URL as the program uses it: the command line's, each Location resolved
// against the URL it answered, and each proxy setting. It is read once, by
// one reader, into one value that carries everything the layers below need,
// each made once: where it points, its credentials, its Host field, its
// request targets, its Referer form and its text as an error may show it.
//
// The reader is generous where real links are loose and strict where a
// standard reader would see another host: a space, brackets or braces in a
// path or query are escaped and sent, a "%" that starts no escape is sent as
// written, nothing after the first "#" is judged, the last "@" before the
// host ends the user information; but an authority reads one way only (no
// backslash, no raw blank), so credentials go to the host every reader sees
// or nowhere. A password is hidden where it stands, in every form a reader
// may take for a URL, and nothing else is.

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "uri/destination.hpp"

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

  // Reads a proxy setting: as a URL when it holds "://", else as "http://"
  // followed by it. Its destination is a proxy's (http, https, socks5 or
  // socks5h, a host always); failures quote the setting as given.
  static result<url> read_proxy_setting(std::string_view text);

  // The URL a Location value names, read as above and resolved against this
  // one (RFC 3986 section 5.2: dot segments removed). Fails as read does.
  result<url> resolve(std::string_view location) const;

  // Where requests for this URL go, or why they cannot go anywhere (an
  // unknown scheme, no host, a host or port no connection could use).
  const result<uri::destination>& destination() const { return destination_; }
  // The user information, decoded; none when the URL has no "@" in its authority.
  const std::optional<credentials>& login() const { return login_; }
  // The Host field: the host as written (its escapes decoded; an
  // international name in its ASCII form, an address as the address), with
  // the port only when the URL writes one.
  // Empty for a URL with no usable scheme or no host.
  std::string host_field() const;
  // The request target to a server: the escaped path ("/" when empty) and query.
  std::string origin_form() const;
  // The request target to an HTTP proxy: scheme, Host field, origin form;
  // empty where the Host field is.
  std::string absolute_form() const;
  // As a Referer names it: without user information and fragment.
  std::string referer() const;
  // As an error quotes the URL of a hop: the text as given for a URL that was
  // read, the resolved URL for a Location; a password as "***".
  const std::string& shown() const { return shown_; }
  // The text this URL was read from (a Location as the server sent it),
  // fragment included, a password as "***".
  const std::string& written() const { return written_; }
  // The whole URL as it stands, escaped: what resolution gives.
  std::string text() const;
  // The scheme in lower case; empty for a reference without one.
  std::string_view scheme() const { return parts_.scheme ? std::string_view(*parts_.scheme) : std::string_view(); }

 private:
  // The components as RFC 3986 section 3 delimits them, escaped.
  struct components {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  enum class purpose { request, proxy };

  url() = default;
  static result<url> read_as(std::string_view text, std::string_view implied, purpose use);
  static std::string composed(const components& parts);
  // Works out the destination and credentials from parts_; shown_ and
  // written_ are the caller's. The forms are made when asked for.
  void finish(purpose use);

  components parts_;
  result<uri::destination> destination_ = error("no host");
  std::optional<credentials> login_;
  // Whether the scheme fits the purpose and the authority names a host: the
  // Host field and the proxy's target exist only then.
  bool names_host_ = false;
  std::string shown_, written_;
};

}  // namespace tiwo::uri
