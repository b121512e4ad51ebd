/*
 * Lets OpenSSL read and write a non-blocking TCP socket itself, while the coroutines only wait for
 * the socket to be ready. attach puts a callback on the socket's BIO that feeds records_, and
 * failure_code later asks records_ whether the stream ended between two records. The callback
 * holds a raw pointer to the stream object, which therefore must keep its address.
 */
#include "tls/socket_tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/socket_options.hpp"
#include "tls/record_boundary.hpp"

namespace tiwo::tls {

asio::awaitable<result<std::unique_ptr<net::stream>>> socket_tls_stream::connect(std::unique_ptr<net::tcp_stream> lower, SSL_CTX* ctx,
                                                                      const uri::destination& destination,
                                                                      const net::timekeeper* keeper) {
  auto attached = attach(std::move(lower), ctx);
  if (!attached) co_return std::move(attached).err();
  co_return co_await handshake(std::move(attached.value()), destination, keeper);
}

// Watches what OpenSSL receives from the socket: the bytes tell the
// connection's time they arrived, and at the end of the stream whether a
// record was cut. Called by OpenSSL: nothing may leave it.
long socket_tls_stream::watch_received(BIO* bio, int operation, const char* bytes, std::size_t, int, long, int ret,
                                       std::size_t* processed) noexcept {
  // Only the call made after a successful read has bytes to look at; reads that would block or
  // fail are passed over.
  if (operation == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed && *processed > 0) {
    auto* self = reinterpret_cast<socket_tls_stream*>(BIO_get_callback_arg(bio));
    self->lower_->received();
    self->records_.feed(reinterpret_cast<const unsigned char*>(bytes), *processed);
  }
  // OpenSSL takes this value as the result of the operation, so it goes back unchanged.
  return ret;
}

result<std::unique_ptr<socket_tls_stream>> socket_tls_stream::attach(std::unique_ptr<net::tcp_stream> lower,
                                                                     SSL_CTX* ctx) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return error("tls: " + last_openssl_error("out of memory"));
  std::unique_ptr<socket_tls_stream> self(new socket_tls_stream(std::move(lower), ssl));
  boost::system::error_code ec;
  // On a blocking socket a read would hold up the thread instead of returning to service for a
  // wait.
  self->lower_->socket().non_blocking(true, ec);
  // BIO_NOCLOSE leaves closing the socket to lower_. A failed switch to non-blocking also ends in
  // the null check below.
  BIO* bio = ec ? nullptr : BIO_new_socket(static_cast<int>(self->lower_->socket().native_handle()), BIO_NOCLOSE);
  if (!bio) return error("tls: " + last_openssl_error("cannot attach to the socket"));
  BIO_set_callback_ex(bio, watch_received);
  BIO_set_callback_arg(bio, reinterpret_cast<char*>(self.get()));
  // With the same BIO for both directions, the engine takes over its single reference.
  SSL_set_bio(ssl, bio, bio);
  // Each receive may take several records at once.
  SSL_set_read_ahead(ssl, 1);
  return self;
}

// Moves no data: OpenSSL does that when the operation is tried again.
asio::awaitable<boost::system::error_code> socket_tls_stream::service(int status) {
  const auto what = status == SSL_ERROR_WANT_WRITE ? asio::ip::tcp::socket::wait_write
                                                   : asio::ip::tcp::socket::wait_read;
  auto [ec] = co_await lower_->socket().async_wait(what, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Read-ahead can leave whole records inside OpenSSL, for which the socket would never become
// readable again; SSL_has_pending counts unprocessed bytes too.
bool socket_tls_stream::input_waiting() const { return SSL_has_pending(ssl_) == 1; }

boost::system::error_code socket_tls_stream::failure_code(int status) const {
  // Only peeks, so that other errors are still queued for the base class.
  const unsigned long code = ERR_peek_last_error();
  const bool unexpected_eof =
      code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  const bool quiet_eof = status == SSL_ERROR_SYSCALL && code == 0 && !platform::last_socket_error();
  if (unexpected_eof || quiet_eof) {
    // The queue belongs to the thread, so a leftover entry could be taken for another connection's
    // failure. As an example of a cut, a header announcing 100 bytes followed by 60 leaves 40
    // missing and gives stream_truncated.
    ERR_clear_error();
    // The peer closed without close_notify: the end of the stream when it
    // fell between records (servers end bodies this way), a cut otherwise.
    return records_.between_records() ? boost::system::error_code(asio::error::eof)
                                      : boost::system::error_code(asio::ssl::error::stream_truncated);
  }
  // Only real socket errors, such as a reset, get here; a quiet end was handled above.
  if (status == SSL_ERROR_SYSCALL && code == 0) return platform::last_socket_error();
  return tls_stream::failure_code(status);
}

}  // namespace tiwo::tls
