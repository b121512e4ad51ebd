#pragma once
// TLS over any stream: the handshake, then reads and writes of application
// data. The record layer runs through memory buffers, so the stream below may
// itself be TLS (a target behind an https proxy).

#include <memory>
#include <string>
#include <vector>

#include "error.hpp"
#include "net/stream.hpp"
#include "tls/context.hpp"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace tiwo::tls {

namespace asio = boost::asio;

class tls_stream final : public net::stream {
 public:
  // Runs the client handshake over lower for host (an ASCII name or an IP
  // literal), verifying the server's certificate for that host. The error is
  // the cause alone.
  static asio::awaitable<result<std::unique_ptr<net::stream>>> connect(std::unique_ptr<net::stream> lower,
                                                                       SSL_CTX* ctx, const std::string& host,
                                                                       bool host_is_ip);
  ~tls_stream() override;

  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<net::io_result> write(asio::const_buffer buffer) override;
  void abort() override { lower_->abort(); }

 private:
  tls_stream(std::unique_ptr<net::stream> lower, SSL* ssl, BIO* in, BIO* out);

  // Sends what the TLS engine has queued for the peer.
  asio::awaitable<boost::system::error_code> flush();
  // Feeds the engine with what the peer sent next.
  asio::awaitable<boost::system::error_code> fill();

  std::unique_ptr<net::stream> lower_;
  SSL* ssl_;
  BIO* in_;   // records from the peer, owned by ssl_
  BIO* out_;  // records for the peer, owned by ssl_
  std::vector<unsigned char> buffer_;
  bool lower_ended_ = false;
};

}  // namespace tiwo::tls
