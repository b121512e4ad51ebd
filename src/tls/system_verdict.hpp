#pragma once
// The system's judgement of the server's chain in OpenSSL's terms. Where the
// system has a chain engine (platform/trust_store.hpp), the chain goes to it
// as DER with the server's name, and its verdict comes back as the nearest
// X509_V_ERR_* reason; elsewhere OpenSSL's verifier judges the chain against
// the system's trust anchors.

#include <chrono>

#include "error.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tiwo::tls {

// Lets ctx find the system's trust anchors for OpenSSL's verifier: its
// default locations, which honour SSL_CERT_FILE and SSL_CERT_DIR. Where the
// chain engine reads the system's store itself, readies the engine instead,
// and fails when it cannot be had (its library, named).
outcome use_system_trust_store(SSL_CTX* ctx);

// Judges the chain in store (its certificate is the server's leaf, its
// untrusted set what the server sent) for TLS server authentication at the
// current time, with the host or IP address of the store's parameters, and
// without revocation. Returns true when it passes; otherwise sets the store's
// error to the nearest X509_V_ERR_* reason. time_left is what remains of the
// handshake's limit (more than nothing). OpenSSL's verifier fetches nothing;
// a chain engine's fetches of missing issuers end within time_left.
bool verify_chain(X509_STORE_CTX* store, std::chrono::milliseconds time_left);

}  // namespace tiwo::tls
