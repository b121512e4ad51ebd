#pragma once
// TLS over any stream: the handshake, then reads and writes of application
// data. Over a TCP socket OpenSSL reads and writes the socket itself, with no
// copy in between; over any other stream (TLS to an https proxy) the records
// pass through memory buffers.

#include <boost/asio/ip/tcp.hpp>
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
  tls_stream(std::unique_ptr<net::stream> lower, SSL* ssl);

  // Sends what the TLS engine has queued for the peer (memory buffers only).
  asio::awaitable<boost::system::error_code> flush();
  // Moves the engine on after it asked for I/O (status SSL_ERROR_WANT_*):
  // sends what it queued, then waits for or feeds what it wants.
  asio::awaitable<boost::system::error_code> service(int status);
  // Whether records already received wait to be read.
  bool input_waiting() const;

  std::unique_ptr<net::stream> lower_;
  asio::ip::tcp::socket* socket_ = nullptr;  // set when OpenSSL drives the socket itself
  SSL* ssl_;
  BIO* in_ = nullptr;   // memory buffers: records from the peer, owned by ssl_
  BIO* out_ = nullptr;  // memory buffers: records for the peer, owned by ssl_
  std::vector<unsigned char> buffer_;
};

}  // namespace tiwo::tls
