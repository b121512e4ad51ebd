#pragma once
// Where the server's certificate chain is judged: the system's trust store
// and, on Windows, the system's own chain engine.

#include <chrono>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tiwo::platform {

// Lets ctx find the system's trust anchors. Linux: OpenSSL's default
// locations, which honour SSL_CERT_FILE and SSL_CERT_DIR. Windows: nothing to
// load, the chain engine reads the system store itself.
void use_system_trust_store(SSL_CTX* ctx);

// Judges the chain in store (its certificate is the server's leaf, its
// untrusted set what the server sent) for TLS server authentication at the
// current time, with the host or IP address of the store's parameters, and
// without revocation. Returns true when it passes; otherwise sets the store's
// error to the nearest X509_V_ERR_* reason. time_left is what remains of the
// handshake's limit (more than nothing). Linux: X509_verify_cert, which
// fetches nothing. Windows: CertGetCertificateChain, whose fetches of missing
// issuers end within time_left, and the SSL policy.
bool verify_chain(X509_STORE_CTX* store, std::chrono::milliseconds time_left);

}  // namespace tiwo::platform
