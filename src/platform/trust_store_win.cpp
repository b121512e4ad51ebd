/*
 * Has the Windows chain engine judge a server's certificates. The certificates sent are put in a
 * temporary memory store, the engine builds chains from the leaf with that store as an extra
 * source of issuers, and each chain examined must pass both its own trust status and the TLS
 * server policy. The system's library must be loaded first; if it is not available, or a step
 * fails before a chain is judged, the verdict is rejected.
 */
#include "platform/trust_store.hpp"
#include "platform/trust_store_win.hpp"

#include "platform/crypt32_win.hpp"

#include <algorithm>
#include <limits>

#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

namespace {

// Revocation is not consulted, so its "unknown" and "offline" marks say
// nothing about the chain.
constexpr DWORD revocation_bits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// These three guards release their handles on every return path. Locals are destroyed in reverse
// order, so the chain goes first, then the leaf, then the store they were made from.
struct store_closer {
  const crypt32_functions& api;
  HCERTSTORE store;
  ~store_closer() { api.close_store(store, 0); }
};
struct cert_freer {
  const crypt32_functions& api;
  PCCERT_CONTEXT cert;
  ~cert_freer() { api.free_certificate(cert); }
};
struct chain_freer {
  const crypt32_functions& api;
  PCCERT_CHAIN_CONTEXT chain;
  ~chain_freer() { api.free_chain(chain); }
};

// Several bits can be set at once and the first match wins: a chain both expired and under an
// untrusted root is reported as expired.
chain_verdict from_trust_status(DWORD errors) {
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return chain_verdict::bad_signature;
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return chain_verdict::expired;
  if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) return chain_verdict::partial_chain;
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return chain_verdict::untrusted_root;
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return chain_verdict::wrong_usage;
  return chain_verdict::rejected;
}

chain_verdict from_policy_error(DWORD code) {
  // The policy status is an unsigned DWORD while these codes are negative HRESULTs, so the cast
  // makes the case labels match.
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_CN_NO_MATCH:
      return chain_verdict::wrong_host;
    case CERT_E_EXPIRED:
      return chain_verdict::expired;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
      return chain_verdict::untrusted_root;
    case CERT_E_CHAINING:
      return chain_verdict::partial_chain;
    case CERT_E_WRONG_USAGE:
      return chain_verdict::wrong_usage;
    case TRUST_E_CERT_SIGNATURE:
      return chain_verdict::bad_signature;
    default:
      return chain_verdict::rejected;
  }
}

// One chain: its own status first (some engines' policy check accepts a
// chain whose issuer was never found), then the TLS-server policy with the
// host name.
chain_verdict judge(const crypt32_functions& api, PCCERT_CHAIN_CONTEXT chain, const std::wstring& server_name) {
  // A chain marked only with unknown revocation becomes 0 here and goes on to the policy check.
  const DWORD errors = chain->TrustStatus.dwErrorStatus & ~revocation_bits;
  if (errors != CERT_TRUST_NO_ERROR) return from_trust_status(errors);

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // A null name makes the policy skip the host name comparison.
  ssl.pwszServerName = server_name.empty() ? nullptr : const_cast<wchar_t*>(server_name.c_str());
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value tells only whether the check could be carried out; its result is in
  // status.dwError.
  if (!api.verify_chain_policy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) return chain_verdict::rejected;
  return status.dwError == 0 ? chain_verdict::trusted : from_policy_error(status.dwError);
}

}  // namespace

bool has_chain_engine() { return true; }

outcome start_chain_engine() {
  if (const auto& api = crypt32(); !api) return api.err();
  return std::nullopt;
}

unsigned long url_retrieval_timeout(std::chrono::milliseconds time_left) {
  constexpr long long longest = std::numeric_limits<DWORD>::max();
  // Time already used up, say -5 ms, gives 1; 30 s gives 30000; anything above the DWORD maximum
  // is capped there instead of wrapping.
  return static_cast<unsigned long>(std::clamp<long long>(time_left.count(), 1, longest));
}

chain_verdict check_with_system(const std::vector<std::string>& der, std::string_view server_name,
                                std::chrono::milliseconds time_left) {
  const auto& loaded = crypt32();
  if (der.empty() || !loaded) return chain_verdict::rejected;
  const crypt32_functions& api = loaded.value();
  // Certificates in this store help to build the chain but do not become trusted roots.
  HCERTSTORE sent = api.open_store(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!sent) return chain_verdict::rejected;
  const store_closer close_store{api, sent};

  PCCERT_CONTEXT leaf = nullptr;
  for (std::size_t i = 0; i < der.size(); ++i) {
    const auto* bytes = reinterpret_cast<const BYTE*>(der[i].data());
    const BOOL added = api.add_encoded_certificate(sent, X509_ASN_ENCODING, bytes, static_cast<DWORD>(der[i].size()),
                                                   CERT_STORE_ADD_ALWAYS, i == 0 ? &leaf : nullptr);
    // Without the leaf there is nothing to judge. An issuer that cannot be added is skipped, since
    // the engine may find it elsewhere.
    if (!added && i == 0) return chain_verdict::rejected;
  }
  const cert_freer free_leaf{api, leaf};

  LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = server_auth;
  // Issuers the server left out may be fetched (AIA), within what is left
  // of the handshake's limit.
  para.dwUrlRetrievalTimeout = url_retrieval_timeout(time_left);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // No revocation flag: revocation is not checked. The lower-quality chains
  // come back too, to be tried when the best one fails.
  if (!api.get_chain(nullptr, leaf, nullptr, sent, &para, CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS, nullptr, &chain) ||
      !chain)
    return chain_verdict::rejected;
  const chain_freer free_chain{api, chain};

  const std::wstring name = widen(server_name);
  const chain_verdict best = judge(api, chain, name);
  if (best == chain_verdict::trusted) return best;
  // One alternative chain that passes is enough. If none does, the best chain's verdict is the one
  // reported. The alternatives belong to chain and are freed with it.
  for (DWORD i = 0; i < chain->cLowerQualityChainContext; ++i)
    if (judge(api, chain->rgpLowerQualityChainContext[i], name) == chain_verdict::trusted) return chain_verdict::trusted;
  return best;
}

}  // namespace tiwo::platform
