#include "tls/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "net/tcp_stream.hpp"
#include "platform/socket_options.hpp"
#include "tls/verify.hpp"

namespace tiwo::tls {

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// Over memory buffers, one read from the stream below takes up to this much.
constexpr std::size_t record_buffer_size = 64 * 1024;

std::string without_trailing_dots(std::string name) {
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// What a failed SSL_read or SSL_write means for the caller.
boost::system::error_code failure_code(int status) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (status == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  // The peer closed the connection without close_notify: the end of the
  // stream as far as the body framing is concerned.
  if (code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return asio::error::eof;
  if (status == SSL_ERROR_SYSCALL && code == 0)
    return errno != 0 ? boost::system::error_code(errno, boost::system::system_category())
                      : boost::system::error_code(asio::error::eof);
  return {static_cast<int>(code), asio::error::get_ssl_category()};
}

}  // namespace

tls_stream::tls_stream(std::unique_ptr<net::stream> lower, SSL* ssl) : lower_(std::move(lower)), ssl_(ssl) {}

tls_stream::~tls_stream() { SSL_free(ssl_); }

bool tls_stream::input_waiting() const {
  return SSL_has_pending(ssl_) == 1 || (in_ && BIO_ctrl_pending(in_) > 0);
}

asio::awaitable<boost::system::error_code> tls_stream::flush() {
  while (out_ && BIO_ctrl_pending(out_) > 0) {
    const int n = BIO_read(out_, buffer_.data(), static_cast<int>(buffer_.size()));
    if (n <= 0) break;
    auto [ec, written] = co_await lower_->write(asio::buffer(buffer_.data(), static_cast<std::size_t>(n)));
    if (ec) co_return ec;
  }
  co_return boost::system::error_code{};
}

asio::awaitable<boost::system::error_code> tls_stream::service(int status) {
  if (socket_) {
    const auto what = status == SSL_ERROR_WANT_WRITE ? asio::ip::tcp::socket::wait_write
                                                     : asio::ip::tcp::socket::wait_read;
    auto [ec] = co_await socket_->async_wait(what, as_result);
    co_return ec;
  }
  if (auto ec = co_await flush(); ec) co_return ec;
  if (status != SSL_ERROR_WANT_READ) co_return boost::system::error_code{};
  auto [ec, n] = co_await lower_->read_some(asio::buffer(buffer_));
  if (ec) co_return ec;
  BIO_write(in_, buffer_.data(), static_cast<int>(n));
  co_return boost::system::error_code{};
}

asio::awaitable<result<std::unique_ptr<net::stream>>> tls_stream::connect(std::unique_ptr<net::stream> lower,
                                                                          SSL_CTX* ctx, const std::string& host,
                                                                          bool host_is_ip) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl) co_return error("tls: " + last_openssl_error("out of memory"));
  std::unique_ptr<tls_stream> self(new tls_stream(std::move(lower), ssl));

  if (auto* tcp = dynamic_cast<net::tcp_stream*>(self->lower_.get())) {
    boost::system::error_code ec;
    tcp->socket().non_blocking(true, ec);
    BIO* bio = ec ? nullptr : BIO_new_socket(static_cast<int>(tcp->socket().native_handle()), BIO_NOCLOSE);
    if (!bio) co_return error("tls: " + last_openssl_error("cannot attach to the socket"));
    SSL_set_bio(ssl, bio, bio);
    // OpenSSL writes with plain system calls (an alert after the peer has
    // closed, say): that must fail as an error, not end the process.
    platform::no_broken_pipe_signal();
    // Each receive may take several records at once.
    SSL_set_read_ahead(ssl, 1);
    self->socket_ = &tcp->socket();
  } else {
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!in || !out) {
      BIO_free(in);
      BIO_free(out);
      co_return error("tls: " + last_openssl_error("out of memory"));
    }
    // An empty input buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    self->in_ = in;
    self->out_ = out;
    self->buffer_.resize(record_buffer_size);
  }
  SSL_set_connect_state(ssl);

  // A host that OpenSSL cannot take would leave the certificate unchecked
  // for any name: such a handshake does not start.
  if (host_is_ip) {
    // The zone of a link-local address ("fe80::1%eth0") is not part of it.
    const std::string address = host.substr(0, host.find('%'));
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str()) != 1)
      co_return error("tls: cannot check the certificate for the address " + host);
  } else {
    const std::string sni = without_trailing_dots(host);
    SSL_set_tlsext_host_name(ssl, sni.c_str());
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1)
      co_return error("tls: cannot check the certificate for the host " + name);
  }

  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    const int status = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    if (status == SSL_ERROR_WANT_READ || status == SSL_ERROR_WANT_WRITE) {
      if (auto ec = co_await self->service(status); ec) {
        if (ec == asio::error::eof) co_return error("tls: connection closed by peer during handshake");
        co_return error("tls: " + ec.message());
      }
      continue;
    }
    // Whatever the engine queued goes out, a fatal alert included.
    const auto sent = co_await self->flush();
    if (status == SSL_ERROR_NONE) {
      if (sent) co_return error("tls: " + sent.message());
      break;
    }
    if (const auto why = chain_check_failure(ssl); !why.empty())
      co_return error("tls: failed to verify certificate: " + why);
    if (status == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)
      co_return error("tls: connection closed by peer during handshake");
    co_return error("tls: " + last_openssl_error("handshake failed"));
  }
  co_return std::unique_ptr<net::stream>(std::move(self));
}

asio::awaitable<net::io_result> tls_stream::read_some(asio::mutable_buffer buffer) {
  auto* out = static_cast<char*>(buffer.data());
  for (;;) {
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_read_ex(ssl_, out, buffer.size(), &n);
    if (r == 1) {
      // Take every record already received, so that one read hands the
      // caller as much as possible: fewer, larger writes downstream.
      std::size_t total = n;
      while (total < buffer.size() && input_waiting()) {
        if (SSL_read_ex(ssl_, out + total, buffer.size() - total, &n) != 1) {
          ERR_clear_error();
          break;
        }
        total += n;
      }
      co_return net::io_result{{}, total};
    }
    const int status = SSL_get_error(ssl_, r);
    if (status != SSL_ERROR_WANT_READ && status != SSL_ERROR_WANT_WRITE)
      co_return net::io_result{failure_code(status), 0};
    if (auto ec = co_await service(status); ec) {
      // Over memory buffers: the end of the stream inside a record is a cut.
      if (ec == asio::error::eof && in_ && BIO_ctrl_pending(in_) > 0) ec = asio::ssl::error::stream_truncated;
      co_return net::io_result{ec, 0};
    }
  }
}

asio::awaitable<net::io_result> tls_stream::write(asio::const_buffer buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_write_ex(ssl_, static_cast<const char*>(buffer.data()) + done, buffer.size() - done, &n);
    if (r != 1) {
      const int status = SSL_get_error(ssl_, r);
      if (status != SSL_ERROR_WANT_READ && status != SSL_ERROR_WANT_WRITE)
        co_return net::io_result{failure_code(status), done};
      if (auto ec = co_await service(status); ec) co_return net::io_result{ec, done};
      continue;
    }
    done += n;
    if (auto ec = co_await flush(); ec) co_return net::io_result{ec, done};
  }
  co_return net::io_result{{}, done};
}

}  // namespace tiwo::tls
