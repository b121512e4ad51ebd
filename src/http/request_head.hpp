#pragma once
// The request a URL makes: the forms HTTP gives a URL (the Host field, the
// request targets, the Referer) and the bytes of a request head, in the one
// order the program sends them.

#include <optional>
#include <string>
#include <string_view>

#include "uri/url.hpp"

namespace tiwo::http {

struct request_head_fields {
  std::string target;                              // origin or absolute form
  std::string host;                                // the Host field's value
  std::string_view user_agent;
  std::optional<std::string> authorization;        // "Basic ..."
  std::optional<std::string> referer;
  std::optional<std::string> proxy_authorization;  // "Basic ..."
};

std::string request_head(const request_head_fields& fields);

// The Host field: the host as written (its escapes decoded; an international
// name in its ASCII form, an address as the address), with the port only
// when the URL writes one. Empty for a URL with no usable scheme or no host.
std::string host_field(const uri::url& url);
// The request target to a server: the escaped path ("/" when empty) and query.
std::string origin_form(const uri::url& url);
// The request target to an HTTP proxy: scheme, Host field, origin form;
// empty where the Host field is.
std::string absolute_form(const uri::url& url);
// The URL as a Referer names it: without user information and fragment.
std::string referer(const uri::url& url);

}  // namespace tiwo::http
