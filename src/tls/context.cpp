#include "tls/context.hpp"

#include "tls/hybrid_group.hpp"
#include "tls/system_verdict.hpp"
#include "tls/verify.hpp"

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

namespace {

// Starts OpenSSL the program's way; every other call into OpenSSL comes after.
void start_library() {
  // No configuration file: the program's TLS settings are its own, on every
  // system.
  static const bool started = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)started;
}

// Key exchange: ephemeral elliptic curves only, the post-quantum hybrid first.
// The first ClientHello carries key shares ('*') for the hybrid and for
// X25519, so that a server without the hybrid needs no HelloRetryRequest
// either. libssl leaves the hybrid out of a TLS 1.2 handshake by itself.
constexpr const char* groups_with_hybrid = "*X25519Kyber768Draft00:*X25519:P-256:P-384:P-521";
constexpr const char* classic_groups = "*X25519:P-256:P-384:P-521";
constexpr const char* tls13_suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// TLS 1.2: ECDHE only, with AES-GCM, ChaCha20-Poly1305 or AES-CBC with SHA-1.
constexpr const char* tls12_suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

}  // namespace

result<context> make_client_context(const profile& p) {
  start_library();
  // The hybrid group must be registered before the first context is made.
  const bool hybrid = load_hybrid_group();
  context ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return error("tls: " + last_openssl_error("cannot make a TLS context"));
  SSL_CTX* c = ctx.get();

  // The level the platform's configuration would otherwise set: no keys or
  // signatures below 112 bits of security.
  SSL_CTX_set_security_level(c, 2);
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  // Every attempt makes full handshakes: no tickets, no session cache.
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);

  if (SSL_CTX_set1_groups_list(c, hybrid ? groups_with_hybrid : classic_groups) != 1 ||
      SSL_CTX_set_ciphersuites(c, tls13_suites) != 1 || SSL_CTX_set_cipher_list(c, tls12_suites) != 1)
    return error("tls: " + last_openssl_error("cannot set up the TLS profile"));
  // Ask for a stapled OCSP answer and for certificate timestamps; neither is judged.
  SSL_CTX_set_tlsext_status_type(c, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_enable_ct(c, SSL_CT_VALIDATION_PERMISSIVE);

  // With read-ahead, one receive takes in as many records as fit.
  SSL_CTX_set_default_read_buffer_len(c, p.tls_read_buffer_size);

  use_chain_check(c);
  if (auto failed = use_system_trust_store(c)) return error("tls: " + failed->text);
  ERR_clear_error();
  return ctx;
}

}  // namespace tiwo::tls
