#pragma once
// The HTTP client of one attempt: sends the GET, follows redirects, keeps a
// connection for a later hop to the same place, and returns the final
// response or an error in the forms users see. Connections come from the
// connection chain.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "http/connection_chain.hpp"
#include "http/response.hpp"
#include "net/proxy_settings.hpp"
#include "net/resolver.hpp"
#include "profile.hpp"
#include "uri/url.hpp"

namespace tiwo::http {

class client {
 public:
  client(const profile& p, net::resolver& names, const net::proxy_settings& proxies)
      : profile_(p), proxies_(proxies), chain_(p, names) {}

  // GET url, following redirects. Errors read "parse ..." or "Get ...".
  asio::awaitable<result<response>> get(std::string_view url);

 private:
  // One request and its final (non-1xx) response, on a kept connection when
  // one fits, once more on a new connection when a kept one failed early.
  asio::awaitable<result<response>> send(const uri::url& url, const std::optional<std::string>& referer);
  // Writes the head and reads the response to it, skipping 1xx answers.
  // nothing_received tells whether the server sent no byte at all.
  asio::awaitable<result<response>> exchange(std::unique_ptr<connection> conn, const std::string& head,
                                             bool& nothing_received);
  // Reads and drops the start of a redirect's body, keeping the connection when it allows.
  asio::awaitable<void> drain(response& r);

  const profile& profile_;
  const net::proxy_settings& proxies_;
  connection_chain chain_;
  std::unique_ptr<connection> idle_;
};

}  // namespace tiwo::http
