#include "tls/tls_stream.hpp"

#include "tls/verify.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace tiwo::tls {

namespace {

// One read from the stream below takes up to this much ciphertext.
constexpr std::size_t record_buffer_size = 64 * 1024;

std::string without_trailing_dots(std::string name) {
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

tls_stream::tls_stream(std::unique_ptr<net::stream> lower, SSL* ssl, BIO* in, BIO* out)
    : lower_(std::move(lower)), ssl_(ssl), in_(in), out_(out), buffer_(record_buffer_size) {}

tls_stream::~tls_stream() { SSL_free(ssl_); }

asio::awaitable<boost::system::error_code> tls_stream::flush() {
  while (BIO_ctrl_pending(out_) > 0) {
    const int n = BIO_read(out_, buffer_.data(), static_cast<int>(buffer_.size()));
    if (n <= 0) break;
    auto [ec, written] = co_await lower_->write(asio::buffer(buffer_.data(), static_cast<std::size_t>(n)));
    if (ec) co_return ec;
  }
  co_return boost::system::error_code{};
}

asio::awaitable<boost::system::error_code> tls_stream::fill() {
  auto [ec, n] = co_await lower_->read_some(asio::buffer(buffer_));
  if (ec) {
    if (ec == asio::error::eof) lower_ended_ = true;
    co_return ec;
  }
  BIO_write(in_, buffer_.data(), static_cast<int>(n));
  co_return boost::system::error_code{};
}

asio::awaitable<result<std::unique_ptr<net::stream>>> tls_stream::connect(std::unique_ptr<net::stream> lower,
                                                                          SSL_CTX* ctx, const std::string& host,
                                                                          bool host_is_ip) {
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!ssl || !in || !out) {
    SSL_free(ssl);
    BIO_free(in);
    BIO_free(out);
    co_return error("tls: " + last_openssl_error("out of memory"));
  }
  // An empty input buffer means "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(in, -1);
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  std::unique_ptr<tls_stream> self(new tls_stream(std::move(lower), ssl, in, out));

  if (host_is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    const std::string sni = without_trailing_dots(host);
    SSL_set_tlsext_host_name(ssl, sni.c_str());
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, name.c_str());
  }

  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl);
    const int status = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    // Whatever the engine queued goes out first, a fatal alert included.
    if (auto ec = co_await self->flush(); ec && status != SSL_ERROR_SSL)
      co_return error("tls: " + ec.message());
    if (status == SSL_ERROR_NONE) break;
    if (status == SSL_ERROR_WANT_READ) {
      if (auto ec = co_await self->fill(); ec) {
        if (ec == asio::error::eof) co_return error("tls: connection closed by peer during handshake");
        co_return error("tls: " + ec.message());
      }
      continue;
    }
    if (const auto why = chain_check_failure(ssl); !why.empty())
      co_return error("tls: failed to verify certificate: " + why);
    co_return error("tls: " + last_openssl_error("handshake failed"));
  }
  co_return std::unique_ptr<net::stream>(std::move(self));
}

asio::awaitable<net::io_result> tls_stream::read_some(asio::mutable_buffer buffer) {
  for (;;) {
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &n);
    if (r == 1) {
      // Take every record already received, so that one read hands the
      // caller as much as possible: fewer, larger writes downstream.
      std::size_t total = n;
      while (total < buffer.size() && (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(in_) > 0)) {
        if (SSL_read_ex(ssl_, static_cast<char*>(buffer.data()) + total, buffer.size() - total, &n) != 1) {
          ERR_clear_error();
          break;
        }
        total += n;
      }
      co_return net::io_result{{}, total};
    }
    const int status = SSL_get_error(ssl_, r);
    if (status == SSL_ERROR_ZERO_RETURN) co_return net::io_result{asio::error::eof, 0};
    if (status != SSL_ERROR_WANT_READ) {
      const unsigned long code = ERR_get_error();
      ERR_clear_error();
      co_return net::io_result{boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category()), 0};
    }
    // The engine may owe the peer something (a key update answer).
    if (auto ec = co_await flush(); ec) co_return net::io_result{ec, 0};
    if (auto ec = co_await fill(); ec) {
      // The end of the stream without close_notify counts as the end when it
      // falls between records, as a cut when it falls inside one.
      if (ec == asio::error::eof && BIO_ctrl_pending(in_) > 0) ec = asio::ssl::error::stream_truncated;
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
      if (status == SSL_ERROR_WANT_READ) {
        if (auto ec = co_await fill(); ec) co_return net::io_result{ec, done};
        continue;
      }
      const unsigned long code = ERR_get_error();
      ERR_clear_error();
      co_return net::io_result{boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category()), done};
    }
    done += n;
    if (auto ec = co_await flush(); ec) co_return net::io_result{ec, done};
  }
  co_return net::io_result{{}, done};
}

}  // namespace tiwo::tls
