#pragma once
// Certificates made in memory for the chain tests: an authority, an
// intermediate, and leaves good and bad in one respect each.

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tiwo::test {

struct x509_free {
  void operator()(X509* x) const;
};
struct pkey_free {
  void operator()(EVP_PKEY* k) const;
};

struct issued {
  std::unique_ptr<X509, x509_free> cert;
  std::unique_ptr<EVP_PKEY, pkey_free> key;
};

struct cert_recipe {
  std::string cn;
  std::string san;                   // "DNS:localhost,IP:127.0.0.1", or empty
  bool ca = false;
  std::string usage = "serverAuth";  // extended key usage of a leaf
  long valid_from_days = -1;         // relative to now
  long valid_to_days = 2;
};

// Signed by issuer, or self-signed when issuer is null.
issued make_cert(const cert_recipe& recipe, const issued* issuer);

// DER bytes.
std::string der_of(X509* cert);

}  // namespace tiwo::test
