#pragma once
// An http or https URL as a hop uses it: read by the one URL reader
// (uri/reader.hpp), where it points, and the forms the wire and the error
// texts need.

#include <optional>
#include <string>

#include "error.hpp"
#include "uri/credentials.hpp"
#include "uri/destination.hpp"
#include "uri/reference.hpp"

namespace tiwo::http {

struct endpoint {
  uri::destination where;
  std::string host_field;  // the Host field: the host, with the port only when the URL writes one
  std::optional<uri::credentials> login;  // the URL's user information
};

// Checks the scheme and the authority of an absolute URL and works out
// where it points. The error is the cause alone ("unsupported protocol
// scheme ...").
result<endpoint> endpoint_of(const uri::reference& url);

// The request target in origin form: escaped path ("/" when empty) and query.
std::string origin_form(const uri::reference& url);
// The request target for an HTTP proxy: scheme, the host as the Host field
// writes it, path and query.
std::string absolute_form(const uri::reference& url, const endpoint& ep);
// The URL without user information and fragment, as a Referer names it.
std::string referer_of(const uri::reference& url);

}  // namespace tiwo::http
