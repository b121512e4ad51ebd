#pragma once
// An in-process TCP server on loopback, on a thread of its own, for tests that
// need exact bytes or a misbehaving peer. Each accepted connection follows a
// script: read a request head, send bytes (at once or one write per byte),
// pause, hold the connection open, close. The heads it reads are recorded
// byte for byte with the number of the connection they came on. Given a
// certificate, it speaks TLS on every connection.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tiwo::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct action {
  enum kind { read_request, send, trickle, pause, hold } what;
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

// Reads one request head, up to and with its empty line, and records it.
inline action read_request() { return {action::read_request, {}, {}}; }
inline action send(std::string bytes) { return {action::send, std::move(bytes), {}}; }
// Sends bytes one write per byte, without delay (Nagle's algorithm off), so
// that reads on the other side end wherever they happen to.
inline action trickle(std::string bytes) { return {action::trickle, std::move(bytes), {}}; }
inline action pause(std::chrono::milliseconds d) { return {action::pause, {}, d}; }
// Keeps the connection open, reading and dropping, until the client closes it.
inline action hold() { return {action::hold, {}, {}}; }

// The end of a script closes the connection (after sending everything).
using script = std::vector<action>;

// Reads a request and answers it; the connection closes afterwards.
inline script reply(std::string bytes) { return {read_request(), send(std::move(bytes))}; }

// A server certificate (with its chain) and its key, as PEM files.
struct tls_identity {
  std::string cert;
  std::string key;
};

struct received {
  int connection;    // 0 for the first accepted connection
  std::string head;  // the request head, with the empty line
};

class scripted_server {
 public:
  // Connection i follows scripts[i]; connections beyond the list follow the last one.
  explicit scripted_server(std::vector<script> scripts, std::string_view address = "127.0.0.1",
                           std::uint16_t port = 0);
  // One script for every connection.
  explicit scripted_server(script every) : scripted_server(std::vector<script>{std::move(every)}) {}
  // The same over TLS on 127.0.0.1: each connection starts with the handshake.
  scripted_server(std::vector<script> scripts, const tls_identity& identity);
  ~scripted_server();
  scripted_server(const scripted_server&) = delete;
  scripted_server& operator=(const scripted_server&) = delete;

  // Replaces the scripts, for answers that name the server's own port.
  void set_scripts(std::vector<script> scripts);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or [::1]; https with TLS).
  std::string origin() const;
  std::string url(std::string_view path_and_more) const { return origin() + std::string(path_and_more); }

  std::vector<received> requests() const;
  std::vector<std::string> heads() const;
  int connections() const;

 private:
  void start();
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket, int number);
  template <class Stream>
  asio::awaitable<void> follow(Stream& stream, int number);

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::vector<script> scripts_;
  std::unique_ptr<asio::ssl::context> tls_;
  mutable std::mutex mutex_;
  std::vector<received> requests_;
  int connections_ = 0;
  std::thread thread_;
};

// An address and port that refuse connections: a socket bound there that
// does not listen, which also keeps anyone else from listening there.
class refusing_port {
 public:
  refusing_port(std::string_view address, std::uint16_t port);
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// An address and port where connection attempts hang: a listener with no
// room in its accept queue, which the kernel answers by dropping every SYN.
class stalled_port {
 public:
  stalled_port(std::string_view address, std::uint16_t port);
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket filler_;
};

}  // namespace tiwo::test
