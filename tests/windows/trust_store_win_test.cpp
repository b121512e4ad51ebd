// The server's chain judged by the system's chain engine, through the same
// entry libssl's verify callback uses.

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <vector>

#include "platform/trust_store_win.hpp"
#include "test_certs.hpp"
#include "tls/system_verdict.hpp"

namespace tiwo::platform {
namespace {

using test::cert_recipe;
using test::issued;
using test::make_cert;

struct verdict {
  bool passed;
  int reason;
};

// As libssl calls it: the leaf, and what the server sent (the leaf among it).
verdict judge(X509* leaf, const std::vector<X509*>& sent, const char* host, const char* ip) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  STACK_OF(X509)* chain = sk_X509_new_null();
  sk_X509_push(chain, leaf);
  for (X509* c : sent) sk_X509_push(chain, c);
  X509_STORE_CTX_init(ctx, store, leaf, chain);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (host) X509_VERIFY_PARAM_set1_host(param, host, 0);
  if (ip) X509_VERIFY_PARAM_set1_ip_asc(param, ip);
  const bool passed = tls::verify_chain(ctx, std::chrono::seconds(30));
  const verdict v{passed, X509_STORE_CTX_get_error(ctx)};
  X509_STORE_CTX_free(ctx);
  sk_X509_free(chain);
  X509_STORE_free(store);
  return v;
}

class trust_store_win : public testing::Test {
 protected:
  // One authority trusted in the system store (of the throwaway Wine prefix
  // the tests run in), one that is not.
  static void SetUpTestSuite() {
    root_ = new issued(make_cert({.cn = "tiwo unit test root", .ca = true}, nullptr));
    stranger_ = new issued(make_cert({.cn = "tiwo unit test stranger", .ca = true}, nullptr));
    intermediate_ = new issued(make_cert({.cn = "tiwo unit test intermediate", .ca = true}, root_));
    const std::string der = test::der_of(root_->cert.get());
    for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
      HCERTSTORE system_root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"ROOT");
      ASSERT_NE(system_root, nullptr);
      ASSERT_TRUE(CertAddEncodedCertificateToStore(system_root, X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()),
                                                   static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                   nullptr));
      CertCloseStore(system_root, 0);
    }
  }
  static void TearDownTestSuite() {
    delete intermediate_;
    delete stranger_;
    delete root_;
  }
  static issued leaf(cert_recipe recipe, const issued* issuer = intermediate_) {
    if (recipe.san.empty()) recipe.san = "DNS:localhost,IP:127.0.0.1";
    return make_cert(recipe, issuer);
  }
  static issued* root_;
  static issued* stranger_;
  static issued* intermediate_;
};

issued* trust_store_win::root_ = nullptr;
issued* trust_store_win::stranger_ = nullptr;
issued* trust_store_win::intermediate_ = nullptr;

TEST_F(trust_store_win, a_good_chain_passes_for_its_names) {
  const auto good = leaf({.cn = "localhost"});
  X509* mid = intermediate_->cert.get();
  EXPECT_TRUE(judge(good.cert.get(), {mid}, "localhost", nullptr).passed);
  EXPECT_TRUE(judge(good.cert.get(), {mid}, "LocalHost", nullptr).passed);
  EXPECT_TRUE(judge(good.cert.get(), {mid}, nullptr, "127.0.0.1").passed);
}

TEST_F(trust_store_win, bad_chains_fail_with_the_nearest_reason) {
  const auto good = leaf({.cn = "localhost"});
  const auto expired = leaf({.cn = "localhost", .valid_from_days = -10, .valid_to_days = -1});
  const auto client_only = leaf({.cn = "localhost", .usage = "clientAuth"});
  const auto stranger_mid = make_cert({.cn = "stranger intermediate", .ca = true}, stranger_);
  const auto unknown = leaf({.cn = "localhost"}, &stranger_mid);
  X509* mid = intermediate_->cert.get();

  struct row {
    const char* what;
    X509* leaf;
    std::vector<X509*> sent;
    const char* host;
    const char* ip;
    int reason;  // 0: any reason
  };
  const row rows[] = {
      {"another host", good.cert.get(), {mid}, "elsewhere.test", nullptr, X509_V_ERR_HOSTNAME_MISMATCH},
      // The name arrives with its one trailing dot removed (by the TLS
      // stream, for both systems): one left over is part of the name, as
      // OpenSSL's verifier holds it.
      {"a second trailing dot", good.cert.get(), {mid}, "localhost.", nullptr, X509_V_ERR_HOSTNAME_MISMATCH},
      {"another address", good.cert.get(), {mid}, nullptr, "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"expired", expired.cert.get(), {mid}, "localhost", nullptr, X509_V_ERR_CERT_HAS_EXPIRED},
      {"untrusted root, sent along", unknown.cert.get(), {stranger_mid.cert.get(), stranger_->cert.get()},
       "localhost", nullptr, 0},
      {"untrusted root, not sent", unknown.cert.get(), {stranger_mid.cert.get()}, "localhost", nullptr, 0},
      // The intermediate withheld: no chain to a trusted root can be built.
      {"partial chain", good.cert.get(), {}, "localhost", nullptr, 0},
      {"not for servers", client_only.cert.get(), {mid}, "localhost", nullptr, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const verdict v = judge(r.leaf, r.sent, r.host, r.ip);
    EXPECT_FALSE(v.passed);
    EXPECT_NE(v.reason, X509_V_OK);
    if (r.reason != 0) {
      EXPECT_EQ(v.reason, r.reason) << X509_verify_cert_error_string(v.reason);
    }
  }
}

// The chain engine may fetch issuers the server left out; those fetches end
// within what is left of the handshake's limit, never with the engine's own
// default (which a limit of 0 would ask for).
TEST(system_chain_win, fetches_of_issuers_end_within_the_time_left) {
  using std::chrono::milliseconds;
  EXPECT_EQ(url_retrieval_timeout(milliseconds(12345)), 12345u);
  EXPECT_EQ(url_retrieval_timeout(milliseconds(1)), 1u);
  EXPECT_EQ(url_retrieval_timeout(milliseconds(0)), 1u);
  EXPECT_EQ(url_retrieval_timeout(milliseconds::max()), 0xffffffffu);
}

}  // namespace
}  // namespace tiwo::platform
