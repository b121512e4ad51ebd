#include "platform/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace tiwo::platform {

void use_system_trust_store(SSL_CTX* ctx) {
  // A missing default location is no error: verification then fails per chain.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
}

bool verify_chain(X509_STORE_CTX* store, std::chrono::milliseconds /*time_left*/) {
  return X509_verify_cert(store) == 1;
}

}  // namespace tiwo::platform
