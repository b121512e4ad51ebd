#pragma once
// TLS over a TCP socket: OpenSSL reads and writes the socket itself, taking
// several records per receive (read-ahead), with no copy in between.

#include "net/tcp_stream.hpp"
#include "tls/record_boundary.hpp"
#include "tls/tls_stream.hpp"

namespace tiwo::tls {

class socket_tls_stream final : public tls_stream {
 public:
  // Runs the client handshake with destination over lower (see tls_stream::handshake).
  static asio::awaitable<result<std::unique_ptr<net::stream>>> connect(std::unique_ptr<net::tcp_stream> lower, SSL_CTX* ctx,
                                                                       const uri::destination& destination,
                                                                       const net::timekeeper* keeper = nullptr);

  bool input_pending() const override { return input_waiting() || lower_->input_pending(); }
  void abort() override { lower_->abort(); }

 private:
  // Attaches a new engine to lower's socket; nothing is sent yet.
  static result<std::unique_ptr<socket_tls_stream>> attach(std::unique_ptr<net::tcp_stream> lower, SSL_CTX* ctx);
  socket_tls_stream(std::unique_ptr<net::tcp_stream> lower, SSL* ssl) : tls_stream(ssl), lower_(std::move(lower)) {}
  static long watch_received(BIO* bio, int operation, const char* bytes, std::size_t, int, long, int ret,
                             std::size_t* processed) noexcept;

  asio::awaitable<boost::system::error_code> service(int status) override;
  asio::awaitable<boost::system::error_code> flush() override { co_return boost::system::error_code{}; }
  bool input_waiting() const override;
  boost::system::error_code failure_code(int status) const override;

  std::unique_ptr<net::tcp_stream> lower_;
  record_boundary records_;  // what OpenSSL received, followed by its callback on the socket
};

}  // namespace tiwo::tls
