/*
 * Plugs a hybrid of X25519 and Kyber-768 into OpenSSL as an in-process provider. load_hybrid_group
 * registers it, and from then on OpenSSL drives the code through the dispatch tables. The key
 * manager makes or receives a hybrid_key, and the KEM functions work on that key: a server
 * encapsulates against the client's share, and the client decapsulates the answer with the private
 * halves it kept. A kem_ctx only borrows its key, so an init call has to come first and the key
 * has to stay alive until the operation is done. The callbacks report failure as 0 or null.
 */
#include "tls/hybrid_group.hpp"

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/tls1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "tls/kyber768.hpp"

namespace tiwo::tls {
namespace {

namespace kyber = kyber768;

constexpr char provider_name[] = "tiwo-hybrid-group";
// Attached to both algorithm tables below, so that a property query can pick this implementation.
// The part after the equals sign repeats provider_name; change the two together.
constexpr char algorithm_properties[] = "provider=tiwo-hybrid-group";

// X25519 comes first in both shares and in the secret, so this size is also the offset at which
// the Kyber part starts.
constexpr std::size_t x25519_size = 32;
constexpr std::size_t client_share_size = x25519_size + kyber::public_key_size;   // 1216
constexpr std::size_t server_share_size = x25519_size + kyber::ciphertext_size;   // 1120
constexpr std::size_t secret_size = x25519_size + kyber::shared_secret_size;      // 64
// Reported as the key's size, as its security strength and in the TLS group entry. Security level
// 2 asks for 112 bits, which 192 exceeds.
constexpr int security_bits = 192;

// ---- X25519 through OpenSSL ----

struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct pkey_ctx_free {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free>;

// Wraps 32 raw bytes as an OpenSSL key. Random bytes need no preparation, because X25519 clamps
// the scalar itself when it is used. The result is null on failure, and both callers test for
// that.
pkey_ptr x25519_private(const uint8_t* priv) {
  return pkey_ptr(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, priv, x25519_size));
}

bool x25519_public(const uint8_t* priv, uint8_t* pub) {
  const pkey_ptr key = x25519_private(priv);
  // Goes in as the capacity of pub and comes back as the number of bytes written, hence the
  // comparison afterwards.
  std::size_t len = x25519_size;
  return key && EVP_PKEY_get_raw_public_key(key.get(), pub, &len) == 1 && len == x25519_size;
}

// Fails for a peer key of small order, whose result would be all zeros.
bool x25519_derive(const uint8_t* priv, const uint8_t* peer_pub, uint8_t* out) {
  const pkey_ptr key = x25519_private(priv);
  const pkey_ptr peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_pub, x25519_size));
  if (!key || !peer) return false;
  const pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  std::size_t len = x25519_size;
  // The chain keeps the order OpenSSL requires (init, peer, derive) and stops at the first step
  // that fails. out must have room for 32 bytes.
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
         EVP_PKEY_derive(ctx.get(), out, &len) == 1 && len == x25519_size;
}

// ---- The key ----

// Our own key pair (made by key generation: both halves' secrets and the
// client share) or a peer's public share (set after parameter generation).
struct hybrid_key {
  // The flags, not the arrays, say what the key holds: the arrays start as zeros and may be partly
  // filled after a failed generate. km_has and the KEM init functions go by these flags.
  bool has_public = false;
  bool has_private = false;
  // The layout is the same for our own share and a peer's: bytes 0 to 31 are the X25519 public
  // key, bytes 32 to 1215 the Kyber public key.
  std::array<uint8_t, client_share_size> share{};
  std::array<uint8_t, x25519_size> x25519_secret{};
  kyber::secret_key kyber_secret{};

  hybrid_key() = default;
  // Needed by km_dup, which copies the whole key and then strips the parts that were not selected.
  hybrid_key(const hybrid_key&) = default;
  hybrid_key& operator=(const hybrid_key&) = delete;
  // Wiping here covers each way a key is deleted, including a half-generated one that km_gen
  // drops.
  ~hybrid_key() { forget_private(); }

  // OPENSSL_cleanse is used because a compiler may drop a plain fill of memory that is not read
  // again. The share and has_public stay, which leaves a public-only key.
  void forget_private() {
    OPENSSL_cleanse(x25519_secret.data(), x25519_secret.size());
    OPENSSL_cleanse(kyber_secret.data(), kyber_secret.size());
    has_private = false;
  }

  // Builds both halves of the share in place. The flags are set last, so a failure in either half
  // leaves a new key marked as empty even though some bytes were written.
  bool generate() {
    if (RAND_priv_bytes(x25519_secret.data(), static_cast<int>(x25519_secret.size())) != 1 ||
        !x25519_public(x25519_secret.data(), share.data()))
      return false;
    auto kp = kyber::generate();
    if (!kp) return false;
    std::copy(kp->pk.begin(), kp->pk.end(), share.begin() + x25519_size);
    kyber_secret = kp->sk;
    // The member now holds the secret, and the destructor will wipe that copy; this one has to be
    // wiped by hand.
    OPENSSL_cleanse(kp->sk.data(), kp->sk.size());
    has_public = has_private = true;
    return true;
  }

  // Turns the key into a peer's public share. The length is checked before anything changes, so a
  // share that is not exactly 1216 bytes leaves the key as it was.
  bool set_peer_share(const void* data, std::size_t len) {
    if (len != client_share_size) return false;
    // Private halves kept from an earlier key pair would not match the new share.
    forget_private();
    std::memcpy(share.data(), data, len);
    has_public = true;
    return true;
  }
};

// Answers a client's share: an ephemeral X25519 public key and the Kyber
// ciphertext go to `out` (1120 bytes), both secrets to `secret` (64 bytes).
bool encapsulate(const hybrid_key& key, uint8_t* out, uint8_t* secret) {
  std::array<uint8_t, x25519_size> ephemeral{};
  // The first 32 bytes of out get the ephemeral public key, and the first 32 bytes of secret get
  // the X25519 result against the start of the client's share. The caller must have made sure that
  // the key has a public share.
  bool ok = RAND_priv_bytes(ephemeral.data(), static_cast<int>(ephemeral.size())) == 1 &&
            x25519_public(ephemeral.data(), out) && x25519_derive(ephemeral.data(), key.share.data(), secret);
  // Done before the result is looked at, so that success and failure both wipe the ephemeral
  // private key.
  OPENSSL_cleanse(ephemeral.data(), ephemeral.size());
  if (!ok) return false;

  kyber::public_key pk;
  std::copy_n(key.share.begin() + x25519_size, pk.size(), pk.begin());
  auto enc = kyber::encapsulate(pk);
  if (!enc) return false;
  std::copy(enc->ct.begin(), enc->ct.end(), out + x25519_size);
  std::copy(enc->ss.begin(), enc->ss.end(), secret + x25519_size);
  OPENSSL_cleanse(enc->ss.data(), enc->ss.size());
  return true;
}

// The client's side: both secrets from the server's share `in` (1120 bytes).
bool decapsulate(const hybrid_key& key, const uint8_t* in, uint8_t* secret) {
  if (!x25519_derive(key.x25519_secret.data(), in, secret)) return false;
  kyber::ciphertext ct;
  std::copy_n(in + x25519_size, ct.size(), ct.begin());
  // An altered ciphertext is no error here: Kyber then yields an unrelated secret, and the two
  // sides simply end up with different keys. An empty result means that the hash functions failed.
  auto ss = kyber::decapsulate(key.kyber_secret, ct);
  if (!ss) return false;
  std::copy(ss->begin(), ss->end(), secret + x25519_size);
  OPENSSL_cleanse(ss->data(), ss->size());
  return true;
}

// ---- Key manager ----

void* km_new(void*) noexcept { return new (std::nothrow) hybrid_key; }

void km_free(void* keydata) noexcept { delete static_cast<hybrid_key*>(keydata); }

// Key pair generation for our share (client), or an empty key that is only
// "parameters" (what libssl's server side makes before setting the peer's share).
struct gen_ctx {
  // Carries the selection from km_gen_init to km_gen, where it decides whether a key pair is made
  // at all.
  int selection;
};

// Accepts a request that names no group. If a name is given it must be this group's, compared
// without regard to case; another name fails and, by way of km_gen_init, stops the generation
// before it starts.
int km_gen_set_params(void* genctx, const OSSL_PARAM params[]) noexcept {
  if (genctx == nullptr) return 0;
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
  if (p == nullptr) return 1;
  const char* name = nullptr;
  return OSSL_PARAM_get_utf8_string_ptr(p, &name) == 1 && OPENSSL_strcasecmp(name, hybrid_group_name) == 0;
}

const OSSL_PARAM* km_gen_settable_params(void*, void*) noexcept {
  static const OSSL_PARAM settable[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_END,
  };
  return settable;
}

// Parameters passed at init go through the same check as later ones. On a mismatch the context is
// deleted here, because the caller gets only null and has nothing to clean up.
void* km_gen_init(void*, int selection, const OSSL_PARAM params[]) noexcept {
  auto* ctx = new (std::nothrow) gen_ctx{selection};
  if (ctx != nullptr && km_gen_set_params(ctx, params) != 1) {
    delete ctx;
    return nullptr;
  }
  return ctx;
}

void* km_gen(void* genctx, OSSL_CALLBACK*, void*) noexcept {
  const auto* ctx = static_cast<gen_ctx*>(genctx);
  if (ctx == nullptr) return nullptr;
  auto* key = new (std::nothrow) hybrid_key;
  // The mask covers the public and the private bit, so either one triggers generation. With
  // neither, the key is returned empty and waits for km_set_params to bring the peer's share.
  if (key != nullptr && (ctx->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0 && !key->generate()) {
    delete key;
    return nullptr;
  }
  return key;
}

void km_gen_cleanup(void* genctx) noexcept { delete static_cast<gen_ctx*>(genctx); }

// Each half is checked only if the selection asks for it. A selection with neither bit therefore
// succeeds for an empty key too, which is what a parameters-only key needs.
int km_has(const void* keydata, int selection) noexcept {
  const auto* key = static_cast<const hybrid_key*>(keydata);
  if (key == nullptr) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->has_public) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_private) return 0;
  return 1;
}

// Copies everything first and then removes what was not selected, so an unselected secret is wiped
// from the copy while the source stays untouched.
void* km_dup(const void* keydata, int selection) noexcept {
  const auto* from = static_cast<const hybrid_key*>(keydata);
  if (from == nullptr) return nullptr;
  auto* key = new (std::nothrow) hybrid_key(*from);
  if (key == nullptr) return nullptr;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) == 0) key->forget_private();
  // A copy that keeps its private half also keeps the public flag, since the share is part of the
  // same key pair. Only a copy without private parts loses it.
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0 && !key->has_private) key->has_public = false;
  return key;
}

// Fills in just the parameters the caller put in its list; those it did not ask for are skipped.
// One that cannot be filled fails the whole call, for example the encoded share of a key that has
// none yet.
int km_get_params(void* keydata, OSSL_PARAM params[]) noexcept {
  const auto* key = static_cast<const hybrid_key*>(keydata);
  if (key == nullptr) return 0;
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) != nullptr && OSSL_PARAM_set_int(p, security_bits) != 1)
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) != nullptr &&
      OSSL_PARAM_set_int(p, security_bits) != 1)
    return 0;
  // The largest output of an operation with this key: the server's share.
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) != nullptr &&
      OSSL_PARAM_set_int(p, static_cast<int>(server_share_size)) != 1)
    return 0;
  // With no buffer this only reports the size, which libssl asks for first.
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)) != nullptr &&
      (!key->has_public || OSSL_PARAM_set_octet_string(p, key->share.data(), key->share.size()) != 1))
    return 0;
  return 1;
}

const OSSL_PARAM* km_gettable_params(void*) noexcept {
  static const OSSL_PARAM gettable[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return gettable;
}

// The peer's share, as libssl's server side hands it over.
int km_set_params(void* keydata, const OSSL_PARAM params[]) noexcept {
  auto* key = static_cast<hybrid_key*>(keydata);
  if (key == nullptr) return 0;
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  // A list without the share changes nothing and counts as success.
  if (p == nullptr) return 1;
  // The type is checked before the data is used, and set_peer_share checks the length. Success
  // also drops any private halves this key had.
  return p->data_type == OSSL_PARAM_OCTET_STRING && key->set_peer_share(p->data, p->data_size) ? 1 : 0;
}

const OSSL_PARAM* km_settable_params(void*) noexcept {
  static const OSSL_PARAM settable[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return settable;
}

// Import and export move the public share only; secrets never leave the key.
int km_import(void* keydata, int selection, const OSSL_PARAM params[]) noexcept {
  auto* key = static_cast<hybrid_key*>(keydata);
  // A request that includes the private half is refused outright instead of being served in part.
  if (key == nullptr || (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) return 0;
  // Without the public bit there is nothing to take in, so the key stays empty and the call
  // succeeds.
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0) return 1;
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY);
  return p != nullptr && p->data_type == OSSL_PARAM_OCTET_STRING && key->set_peer_share(p->data, p->data_size) ? 1
                                                                                                                : 0;
}

int km_export(void* keydata, int selection, OSSL_CALLBACK* cb, void* cbarg) noexcept {
  auto* key = static_cast<hybrid_key*>(keydata);
  if (key == nullptr || (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) return 0;
  // Both entries start as terminators, so the list is well formed even if the share is not added
  // below.
  OSSL_PARAM params[2] = {OSSL_PARAM_END, OSSL_PARAM_END};
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
    if (!key->has_public) return 0;
    // The entry points into the key itself and the list lives on this stack frame. The callback
    // must copy whatever it wants to keep before it returns.
    params[0] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, key->share.data(), key->share.size());
  }
  return cb(params, cbarg);
}

// Serves import and export alike, so both describe the same single parameter. Without the public
// bit the list is empty.
const OSSL_PARAM* km_key_types(int selection) noexcept {
  static const OSSL_PARAM with_public[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  static const OSSL_PARAM none[] = {OSSL_PARAM_END};
  return (selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 ? with_public : none;
}

// The key manager and the KEM are registered under one name, so the answer does not depend on the
// operation.
const char* km_query_operation_name(int) noexcept { return hybrid_group_name; }

// ---- KEM ----

struct kem_ctx {
  // Borrowed from the caller of an init function and not freed here. It stays null until an init
  // succeeds, and the operations refuse to run in that state.
  const hybrid_key* key = nullptr;
};

void* kem_newctx(void*) noexcept { return new (std::nothrow) kem_ctx; }

void kem_freectx(void* ctx) noexcept { delete static_cast<kem_ctx*>(ctx); }

// The copy points to the same key as the original, so that key must outlive both contexts.
void* kem_dupctx(void* ctx) noexcept { return new (std::nothrow) kem_ctx(*static_cast<kem_ctx*>(ctx)); }

// Encapsulation needs only the peer's public share. A key without one is refused here, before its
// zeroed array could be taken for a share.
int kem_encapsulate_init(void* ctx, void* provkey, const OSSL_PARAM[]) noexcept {
  const auto* key = static_cast<const hybrid_key*>(provkey);
  if (ctx == nullptr || key == nullptr || !key->has_public) return 0;
  static_cast<kem_ctx*>(ctx)->key = key;
  return 1;
}

// Unlike encapsulation this needs the private halves, so a peer's share set through km_set_params
// is refused.
int kem_decapsulate_init(void* ctx, void* provkey, const OSSL_PARAM[]) noexcept {
  const auto* key = static_cast<const hybrid_key*>(provkey);
  if (ctx == nullptr || key == nullptr || !key->has_private) return 0;
  static_cast<kem_ctx*>(ctx)->key = key;
  return 1;
}

// With no output buffer this reports the sizes only.
int kem_encapsulate(void* vctx, unsigned char* out, std::size_t* outlen, unsigned char* secret,
                    std::size_t* secretlen) noexcept {
  const auto* ctx = static_cast<kem_ctx*>(vctx);
  if (ctx == nullptr || ctx->key == nullptr) return 0;
  if (out == nullptr) {
    if (outlen != nullptr) *outlen = server_share_size;
    if (secretlen != nullptr) *secretlen = secret_size;
    // A size query that gives no place for either size has nothing to report and fails.
    return outlen != nullptr || secretlen != nullptr;
  }
  // All buffers are checked before anything is written. secretlen may be null, in which case
  // secret is taken to have room for 64 bytes; outlen is required and must state at least 1120.
  if (secret == nullptr || outlen == nullptr || *outlen < server_share_size ||
      (secretlen != nullptr && *secretlen < secret_size))
    return 0;
  if (!encapsulate(*ctx->key, out, secret)) {
    // The X25519 half may already have been written when the Kyber half fails, so all 64 bytes are
    // cleared.
    OPENSSL_cleanse(secret, secret_size);
    return 0;
  }
  *outlen = server_share_size;
  if (secretlen != nullptr) *secretlen = secret_size;
  return 1;
}

int kem_decapsulate(void* vctx, unsigned char* out, std::size_t* outlen, const unsigned char* in,
                    std::size_t inlen) noexcept {
  const auto* ctx = static_cast<kem_ctx*>(vctx);
  if (ctx == nullptr || ctx->key == nullptr || outlen == nullptr) return 0;
  if (out == nullptr) {
    *outlen = secret_size;
    return 1;
  }
  // The output may be larger than needed, but the server's share must be exactly 1120 bytes, since
  // decapsulate reads at fixed offsets without a length.
  if (*outlen < secret_size || in == nullptr || inlen != server_share_size) return 0;
  if (!decapsulate(*ctx->key, in, out)) {
    OPENSSL_cleanse(out, secret_size);
    return 0;
  }
  *outlen = secret_size;
  return 1;
}

// ---- Provider ----

// OpenSSL's dispatch tables hold every function as void (*)(void). OpenSSL
// calls each of them from C code without unwind entries on Windows: all are
// noexcept.
template <class F>
auto fn(F* f) {
  // OpenSSL casts the pointer back to the signature that belongs to the function id beside it. The
  // compiler cannot check that pairing, so an id next to the wrong function still builds and goes
  // wrong at the call.
  return reinterpret_cast<void (*)()>(f);
}

// OpenSSL walks the table until it meets the entry with id 0, so new functions go before that
// entry.
const OSSL_DISPATCH keymgmt_functions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, fn(km_new)},
    {OSSL_FUNC_KEYMGMT_FREE, fn(km_free)},
    {OSSL_FUNC_KEYMGMT_GEN_INIT, fn(km_gen_init)},
    {OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, fn(km_gen_set_params)},
    {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, fn(km_gen_settable_params)},
    {OSSL_FUNC_KEYMGMT_GEN, fn(km_gen)},
    {OSSL_FUNC_KEYMGMT_GEN_CLEANUP, fn(km_gen_cleanup)},
    {OSSL_FUNC_KEYMGMT_HAS, fn(km_has)},
    {OSSL_FUNC_KEYMGMT_DUP, fn(km_dup)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, fn(km_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, fn(km_gettable_params)},
    {OSSL_FUNC_KEYMGMT_SET_PARAMS, fn(km_set_params)},
    {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, fn(km_settable_params)},
    {OSSL_FUNC_KEYMGMT_IMPORT, fn(km_import)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, fn(km_key_types)},
    {OSSL_FUNC_KEYMGMT_EXPORT, fn(km_export)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, fn(km_key_types)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, fn(km_query_operation_name)},
    {0, nullptr},
};

const OSSL_DISPATCH kem_functions[] = {
    {OSSL_FUNC_KEM_NEWCTX, fn(kem_newctx)},
    {OSSL_FUNC_KEM_FREECTX, fn(kem_freectx)},
    {OSSL_FUNC_KEM_DUPCTX, fn(kem_dupctx)},
    {OSSL_FUNC_KEM_ENCAPSULATE_INIT, fn(kem_encapsulate_init)},
    {OSSL_FUNC_KEM_ENCAPSULATE, fn(kem_encapsulate)},
    {OSSL_FUNC_KEM_DECAPSULATE_INIT, fn(kem_decapsulate_init)},
    {OSSL_FUNC_KEM_DECAPSULATE, fn(kem_decapsulate)},
    {0, nullptr},
};

// The name has to equal the algorithm name in the TLS group entry below, as libssl uses that one
// to fetch the key manager and the KEM.
const OSSL_ALGORITHM keymgmt_algorithms[] = {
    {hybrid_group_name, algorithm_properties, keymgmt_functions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kem_algorithms[] = {
    {hybrid_group_name, algorithm_properties, kem_functions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// Clearing no_cache lets OpenSSL keep the answer, which suits tables that are constant and static.
// Null tells it that this provider has nothing for the operation.
const OSSL_ALGORITHM* provider_query(void*, int operation_id, int* no_cache) noexcept {
  *no_cache = 0;
  switch (operation_id) {
    case OSSL_OP_KEYMGMT:
      return keymgmt_algorithms;
    case OSSL_OP_KEM:
      return kem_algorithms;
    default:
      return nullptr;
  }
}

// libssl only offers groups whose security reaches the security level
// (the client context sets level 2); a lower figure would drop the group silently.
int provider_capabilities(void*, const char* capability, OSSL_CALLBACK* cb, void* arg) noexcept {
  if (OPENSSL_strcasecmp(capability, "TLS-GROUP") != 0) return 0;
  // OSSL_PARAM holds non-const data; libssl only reads it.
  static char* const name = const_cast<char*>(hybrid_group_name);
  // The size counts the terminating zero byte.
  static const std::size_t name_size = std::strlen(hybrid_group_name) + 1;
  // These are static because OSSL_PARAM stores addresses, not values, and the static table below
  // keeps pointing at them.
  static unsigned id = hybrid_group_id;
  static unsigned bits = security_bits;
  static int min_tls = TLS1_3_VERSION;  // never on TLS 1.2
  static int max_tls = TLS1_3_VERSION;
  // Minus one in both DTLS bounds marks the group as not available in DTLS.
  static int no_dtls = -1;
  // Makes libssl use the encapsulate and decapsulate calls for this group instead of a
  // Diffie-Hellman style derive.
  static unsigned is_kem = 1;
  static const OSSL_PARAM group[] = {
      OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, name, name_size),
      OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, name, name_size),
      OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, name, name_size),
      OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &id),
      OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &bits),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &min_tls),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &max_tls),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &no_dtls),
      OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &no_dtls),
      OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &is_kem),
      OSSL_PARAM_END,
  };
  // The callback is invoked once per group, and its result becomes the result of the query.
  return cb(group, arg);
}

void provider_teardown(void*) noexcept {}

const OSSL_DISPATCH provider_functions[] = {
    {OSSL_FUNC_PROVIDER_TEARDOWN, fn(provider_teardown)},
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, fn(provider_query)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, fn(provider_capabilities)},
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) noexcept {
  *out = provider_functions;
  *provctx = const_cast<OSSL_DISPATCH*>(provider_functions);  // no state; must not be null
  return 1;
}

// Loaded once; unloaded by a static destructor, which runs before OpenSSL's
// own exit handler (registered earlier, by the first OpenSSL call below).
class providers {
 public:
  // Members that fail to load stay null, and ok() reports that. The error mark set here brackets
  // the attempt, so a failed load does not leave its errors in the queue of the calling thread.
  providers() {
    ERR_set_mark();
    // The default provider first: once any provider is loaded explicitly,
    // OpenSSL no longer falls back to loading it by itself.
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    // The hybrid is registered and loaded only if the default provider is there, because X25519,
    // the random bytes and the hashes all come from OpenSSL's own algorithms.
    if (default_ != nullptr && OSSL_PROVIDER_add_builtin(nullptr, provider_name, provider_init) == 1)
      hybrid_ = OSSL_PROVIDER_load(nullptr, provider_name);
    if (ok())
      ERR_clear_last_mark();
    else
      ERR_pop_to_mark();
  }
  providers(const providers&) = delete;
  providers& operator=(const providers&) = delete;
  // Unloads in the reverse order of loading and skips whatever did not load.
  ~providers() {
    if (hybrid_ != nullptr) OSSL_PROVIDER_unload(hybrid_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
  }

  bool ok() const { return default_ != nullptr && hybrid_ != nullptr; }

 private:
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* hybrid_ = nullptr;
};

}  // namespace

bool load_hybrid_group() {
  // Initialisation of a local static runs once even when threads race for it. A failed attempt is
  // remembered as well: later calls return false without trying again.
  static const providers loaded;
  return loaded.ok();
}

}  // namespace tiwo::tls
