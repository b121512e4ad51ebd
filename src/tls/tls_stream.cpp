#include "tls/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "platform/socket_options.hpp"
#include "tls/verify.hpp"

namespace tiwo::tls {

namespace {

// The server name goes out without the dots that end a fully qualified
// name; the certificate must match the name less exactly one such dot, so
// that "host.." names no host that "host" does. This is the one place that
// removes it, for OpenSSL's verifier and the system's chain engine alike.
std::string without_trailing_dots(std::string name) {
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string without_one_trailing_dot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

tls_stream::~tls_stream() { SSL_free(ssl_); }

boost::system::error_code tls_stream::failure_code(int status) const {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (status == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  return {static_cast<int>(code), asio::error::get_ssl_category()};
}

asio::awaitable<result<std::unique_ptr<net::stream>>> tls_stream::handshake(std::unique_ptr<tls_stream> self,
                                                                            const uri::destination& destination,
                                                                            const net::timekeeper* keeper) {
  SSL* ssl = self->ssl_;
  SSL_set_connect_state(ssl);
  set_chain_check_time(ssl, keeper);

  // A host that OpenSSL cannot take would leave the certificate unchecked
  // for any name: such a handshake does not start.
  const std::string& host = destination.host;
  if (destination.ip) {
    const bool v4 = destination.ip->is_v4();
    const auto v4_bytes = v4 ? destination.ip->to_v4().to_bytes() : boost::asio::ip::address_v4::bytes_type{};
    const auto v6_bytes = v4 ? boost::asio::ip::address_v6::bytes_type{} : destination.ip->to_v6().to_bytes();
    const unsigned char* bytes = v4 ? v4_bytes.data() : v6_bytes.data();
    if (X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), bytes, v4 ? v4_bytes.size() : v6_bytes.size()) != 1)
      co_return error("tls: cannot check the certificate for the address " + host);
  } else {
    SSL_set_tlsext_host_name(ssl, without_trailing_dots(host).c_str());
    const std::string name = without_one_trailing_dot(host);
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1)
      co_return error("tls: cannot check the certificate for the host " + name);
  }

  for (;;) {
    ERR_clear_error();
    platform::clear_socket_error();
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
    // The check found the handshake's time used up before the keeper's limit
    // passed; the limit's words are the caller's.
    if (keeper && chain_check_ran_out_of_time(ssl)) co_return error("tls: no time left to check the certificate");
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
    platform::clear_socket_error();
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
    if (auto ec = co_await service(status); ec) co_return net::io_result{ec, 0};
  }
}

asio::awaitable<net::io_result> tls_stream::write(asio::const_buffer buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ERR_clear_error();
    platform::clear_socket_error();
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
