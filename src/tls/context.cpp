#include "tls/context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tiwo::tls {

void context_deleter::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

std::string last_openssl_error(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : fallback;
}

result<context> make_client_context() {
  context ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return error("tls: " + last_openssl_error("cannot make a TLS context"));
  SSL_CTX* c = ctx.get();

  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  // Every attempt makes full handshakes: no tickets, no session cache.
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);

  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  // The system's trust store: OpenSSL's default locations, which honour
  // SSL_CERT_FILE and SSL_CERT_DIR.
  if (SSL_CTX_set_default_verify_paths(c) != 1) ERR_clear_error();
  return ctx;
}

}  // namespace tiwo::tls
