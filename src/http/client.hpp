#pragma once
// The HTTP client of one attempt: sends the GET, follows redirects, keeps a
// connection for a later hop to the same place, and returns the final
// response or an error in the forms users see.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "http/response.hpp"
#include "http/url.hpp"
#include "net/proxy_settings.hpp"
#include "net/resolver.hpp"
#include "profile.hpp"
#include "tls/context.hpp"

namespace tiwo::http {

class client {
 public:
  client(const profile& p, net::resolver& names, const net::proxy_settings& proxies)
      : profile_(p), names_(names), proxies_(proxies) {}

  // GET url, following redirects. Errors read "parse ..." or "Get ...".
  asio::awaitable<result<response>> get(std::string_view url);

 private:
  struct hop_failure {
    error cause;
    bool nothing_received;  // the server sent no byte of a response
  };

  // One request and its final (non-1xx) response, on a kept connection when
  // one fits, once more on a new connection when a kept one failed early.
  asio::awaitable<result<response>> send(const urls::url& url, const endpoint& ep,
                                         const std::optional<std::string>& referer);
  asio::awaitable<result<std::unique_ptr<connection>>> open(const urls::url& url, const endpoint& ep,
                                                            struct route& how);
  asio::awaitable<result<response>> exchange(std::unique_ptr<connection> conn, const std::string& head,
                                             bool& nothing_received);
  asio::awaitable<result<std::unique_ptr<net::stream>>> secure(std::unique_ptr<net::stream> lower,
                                                               const std::string& host, bool host_is_ip);
  // Reads and drops the start of a redirect's body, keeping the connection when it allows.
  asio::awaitable<void> drain(response& r);

  const profile& profile_;
  net::resolver& names_;
  const net::proxy_settings& proxies_;
  tls::context tls_;  // made at the first TLS handshake
  std::unique_ptr<connection> idle_;
};

}  // namespace tiwo::http
