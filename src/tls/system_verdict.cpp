#include "tls/system_verdict.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "platform/trust_store.hpp"

namespace tiwo::tls {

namespace {

using platform::chain_verdict;

std::string to_der(X509* cert) {
  unsigned char* bytes = nullptr;
  const int n = i2d_X509(cert, &bytes);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  OPENSSL_free(bytes);
  return der;
}

// The name the certificate must carry: the host set for the connection (as
// the TLS stream set it, its one trailing dot already removed: a second is
// part of the name, as it is for OpenSSL's verifier), or its IP address.
std::string server_name(X509_VERIFY_PARAM* param, bool& is_ip) {
  is_ip = false;
  if (const char* host = X509_VERIFY_PARAM_get0_host(param, 0)) return host;
  char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
  if (!ip) return {};
  std::string name(ip);
  OPENSSL_free(ip);
  is_ip = true;
  return name;
}

// The OpenSSL reason nearest to the system's verdict, for the error text.
int reason_for(chain_verdict verdict, X509* leaf, std::size_t sent, bool is_ip) {
  switch (verdict) {
    case chain_verdict::untrusted_root:
      return sent == 1 && X509_check_issued(leaf, leaf) == X509_V_OK ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                                                                     : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    case chain_verdict::partial_chain:
      return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case chain_verdict::expired:
      return X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0 ? X509_V_ERR_CERT_NOT_YET_VALID
                                                                  : X509_V_ERR_CERT_HAS_EXPIRED;
    case chain_verdict::wrong_host:
      return is_ip ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    case chain_verdict::wrong_usage:
      return X509_V_ERR_INVALID_PURPOSE;
    case chain_verdict::bad_signature:
      return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    default:
      return X509_V_ERR_CERT_REJECTED;
  }
}

// The system's chain engine judges the chain; OpenSSL's part is what the
// engine is handed and what its verdict means.
bool verify_with_chain_engine(X509_STORE_CTX* store, std::chrono::milliseconds time_left) {
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return false;
  }
  std::vector<std::string> der{to_der(leaf)};
  // What the server sent, the leaf usually among it.
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* cert = sk_X509_value(sent, i);
      if (X509_cmp(cert, leaf) != 0) der.push_back(to_der(cert));
    }
  }
  bool is_ip = false;
  const std::string name = server_name(X509_STORE_CTX_get0_param(store), is_ip);
  // The leaf must be meant for TLS servers; not every chain engine checks
  // the usage it was asked for.
  if (X509_check_purpose(leaf, X509_PURPOSE_SSL_SERVER, 0) != 1) {
    X509_STORE_CTX_set_current_cert(store, leaf);
    X509_STORE_CTX_set_error(store, X509_V_ERR_INVALID_PURPOSE);
    return false;
  }
  // An IP address is matched against the certificate's address entries
  // here: not every policy check knows them. The system judges the chain.
  chain_verdict verdict = platform::check_with_system(der, is_ip ? std::string() : name, time_left);
  if (verdict == chain_verdict::trusted && is_ip && X509_check_ip_asc(leaf, name.c_str(), 0) != 1)
    verdict = chain_verdict::wrong_host;
  if (verdict == chain_verdict::trusted) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return true;
  }
  X509_STORE_CTX_set_current_cert(store, leaf);
  X509_STORE_CTX_set_error(store, reason_for(verdict, leaf, der.size(), is_ip));
  return false;
}

}  // namespace

outcome use_system_trust_store(SSL_CTX* ctx) {
  if (platform::has_chain_engine()) return platform::start_chain_engine();
  // A missing default location is no error: verification then fails per chain.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
  return std::nullopt;
}

bool verify_chain(X509_STORE_CTX* store, std::chrono::milliseconds time_left) {
  if (platform::has_chain_engine()) return verify_with_chain_engine(store, time_left);
  return X509_verify_cert(store) == 1;
}

}  // namespace tiwo::tls
