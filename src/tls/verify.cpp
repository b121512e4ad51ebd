#include "tls/verify.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "net/timekeeper.hpp"
#include "tls/system_verdict.hpp"

namespace tiwo::tls {

namespace {

// Our own reasons, beside the X509_V_ERR_* codes of the chain check.
constexpr long unsupported_key = -1;
constexpr long rsa_key_too_large = -2;
constexpr long no_time_left = -3;
constexpr int largest_rsa_bits = 8192;

int failure_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int keeper_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// What the handshake's keeper has left, rounded up to whole milliseconds;
// the longest wait when there is no keeper or no limit.
std::chrono::milliseconds time_left(const SSL* ssl) {
  const auto* keeper = static_cast<const net::timekeeper*>(ssl ? SSL_get_ex_data(ssl, keeper_index()) : nullptr);
  if (!keeper) return std::chrono::milliseconds::max();
  const auto left = keeper->left();
  if (left == net::clock::duration::max()) return std::chrono::milliseconds::max();
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

long check_server_key(X509* leaf) {
  EVP_PKEY* key = X509_get0_pubkey(leaf);
  if (!key) return unsupported_key;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return EVP_PKEY_get_bits(key) > largest_rsa_bits ? rsa_key_too_large : X509_V_OK;
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
      return X509_V_OK;
    default:
      return unsupported_key;
  }
}

// Called by libssl: no exception may leave it (OpenSSL's C code has no unwind
// entries on Windows).
int check_chain(X509_STORE_CTX* store, void* /*arg*/) noexcept {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // The store context carries the host to match and the server-auth purpose.
  long code = X509_V_ERR_OUT_OF_MEM;
  const auto left = time_left(ssl);
  try {
    if (left <= std::chrono::milliseconds::zero())
      code = no_time_left;
    else
      code = verify_chain(store, left) ? X509_V_OK : X509_STORE_CTX_get_error(store);
  } catch (...) {
    // The system's verifier ran out of memory: the chain counts as unchecked.
  }
  if (code == X509_V_OK) code = check_server_key(X509_STORE_CTX_get0_cert(store));
  if (code == X509_V_OK) return 1;
  if (ssl) SSL_set_ex_data(ssl, failure_index(), reinterpret_cast<void*>(static_cast<std::intptr_t>(code)));
  // This code makes libssl answer with a bad_certificate alert.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

void use_chain_check(SSL_CTX* ctx) {
  failure_index();
  keeper_index();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM_set_purpose(SSL_CTX_get0_param(ctx), X509_PURPOSE_SSL_SERVER);
  SSL_CTX_set_cert_verify_callback(ctx, check_chain, nullptr);
}

void set_chain_check_time(SSL* ssl, const net::timekeeper* keeper) {
  SSL_set_ex_data(ssl, keeper_index(), const_cast<net::timekeeper*>(keeper));
}

bool chain_check_ran_out_of_time(const SSL* ssl) {
  return reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, failure_index())) == no_time_left;
}

std::string chain_check_failure(const SSL* ssl) {
  const auto code = static_cast<long>(reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, failure_index())));
  switch (code) {
    case X509_V_OK:
      return {};
    case unsupported_key:
      return "unsupported server public key type";
    case rsa_key_too_large:
      return "server RSA key larger than 8192 bits";
    case no_time_left:
      return "no time left to check the chain";
    default:
      return X509_verify_cert_error_string(code);
  }
}

}  // namespace tiwo::tls
