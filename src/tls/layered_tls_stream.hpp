#pragma once
// TLS over another stream (the target's TLS inside an https proxy's TLS): the
// records pass through memory buffers between the engine and the stream below.

#include <vector>

#include "tls/record_boundary.hpp"
#include "tls/tls_stream.hpp"

namespace tiwo::tls {

class layered_tls_stream final : public tls_stream {
 public:
  // Runs the client handshake with destination over lower (see tls_stream::handshake).
  static asio::awaitable<result<std::unique_ptr<net::stream>>> connect(std::unique_ptr<net::stream> lower, SSL_CTX* ctx,
                                                                       const uri::destination& destination,
                                                                       const net::timekeeper* keeper = nullptr);

  bool input_pending() const override { return input_waiting() || lower_->input_pending(); }
  void abort() override { lower_->abort(); }

 private:
  // Sets up a new engine over lower; nothing is sent yet.
  static result<std::unique_ptr<layered_tls_stream>> attach(std::unique_ptr<net::stream> lower, SSL_CTX* ctx);
  layered_tls_stream(std::unique_ptr<net::stream> lower, SSL* ssl, BIO* in, BIO* out);

  asio::awaitable<boost::system::error_code> service(int status) override;
  asio::awaitable<boost::system::error_code> flush() override;
  bool input_waiting() const override;

  std::unique_ptr<net::stream> lower_;
  BIO* in_;   // records from the peer, owned by the engine
  BIO* out_;  // records for the peer, owned by the engine
  std::vector<unsigned char> buffer_;
  record_boundary records_;  // what arrived from below
};

}  // namespace tiwo::tls
