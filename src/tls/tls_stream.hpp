#pragma once
// TLS over a stream: the handshake, then reads and writes of application
// data. Two kinds build on it, and whoever builds a connection picks one:
// over a TCP socket OpenSSL reads and writes the socket itself, with no copy
// in between (socket_tls_stream, the fast path); over any other stream (TLS
// inside an https proxy's TLS) the records pass through memory buffers
// (layered_tls_stream).

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "error.hpp"
#include "net/stream.hpp"
#include "net/timekeeper.hpp"
#include "tls/context.hpp"
#include "uri/destination.hpp"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace tiwo::tls {

namespace asio = boost::asio;

class tls_stream : public net::stream {
 public:
  ~tls_stream() override;

  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<net::io_result> write(asio::const_buffer buffer) override;

 protected:
  explicit tls_stream(SSL* ssl) : ssl_(ssl) {}

  // Runs the client handshake with destination over the I/O the kind set
  // up, verifying its certificate for the destination's name or address.
  // The error is the cause alone. The keeper holds the handshake's limit and
  // enforces it; the certificate check asks it what is left (none given: no
  // limit), and a check left no time fails the handshake.
  static asio::awaitable<result<std::unique_ptr<net::stream>>> handshake(std::unique_ptr<tls_stream> self,
                                                                         const uri::destination& destination,
                                                                         const net::timekeeper* keeper);

  // Moves the engine on after it asked for I/O (status SSL_ERROR_WANT_*).
  virtual asio::awaitable<boost::system::error_code> service(int status) = 0;
  // Sends what the engine has queued for the peer.
  virtual asio::awaitable<boost::system::error_code> flush() = 0;
  // Whether received bytes wait that the engine has not taken yet.
  virtual bool input_waiting() const = 0;
  // What a failed SSL_read or SSL_write means for the caller.
  virtual boost::system::error_code failure_code(int status) const;

  SSL* ssl_;
};

}  // namespace tiwo::tls
