/*
 * Runs an OpenSSL engine on two memory BIOs and carries the records between them and the stream
 * below. Once connect has finished the handshake, flush drains out_ to lower_ and service refills
 * in_ from it. Both work through the one buffer_, also while suspended, so two of these calls must
 * not overlap.
 */
#include "tls/layered_tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace tiwo::tls {

asio::awaitable<result<std::unique_ptr<net::stream>>> layered_tls_stream::connect(std::unique_ptr<net::stream> lower, SSL_CTX* ctx,
                                                                      const uri::destination& destination,
                                                                      const net::timekeeper* keeper) {
  auto attached = attach(std::move(lower), ctx);
  if (!attached) co_return std::move(attached).err();
  co_return co_await handshake(std::move(attached.value()), destination, keeper);
}

namespace {
// One read from the stream below takes up to this much.
constexpr std::size_t record_buffer_size = 64 * 1024;
}  // namespace

layered_tls_stream::layered_tls_stream(std::unique_ptr<net::stream> lower, SSL* ssl, BIO* in, BIO* out)
    : tls_stream(ssl), lower_(std::move(lower)), in_(in), out_(out), buffer_(record_buffer_size) {}

result<std::unique_ptr<layered_tls_stream>> layered_tls_stream::attach(std::unique_ptr<net::stream> lower,
                                                                       SSL_CTX* ctx) {
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!ssl || !in || !out) {
    // The engine does not own the BIOs yet, so each is freed by itself; all three calls accept
    // null.
    SSL_free(ssl);
    BIO_free(in);
    BIO_free(out);
    return error("tls: " + last_openssl_error("out of memory"));
  }
  // An empty input buffer means "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(in, -1);
  // From here on SSL_free frees both BIOs as well.
  SSL_set_bio(ssl, in, out);
  return std::unique_ptr<layered_tls_stream>(new layered_tls_stream(std::move(lower), ssl, in, out));
}

// Sends in pieces of at most 64 KiB: 150 KiB pending go out as 64, 64 and 22. A piece has left
// out_ before it is written, so a failed write loses it.
asio::awaitable<boost::system::error_code> layered_tls_stream::flush() {
  while (BIO_ctrl_pending(out_) > 0) {
    const int n = BIO_read(out_, buffer_.data(), static_cast<int>(buffer_.size()));
    if (n <= 0) break;
    auto [ec, written] = co_await lower_->write(asio::buffer(buffer_.data(), static_cast<std::size_t>(n)));
    if (ec) co_return ec;
  }
  co_return boost::system::error_code{};
}

asio::awaitable<boost::system::error_code> layered_tls_stream::service(int status) {
  // The peer may need these records before it answers; reading first could leave both sides
  // waiting.
  if (auto ec = co_await flush(); ec) co_return ec;
  if (status != SSL_ERROR_WANT_READ) co_return boost::system::error_code{};
  auto [ec, n] = co_await lower_->read_some(asio::buffer(buffer_));
  if (ec == asio::error::eof) {
    // The end of the stream inside a record is a cut.
    if (!records_.between_records()) co_return asio::ssl::error::stream_truncated;
    co_return ec;
  }
  if (ec) co_return ec;
  // Must see exactly the bytes the engine gets, in order, or the record boundaries drift.
  records_.feed(buffer_.data(), n);
  BIO_write(in_, buffer_.data(), static_cast<int>(n));
  co_return boost::system::error_code{};
}

bool layered_tls_stream::input_waiting() const { return SSL_has_pending(ssl_) == 1 || BIO_ctrl_pending(in_) > 0; }

}  // namespace tiwo::tls
