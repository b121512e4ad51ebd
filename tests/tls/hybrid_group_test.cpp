/*
 * Checks the hybrid key exchange group at two levels. Two tests drive it through EVP against a
 * peer put together by hand from X25519 and the kyber768 functions, and compare the resulting
 * secrets byte for byte. The others run TLS handshakes, first in process over a BIO pair and then
 * against a spawned openssl s_server, while a message callback collects the client's hellos so
 * that offered groups and share sizes can be compared. The group has to be loaded before any of
 * this, because the tests find it by name in the default library context. In shares and secrets
 * alike the X25519 part takes the first 32 bytes and the Kyber part the rest.
 */
#include "tls/hybrid_group.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tls/kyber768.hpp"

namespace kyber = tiwo::tls::kyber768;

// POSIX leaves it to the program to declare this; posix_spawnp below needs it to hand the
// environment on.
extern char** environ;

namespace {

// A deleter with the free function baked into its type, so an owned pointer stores no function
// pointer and cannot be paired with the wrong one at run time.
template <auto F>
struct call {
  template <class T>
  void operator()(T* p) const {
    F(p);
  }
};
template <class T, auto F>
using owned = std::unique_ptr<T, call<F>>;
using pkey_ptr = owned<EVP_PKEY, EVP_PKEY_free>;
using pkey_ctx_ptr = owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using x509_ptr = owned<X509, X509_free>;
using ssl_ctx_ptr = owned<SSL_CTX, SSL_CTX_free>;
using ssl_ptr = owned<SSL, SSL_free>;

using bytes = std::vector<uint8_t>;

// 32 bytes of X25519 public key plus 1184 of Kyber768 public key.
constexpr std::size_t client_share_size = 1216;
// 32 bytes of X25519 public key plus 1088 of Kyber768 ciphertext.
constexpr std::size_t server_share_size = 1120;
// A provider's group has no NID of its own, so libssl reports its TLS code with a marker bit set.
// SSL_get_negotiated_group is compared with this value, not with the bare 0x6399.
constexpr int hybrid_nid = TLSEXT_nid_unknown | 0x6399;  // how libssl names a provider's group

class HybridGroup : public ::testing::Test {
 protected:
  // Runs once, before the first test that uses this fixture.
  static void SetUpTestSuite() { ASSERT_TRUE(tiwo::tls::load_hybrid_group()); }
};

// ---- X25519 by hand, for building the other side of the exchange ----

pkey_ptr x25519_key() { return pkey_ptr(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")); }

bytes x25519_public(EVP_PKEY* key) {
  bytes pub(32);
  std::size_t len = pub.size();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, pub.data(), &len), 1);
  return pub;
}

// Reads exactly 32 bytes at peer_pub, so a whole share can be passed and its Kyber part is
// ignored. A failure is recorded in the test and the returned bytes are then not a usable secret.
bytes x25519_derive(EVP_PKEY* key, const uint8_t* peer_pub) {
  pkey_ptr peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_pub, 32));
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  bytes out(32);
  std::size_t len = out.size();
  const bool ok = peer && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
                  EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1;
  EXPECT_TRUE(ok);
  return out;
}

// The second argument can be any range of bytes, which lets the Kyber types be appended without
// first copying them into a vector.
bytes concat(const bytes& a, const auto& b) {
  bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// ---- The group through OpenSSL's EVP interface, as libssl drives it ----

pkey_ptr generate_client_key() {
  // The group name serves twice: as the key type that selects the implementation, and as the group
  // parameter set after keygen_init.
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, tiwo::tls::hybrid_group_name, nullptr));
  EVP_PKEY* key = nullptr;
  const bool ok = ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_group_name(ctx.get(), tiwo::tls::hybrid_group_name) == 1 &&
                  EVP_PKEY_keygen(ctx.get(), &key) == 1;
  // On failure key is still null, so callers must check the result before using it.
  EXPECT_TRUE(ok);
  return pkey_ptr(key);
}

// What a server makes of a client's share: a parameters-only key, then the share.
pkey_ptr peer_key(const bytes& share) {
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, tiwo::tls::hybrid_group_name, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), tiwo::tls::hybrid_group_name) != 1 ||
      EVP_PKEY_paramgen(ctx.get(), &key) != 1)
    return nullptr;
  // Takes ownership before the share is set, so that the refusal path on the next line frees the
  // key as well.
  pkey_ptr owned_key(key);
  // This is where a share of the wrong length is expected to be turned down; the tests see that as
  // a null key.
  if (EVP_PKEY_set1_encoded_public_key(key, share.data(), share.size()) != 1) return nullptr;
  return owned_key;
}

// Calls EVP twice, first with no buffer to learn the size and then to get the secret. A refusal at
// either call gives nullopt, so a caller cannot tell which of them failed.
std::optional<bytes> decapsulate(EVP_PKEY* key, const bytes& server_share) {
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_decapsulate_init(ctx.get(), nullptr) != 1 ||
      EVP_PKEY_decapsulate(ctx.get(), nullptr, &len, server_share.data(), server_share.size()) != 1)
    return std::nullopt;
  EXPECT_EQ(len, 64U) << "size query";
  bytes secret(len);
  if (EVP_PKEY_decapsulate(ctx.get(), secret.data(), &len, server_share.data(), server_share.size()) != 1)
    return std::nullopt;
  secret.resize(len);
  return secret;
}

}  // namespace

// The provider plays the client here and the hand-built side plays the server; the next test swaps
// the roles.
TEST_F(HybridGroup, ClientKeyAgreesWithAServerBuiltByHand) {
  const auto key = generate_client_key();
  ASSERT_TRUE(key);

  // libssl asks for the size with no buffer before fetching the share.
  std::size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len), 1);
  EXPECT_EQ(len, client_share_size);
  unsigned char* raw = nullptr;
  // Allocates a copy of the share and returns its length, or 0 on failure. The length is asserted
  // before raw is read, and the copy has to go back through OPENSSL_free.
  len = EVP_PKEY_get1_encoded_public_key(key.get(), &raw);
  ASSERT_EQ(len, client_share_size);
  const bytes share(raw, raw + len);
  OPENSSL_free(raw);

  // The server's half: X25519 on the first 32 bytes, Kyber on the rest.
  const auto server_x = x25519_key();
  ASSERT_TRUE(server_x);
  kyber::public_key pk;
  // 1216 - 32 leaves the 1184 bytes of the Kyber public key. The size was asserted above, so the
  // copy fills pk without running past it.
  std::copy(share.begin() + 32, share.end(), pk.begin());
  auto enc = kyber::encapsulate(pk);
  ASSERT_TRUE(enc.ok());
  const bytes server_share = concat(x25519_public(server_x.get()), enc->ct);
  // Order matters: the X25519 secret comes first and the Kyber secret second, 64 bytes in all.
  // Swapping them would still give the right length but not the same keys as the peer.
  const bytes expected = concat(x25519_derive(server_x.get(), share.data()), enc->ss);

  const auto secret = decapsulate(key.get(), server_share);
  ASSERT_TRUE(secret);
  EXPECT_EQ(*secret, expected);

  // A damaged ciphertext still decapsulates (implicit rejection), to another Kyber secret.
  bytes damaged = server_share;
  // Flips one bit in the last byte, which belongs to the ciphertext, so the X25519 half of the
  // share stays intact.
  damaged.back() ^= 0x80;
  const auto rejected = decapsulate(key.get(), damaged);
  ASSERT_TRUE(rejected);
  // The halves are compared separately: the first 32 bytes must be unchanged and only the last 32
  // may differ, which shows that the secret is a plain concatenation of the two.
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 32, rejected->begin()));
  EXPECT_FALSE(std::equal(expected.begin() + 32, expected.end(), rejected->begin() + 32));

  // Malformed server shares are refused.
  bytes short_share(server_share.begin(), server_share.end() - 1);
  // The lengths tried are 1119 and 1121, one byte either side of the valid 1120.
  bytes long_share = concat(server_share, bytes{0});
  bytes low_order = server_share;  // an X25519 point of small order: all-zero secret
  // The length stays correct here, so the refusal has to come from the X25519 half and not from a
  // size check.
  std::fill(low_order.begin(), low_order.begin() + 32, 0);
  for (const auto* bad : {&short_share, &long_share, &low_order}) EXPECT_FALSE(decapsulate(key.get(), *bad));
}

TEST_F(HybridGroup, EncapsulatesToAClientShareBuiltByHand) {
  const auto client_x = x25519_key();
  ASSERT_TRUE(client_x);
  auto kp = kyber::generate();
  ASSERT_TRUE(kp.ok());
  const bytes share = concat(x25519_public(client_x.get()), kp->pk);

  // 1215 and 1217 bytes, one either side of the valid 1216.
  EXPECT_FALSE(peer_key(bytes(share.begin(), share.end() - 1))) << "short share accepted";
  EXPECT_FALSE(peer_key(concat(share, bytes{0}))) << "long share accepted";
  const auto key = peer_key(share);
  ASSERT_TRUE(key);

  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(EVP_PKEY_encapsulate_init(ctx.get(), nullptr), 1);
  std::size_t out_len = 0;
  std::size_t secret_len = 0;
  // With null buffers the call only reports both sizes, which the vectors below are allocated
  // from.
  ASSERT_EQ(EVP_PKEY_encapsulate(ctx.get(), nullptr, &out_len, nullptr, &secret_len), 1);
  ASSERT_EQ(out_len, server_share_size);
  ASSERT_EQ(secret_len, 64U);
  bytes out(out_len);
  bytes secret(secret_len);
  ASSERT_EQ(EVP_PKEY_encapsulate(ctx.get(), out.data(), &out_len, secret.data(), &secret_len), 1);

  // A parameters-only key with a peer's share has no secret to decapsulate with.
  pkey_ctx_ptr dctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  EXPECT_NE(EVP_PKEY_decapsulate_init(dctx.get(), nullptr), 1);

  kyber::ciphertext ct;
  // The ciphertext starts after the 32 bytes of the provider's X25519 public key; what is left is
  // 1120 - 32 = 1088 bytes.
  std::copy(out.begin() + 32, out.end(), ct.begin());
  auto ss = kyber::decapsulate(kp->sk, ct);
  ASSERT_TRUE(ss.ok());
  // The client's half done by hand: out.data() points at the provider's X25519 key, of which
  // x25519_derive reads the first 32 bytes.
  EXPECT_EQ(secret, concat(x25519_derive(client_x.get(), out.data()), *ss));
}

// ---- TLS handshakes ----

namespace {

struct server_identity {
  pkey_ptr key;
  x509_ptr cert;
};

// A throwaway self-signed P-256 certificate; nothing is kept.
server_identity make_identity() {
  server_identity id{pkey_ptr(EVP_EC_gen("P-256")), x509_ptr(X509_new())};
  X509* c = id.cert.get();
  // Points into the certificate and is not freed separately. Adding the CN through it edits the
  // subject in place, and the same name is then copied to the issuer, which makes the certificate
  // self-issued.
  X509_NAME* name = X509_get_subject_name(c);
  // The steps run left to right and stop at the first failure. Signing comes last because the
  // signature covers all the fields set before it. The validity runs from an hour ago to an hour
  // ahead, which tolerates small clock differences.
  const bool ok = id.key && c && X509_set_version(c, X509_VERSION_3) == 1 &&
                  ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(c), 3600) != nullptr &&
                  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1 &&
                  X509_set_issuer_name(c, name) == 1 && X509_set_pubkey(c, id.key.get()) == 1 &&
                  X509_sign(c, id.key.get(), EVP_sha256()) > 0;
  EXPECT_TRUE(ok);
  return id;
}

constexpr const char* client_groups = "X25519Kyber768Draft00:X25519:P-256:P-384:P-521";

// What the client put in its ClientHellos.
struct hello {
  std::vector<uint16_t> groups;
  std::vector<std::pair<uint16_t, std::size_t>> shares;  // group, share length
};

// Needs two readable bytes at p; 0x63 0x99 gives 0x6399.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Expects the message from its handshake header on, without a record header. Unlike the parser in
// client_hello.hpp it does not report malformed input: it stops and returns what it has collected
// so far.
hello parse_client_hello(const uint8_t* p, std::size_t len) {
  hello h;
  std::size_t pos = 4 + 2 + 32;  // handshake header, legacy version, random
  // The skips check the bounds before reading a length but may leave pos beyond len; the check
  // after them catches that. A 32-byte session id, for example, moves pos from 38 to 38 + 1 + 32 =
  // 71.
  auto skip8 = [&] { pos += 1 + (pos < len ? p[pos] : 0); };
  auto skip16 = [&] { pos += 2 + (pos + 1 < len ? be16(p + pos) : 0); };
  skip8();   // session id
  skip16();  // cipher suites
  skip8();   // compression methods
  if (pos + 2 > len) return h;
  // Clamped to len, so an extensions length that claims too much cannot lead the loop outside the
  // message.
  const std::size_t end = std::min(len, pos + 2 + be16(p + pos));
  for (pos += 2; pos + 4 <= end;) {
    const uint16_t type = be16(p + pos);
    const std::size_t ext_len = be16(p + pos + 2);
    const uint8_t* body = p + pos + 4;
    // Moves to the next extension before this one is read, so that the check against end proves
    // the whole body is inside the message.
    pos += 4 + ext_len;
    if (pos > end) break;
    if (type == 10) {  // supported_groups
      // Starts at 2 to step over the list's own length field.
      for (std::size_t i = 2; i + 1 < ext_len; i += 2) h.groups.push_back(be16(body + i));
    } else if (type == 51) {  // key_share
      // Each entry is a group, a length and the share. With one hybrid share ext_len is 2 + 4 +
      // 1216 = 1222; i goes from 2 to 1222 and the loop ends.
      for (std::size_t i = 2; i + 4 <= ext_len;) {
        const std::size_t share_len = be16(body + i + 2);
        h.shares.emplace_back(be16(body + i), share_len);
        i += 4 + share_len;
      }
    }
  }
  return h;
}

// Called by libssl for messages in both directions, so it filters for sent handshake messages of
// type ClientHello. arg must point to a vector of hello that lives as long as the handshake; it is
// set on each connection, not on the context.
void record_client_hello(int write_p, int, int content_type, const void* buf, std::size_t len, SSL*, void* arg) {
  const auto* p = static_cast<const uint8_t*>(buf);
  if (write_p == 1 && content_type == SSL3_RT_HANDSHAKE && len > 4 && p[0] == SSL3_MT_CLIENT_HELLO)
    static_cast<std::vector<hello>*>(arg)->push_back(parse_client_hello(p, len));
}

// Does not turn on certificate verification, and a libssl client does not ask for it by default,
// so the self-signed certificate does not stop the handshake.
ssl_ctx_ptr client_context(int max_version) {
  ssl_ctx_ptr ctx(SSL_CTX_new(TLS_client_method()));
  EXPECT_TRUE(ctx);
  if (!ctx) return ctx;
  EXPECT_EQ(SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION), 1);
  EXPECT_EQ(SSL_CTX_set_max_proto_version(ctx.get(), max_version), 1);
  EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), client_groups), 1);
  SSL_CTX_set_msg_callback(ctx.get(), record_client_hello);
  return ctx;
}

// Sets no protocol limits, which leaves the client's maximum to decide the version. The context
// takes its own references to the key and certificate, so id keeps ownership of its pair.
ssl_ctx_ptr server_context(const server_identity& id, const char* groups) {
  ssl_ctx_ptr ctx(SSL_CTX_new(TLS_server_method()));
  EXPECT_TRUE(ctx);
  if (!ctx) return ctx;
  EXPECT_EQ(SSL_CTX_use_certificate(ctx.get(), id.cert.get()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), id.key.get()), 1);
  EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), groups), 1);
  return ctx;
}

// Drives both ends over a BIO pair until both finish or neither moves.
bool handshake(SSL* client, SSL* server) {
  BIO* a = nullptr;
  BIO* b = nullptr;
  if (BIO_new_bio_pair(&a, 0, &b, 0) != 1) return false;
  // Passing the same BIO for reading and writing hands over a single reference. From here each SSL
  // owns its end of the pair and frees it.
  SSL_set_bio(client, a, a);
  SSL_set_bio(server, b, b);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  // WANT_READ is normal while one side waits for the other, so a stalled pair shows no error and
  // is ended by the round limit. A TLS 1.3 handshake takes two rounds, or three with a
  // HelloRetryRequest.
  for (int round = 0; round < 20; ++round) {
    // A side that has already finished just returns 1 again, so calling both in each round does no
    // harm.
    const int c = SSL_do_handshake(client);
    const int s = SSL_do_handshake(server);
    if (c == 1 && s == 1) return true;
    for (auto [ssl, rc] : {std::pair{client, c}, std::pair{server, s}}) {
      const int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, rc);
      if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
    }
  }
  return false;
}

// The codes of client_groups, in the same order; the comparisons below depend on that order.
const std::vector<uint16_t> all_groups = {0x6399, 0x001d, 0x0017, 0x0018, 0x0019};
const std::vector<uint16_t> classic_groups = {0x001d, 0x0017, 0x0018, 0x0019};

}  // namespace

TEST_F(HybridGroup, TlsHandshakesInProcess) {
  struct row {
    const char* name;
    int client_max;
    const char* server_groups;
    int version;
    int group;
    std::size_t hellos;  // 2 after a HelloRetryRequest
    std::vector<uint16_t> offered;
    std::vector<std::pair<uint16_t, std::size_t>> first_shares;
  };
  // The first hello carries a share for the hybrid group alone. A server that supports it can
  // answer at once, even if it lists P-256 first, so that row expects one hello. The X25519-only
  // server has no share to use and must ask again, hence two. The TLS 1.2 row expects no shares at
  // all.
  const row rows[] = {
      {"server with the hybrid group", TLS1_3_VERSION, "X25519Kyber768Draft00:X25519", TLS1_3_VERSION, hybrid_nid, 1,
       all_groups, {{0x6399, client_share_size}}},
      {"server with X25519 only", TLS1_3_VERSION, "X25519", TLS1_3_VERSION, NID_X25519, 2, all_groups,
       {{0x6399, client_share_size}}},
      {"server preferring P-256", TLS1_3_VERSION, "P-256:X25519Kyber768Draft00", TLS1_3_VERSION, hybrid_nid, 1,
       all_groups, {{0x6399, client_share_size}}},
      // The hybrid group is not offered on TLS 1.2.
      {"client capped at TLS 1.2", TLS1_2_VERSION, "X25519Kyber768Draft00:X25519", TLS1_2_VERSION, NID_X25519, 1,
       classic_groups, {}},
  };
  const auto id = make_identity();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto cctx = client_context(r.client_max);
    const auto sctx = server_context(id, r.server_groups);
    ASSERT_TRUE(cctx && sctx);
    ssl_ptr client(SSL_new(cctx.get()));
    ssl_ptr server(SSL_new(sctx.get()));
    ASSERT_TRUE(client && server);
    std::vector<hello> hellos;
    // Must be set before the handshake, as the callback writes through it. Each row has its own
    // vector, so hellos are counted per connection.
    SSL_set_msg_callback_arg(client.get(), &hellos);

    ASSERT_TRUE(handshake(client.get(), server.get()));
    EXPECT_EQ(SSL_version(client.get()), r.version);
    EXPECT_EQ(SSL_get_negotiated_group(client.get()), r.group);
    EXPECT_EQ(SSL_get_negotiated_group(server.get()), r.group);
    // Asserted, not just expected, because the lines below index into the vector.
    ASSERT_EQ(hellos.size(), r.hellos);
    EXPECT_EQ(hellos[0].groups, r.offered);
    EXPECT_EQ(hellos[0].shares, r.first_shares);
    if (r.hellos == 2) {
      EXPECT_EQ(hellos[1].shares, (decltype(r.first_shares){{0x001d, 32}}));
    }

    // Both ends hold the same keys: data crosses.
    const char ping[] = "ping";
    // sizeof ping is 5 and includes the terminating zero, so got arrives as a complete string for
    // the comparison.
    char got[sizeof ping] = {};
    ASSERT_EQ(SSL_write(client.get(), ping, sizeof ping), static_cast<int>(sizeof ping));
    ASSERT_EQ(SSL_read(server.get(), got, sizeof got), static_cast<int>(sizeof ping));
    EXPECT_STREQ(got, ping);
  }
}

namespace {

// `openssl s_server` on a loopback port, without the hybrid group.
class s_server {
 public:
  // Each early return leaves ready_ false and pid_ at -1, so a half-built object is still valid to
  // destroy and the test only has to look at ready().
  explicit s_server(const server_identity& id) {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("hybrid_s_server_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    if (!write_pem(id)) return;
    port_ = free_port();
    if (port_ == 0) return;

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both stdout and stderr go to the pipe, so the ACCEPT line is seen whichever of them it is
    // printed to.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    const std::string cert = (dir_ / "cert.pem").string();
    const std::string key = (dir_ / "key.pem").string();
    // -www makes the server answer by itself instead of relaying its standard input, and -naccept
    // 1 makes it exit after one connection.
    const char* argv[] = {"openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
                          "-key", key.c_str(), "-www", "-naccept", "1", nullptr};
    // Looks openssl up in PATH and returns an error number instead of setting errno. The parent
    // closes its copy of the write end right afterwards; otherwise a child that dies early would
    // never show up as end of file in wait_for_accept.
    const int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The pid is unspecified after a failed spawn, and the destructor must not signal it.
    if (rc != 0) pid_ = -1;
    ready_ = pid_ > 0 && wait_for_accept(out[0]);
    ::close(out[0]);
  }
  // The object owns a process and a directory, and a copy would clean both up twice.
  s_server(const s_server&) = delete;
  s_server& operator=(const s_server&) = delete;
  ~s_server() {
    // The child may already have exited after its one connection. Until waitpid collects it the
    // pid stays reserved, so the signal cannot reach an unrelated process.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload taking an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  bool write_pem(const server_identity& id) {
    bool ok = true;
    FILE* f = std::fopen((dir_ / "cert.pem").c_str(), "w");
    ok = f != nullptr && PEM_write_X509(f, id.cert.get()) == 1;
    if (f != nullptr) std::fclose(f);
    f = std::fopen((dir_ / "key.pem").c_str(), "w");
    // Null cipher and passphrase arguments write the key unencrypted, so s_server can load it
    // without prompting. The file is closed before the server is spawned, which flushes it to
    // disk.
    ok = ok && f != nullptr && PEM_write_PrivateKey(f, id.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f != nullptr) std::fclose(f);
    return ok;
  }

  // s_server takes no port 0: ask the kernel for a free one and let it go.
  static uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    // sin_port is still zero at bind, which asks the kernel to choose; getsockname then reads the
    // choice back. The result stays 0 if any step fails, and the constructor takes that as an
    // error.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
  }

  // s_server prints ACCEPT once it listens.
  static bool wait_for_accept(int fd) {
    std::string seen;
    char buf[256];
    // At most 100 polls of 100 ms, so a silent server is given up on after about ten seconds.
    // Output accumulates in seen, so the word is found even when split over two reads, such as
    // "ACC" and "EPT".
    for (int i = 0; i < 100 && seen.find("ACCEPT") == std::string::npos; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // End of file means the child has closed its output, so waiting longer is pointless.
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find("ACCEPT") != std::string::npos;
  }

  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Returns a connected socket that the caller must close, or -1, in which case nothing is left
// open.
int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A guard against a hung peer, not a measure of speed.
  timeval limit{20, 0};
  if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

TEST_F(HybridGroup, RealServerWithoutTheGroupRetriesWithX25519) {
  const auto id = make_identity();
  s_server server(id);
  // Without this check a server that failed to start would show up later as a confusing connection
  // failure.
  ASSERT_TRUE(server.ready()) << "openssl s_server did not start";

  const auto ctx = client_context(TLS1_3_VERSION);
  ASSERT_TRUE(ctx);
  ssl_ptr client(SSL_new(ctx.get()));
  ASSERT_TRUE(client);
  std::vector<hello> hellos;
  SSL_set_msg_callback_arg(client.get(), &hellos);
  const int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  // The descriptor stays with the caller: SSL_free does not close it, which is why the test does
  // so itself at the end.
  ASSERT_EQ(SSL_set_fd(client.get(), fd), 1);

  const int rc = SSL_connect(client.get());
  EXPECT_EQ(rc, 1) << "handshake failed: " << SSL_get_error(client.get(), rc);
  if (rc == 1) {
    EXPECT_EQ(SSL_version(client.get()), TLS1_3_VERSION);
    EXPECT_EQ(SSL_get_negotiated_group(client.get()), NID_X25519);
    // Guards the hellos[1] access below as well as checking that the retry took place.
    ASSERT_EQ(hellos.size(), 2U) << "no HelloRetryRequest";
    EXPECT_EQ(hellos[0].groups, all_groups);
    EXPECT_EQ(hellos[0].shares, (decltype(hellos[0].shares){{0x6399, client_share_size}}));
    EXPECT_EQ(hellos[1].shares, (decltype(hellos[1].shares){{0x001d, 32}}));
    SSL_shutdown(client.get());
  }
  // The SSL goes first because it still refers to the descriptor that is closed next.
  client.reset();
  ::close(fd);
}
