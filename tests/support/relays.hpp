#pragma once
// In-process peers that stand between the client and a scripted server on
// loopback, each on a thread of its own:
//   slow_link           forwards each connection to a port, the server's bytes
//                       at a fixed pace, so that a TLS record takes as long to
//                       arrive whole as a slow network makes it take
//   https_tunnel_proxy  an https proxy: TLS with the client, a CONNECT answered
//                       with 200, then the tunnel piped to a fixed port

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "support/scripted_server.hpp"

namespace tiwo::test {

class slow_link {
 public:
  // The server's bytes go on in pieces of at most chunk bytes, one piece
  // every interval; the client's at once.
  slow_link(std::uint16_t to_port, std::size_t chunk, std::chrono::milliseconds interval);
  ~slow_link();
  slow_link(const slow_link&) = delete;
  slow_link& operator=(const slow_link&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::thread thread_;
};

class https_tunnel_proxy {
 public:
  // Every tunnel leads to to_port on 127.0.0.1, whatever CONNECT names.
  https_tunnel_proxy(std::uint16_t to_port, const tls_identity& identity);
  ~https_tunnel_proxy();
  https_tunnel_proxy(const https_tunnel_proxy&) = delete;
  https_tunnel_proxy& operator=(const https_tunnel_proxy&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ssl::context tls_;
  std::uint16_t port_;
  std::thread thread_;
};

}  // namespace tiwo::test
