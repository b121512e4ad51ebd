#include "test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tiwo::test {

void x509_free::operator()(X509* x) const { X509_free(x); }
void pkey_free::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

}  // namespace

issued make_cert(const cert_recipe& recipe, const issued* issuer) {
  issued out;
  // Authorities sign with RSA, whose signatures every chain engine reads
  // alike. Wine's misreads an ECDSA signature whose r or s is shorter than
  // 32 bytes (one signature in about 128) and calls the chain's signature
  // bad: a test with fresh ECDSA authorities would fail now and then.
  out.key.reset(recipe.ca ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  X509* x = out.cert.get();
  X509_set_version(x, 2);
  // A fresh serial each time: chain engines may cache by issuer and serial.
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x), recipe.valid_from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), recipe.valid_to_days * 86400);
  X509_set_pubkey(x, out.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(recipe.cn.c_str()), -1,
                             -1, 0);
  X509* signer = issuer ? issuer->cert.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));

  add_ext(x, signer, NID_subject_key_identifier, "hash");
  // A self-signed certificate gets none: OpenSSL would write an empty one,
  // which some chain engines take for a pointer to another issuer.
  if (issuer) add_ext(x, signer, NID_authority_key_identifier, "keyid:always");
  if (recipe.ca) {
    add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(x, signer, NID_basic_constraints, "CA:FALSE");
    add_ext(x, signer, NID_key_usage, "critical,digitalSignature");
    add_ext(x, signer, NID_ext_key_usage, recipe.usage);
    if (!recipe.san.empty()) add_ext(x, signer, NID_subject_alt_name, recipe.san);
  }
  X509_sign(x, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  return out;
}

std::string der_of(X509* cert) {
  unsigned char* bytes = nullptr;
  const int n = i2d_X509(cert, &bytes);
  std::string der(reinterpret_cast<const char*>(bytes), n > 0 ? static_cast<std::size_t>(n) : 0);
  OPENSSL_free(bytes);
  return der;
}

}  // namespace tiwo::test
