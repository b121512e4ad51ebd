/*
 * Asks a proxy, over a connection already open, for a tunnel to the destination. It writes the
 * CONNECT request, waits for the head of the answer and succeeds on status 200 alone. The head is
 * consumed from the proxy's reader, so what follows on the stream belongs to the tunnel.
 */
#include "http/connect_tunnel.hpp"

#include <string>

#include "http/head_reader.hpp"
#include "text.hpp"

namespace tiwo::http {

asio::awaitable<outcome> connect_tunnel(buffered_reader& proxy, const uri::destination& destination,
                                        const std::optional<uri::credentials>& login, std::size_t max_head) {
  const std::string& host_port = destination.host_and_port;
  std::string request;
  request.append("CONNECT ").append(host_port).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host_port).append("\r\n");
  if (login) request.append("Proxy-Authorization: ").append(login->basic).append("\r\n");
  request.append("\r\n");
  if (auto [ec, n] = co_await proxy.stream().write(asio::buffer(request)); ec)
    co_return error("writing CONNECT to the proxy: " + ec.message());

  // The target's bytes may follow the answer at once: it is read exactly.
  const auto waited = co_await await_head(proxy, max_head, true);
  if (waited.too_large)
    co_return error("the proxy's answer to CONNECT has a head over " + std::to_string(max_head) + " bytes");
  // Tested before the general failure so that a plain close gets its own text.
  if (waited.failure == asio::error::eof) co_return error("the proxy closed the connection during CONNECT");
  if (waited.failure) co_return error("reading the proxy's answer to CONNECT: " + waited.failure.message());

  // Parsed before consume, which may release these bytes.
  auto head = response_head::parse(std::string_view(proxy.buffered().data(), waited.size));
  proxy.consume(waited.size);
  if (!head) co_return error("malformed status line in the proxy's answer to CONNECT");
  if (head->status == 200) co_return std::nullopt;
  if (head->reason().empty()) co_return error("unknown status code");
  // A 407 with the reason "Proxy Authentication Required" fails with just that reason.
  co_return error(text::printable(head->reason()));
}

}  // namespace tiwo::http
