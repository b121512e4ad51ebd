/*
 * Implements the Kyber-768 key encapsulation on top of OpenSSL's SHA-3 functions and random bytes.
 * Polynomials are multiplied in the NTT domain with Montgomery arithmetic, so factors of 2^16
 * travel with the values and each path has to cancel them before noise or a message is added. The
 * cpa functions do the bare encryption; the public functions wrap them with hashes, and
 * decapsulate encrypts again to check the ciphertext. Hash failures are collected in a hasher and
 * looked at once at the end of an operation. Work on secrets uses masks and multiplications
 * instead of branches and divisions.
 */
#include "tls/kyber768.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

namespace tiwo::tls::kyber768 {
namespace {

constexpr int n = 256;
constexpr int k = 3;
constexpr int16_t q = 3329;
// 3329 * -3327 = -11075583, which is 1 - 169 * 2^16 and so 1 modulo 2^16.
constexpr int16_t qinv = -3327;  // q^-1 mod 2^16
constexpr int du = 10;
constexpr int dv = 4;

constexpr std::size_t poly_bytes = 384;  // 256 coefficients of 12 bits
constexpr std::size_t polyvec_bytes = k * poly_bytes;
constexpr std::size_t compressed_u_bytes = k * n * du / 8;  // 960
constexpr std::size_t compressed_v_bytes = n * dv / 8;      // 128
constexpr std::size_t cpa_secret_key_size = polyvec_bytes;
constexpr std::size_t xof_block = 168;  // SHAKE-128 rate
// Each coefficient takes four random bits, which gives 128 bytes for 256 coefficients.
constexpr std::size_t noise_bytes = 2 * n / 4;  // eta = 2

static_assert(public_key_size == polyvec_bytes + 32);
// 1152 + 1184 + 64 = 2400: the encryption key, the public key, and then the public key's hash and
// the rejection seed at 32 bytes each.
static_assert(secret_key_size == cpa_secret_key_size + public_key_size + 64);
static_assert(ciphertext_size == compressed_u_bytes + compressed_v_bytes);

using bytes = std::span<const uint8_t>;

// ---- Arithmetic mod q ----

// a * 2^-16 mod q, for |a| < q * 2^15; result in (-q, q).
int16_t montgomery_reduce(int32_t a) {
  // t is chosen so that t * q has the same low 16 bits as a. The subtraction then clears those
  // bits and the shift loses nothing. For a = 1, t is -3327 and the result is 11075584 >> 16 =
  // 169, which is 2^-16 mod q.
  const auto t = static_cast<int16_t>(static_cast<int16_t>(a) * qinv);
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * q) >> 16);
}

// The product comes out with an extra factor 2^-16, which vanishes if one operand is in Montgomery
// form. With one operand in (-q, q), the other may be any int16_t without breaking the bound of
// montgomery_reduce.
int16_t fqmul(int16_t a, int16_t b) { return montgomery_reduce(static_cast<int32_t>(a) * b); }

// The centred representative of a mod q.
int16_t barrett_reduce(int16_t a) {
  // v is 2^26 / q rounded, 20159, so t is a / q rounded to the nearest integer. 1664 gives t = 0
  // and stays, while 1665 gives t = 1 and becomes -1664.
  constexpr int32_t v = ((1 << 26) + q / 2) / q;
  const auto t = static_cast<int16_t>((v * a + (1 << 25)) >> 26);
  return static_cast<int16_t>(a - t * q);
}

// Powers of 17 (a primitive 256th root of unity mod q) in bit-reversed order,
// in Montgomery form, centred.
constexpr std::array<int16_t, 128> make_zetas() {
  std::array<int16_t, 128> z{};
  for (unsigned i = 0; i < 128; ++i) {
    unsigned brv = 0;
    // Reverses the seven bits of i, so i = 1 becomes exponent 64. This is the order in which ntt
    // consumes the table.
    for (unsigned b = 0; b < 7; ++b) brv |= ((i >> b) & 1U) << (6 - b);
    int64_t p = 1;
    for (unsigned e = 0; e < brv; ++e) p = p * 17 % q;
    // Multiplies by 2^16 mod q, which is 2285. Entry 0 is thus 2285, centred to -1044.
    int64_t m = p * ((int64_t{1} << 16) % q) % q;
    if (m > q / 2) m -= q;
    z[i] = static_cast<int16_t>(m);
  }
  return z;
}
constexpr std::array<int16_t, 128> zetas = make_zetas();
static_assert(zetas[0] == -1044 && zetas[1] == -758 && zetas[127] == 1628);

struct poly {
  std::array<int16_t, n> c{};
};
using polyvec = std::array<poly, k>;

void poly_reduce(poly& p) {
  for (auto& x : p.c) x = barrett_reduce(x);
}

// Forward NTT, output reduced.
void ntt(poly& p) {
  auto& r = p.c;
  unsigned z = 1;
  // Seven layers, with len going from 128 to 2, use zetas 1 to 127 once each. The transform stops
  // at pairs of coefficients, which is why basemul multiplies polynomials of degree one.
  for (unsigned len = 128; len >= 2; len >>= 1) {
    for (unsigned start = 0; start < n; start += 2 * len) {
      const int16_t zeta = zetas[z++];
      for (unsigned j = start; j < start + len; ++j) {
        const int16_t t = fqmul(zeta, r[j + len]);
        // No reduction is needed inside the layers: each adds less than q to the magnitude, so
        // inputs below q stay below 8q = 26632, which fits int16_t.
        r[j + len] = static_cast<int16_t>(r[j] - t);
        r[j] = static_cast<int16_t>(r[j] + t);
      }
    }
  }
  poly_reduce(p);
}

// Inverse NTT; the result is multiplied by the Montgomery factor 2^16.
void invntt_tomont(poly& p) {
  auto& r = p.c;
  // 2^25 mod q. It undoes the doubling of the seven layers (1 / 128) and, after the 2^-16 of
  // fqmul, leaves one factor 2^16 in the result.
  constexpr int16_t f = 1441;  // mont^2 / 128
  unsigned z = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < n; start += 2 * len) {
      // Runs through the table backwards, undoing the layers of ntt from last to first.
      const int16_t zeta = zetas[z--];
      for (unsigned j = start; j < start + len; ++j) {
        const int16_t t = r[j];
        // The sum has to be reduced in each layer, as it would otherwise keep doubling. The
        // difference on the next line is reduced by fqmul.
        r[j] = barrett_reduce(static_cast<int16_t>(t + r[j + len]));
        r[j + len] = fqmul(zeta, static_cast<int16_t>(r[j + len] - t));
      }
    }
  }
  for (auto& x : r) x = fqmul(x, f);
}

// Multiplies a[0] + a[1]X by b[0] + b[1]X modulo X^2 - zeta. Both results carry one factor 2^-16,
// since zeta's Montgomery form cancels the second one in r[0]. r must not overlap a or b, because
// r[0] is written before a[0] and b[0] are read again.
void basemul(int16_t* r, const int16_t* a, const int16_t* b, int16_t zeta) {
  r[0] = static_cast<int16_t>(fqmul(fqmul(a[1], b[1]), zeta) + fqmul(a[0], b[0]));
  r[1] = static_cast<int16_t>(fqmul(a[0], b[1]) + fqmul(a[1], b[0]));
}

void poly_basemul(poly& r, const poly& a, const poly& b) {
  for (unsigned i = 0; i < n / 4; ++i) {
    const int16_t zeta = zetas[64 + i];
    basemul(&r.c[4 * i], &a.c[4 * i], &b.c[4 * i], zeta);
    // Neighbouring pairs belong to the roots zeta and -zeta, so one table entry serves four
    // coefficients.
    basemul(&r.c[4 * i + 2], &a.c[4 * i + 2], &b.c[4 * i + 2], static_cast<int16_t>(-zeta));
  }
}

// Adds without reducing. Callers have to keep the sum within int16_t and reduce it themselves.
void poly_add(poly& r, const poly& b) {
  for (unsigned i = 0; i < n; ++i) r.c[i] = static_cast<int16_t>(r.c[i] + b.c[i]);
}

void poly_tomont(poly& p) {
  // 2^32 mod q = 1353. After fqmul this multiplies by 2^16 and cancels the 2^-16 that
  // inner_product leaves.
  constexpr int16_t f = static_cast<int16_t>((uint64_t{1} << 32) % q);
  for (auto& x : p.c) x = fqmul(x, f);
}

// Sum of a[i] * b[i] in the NTT domain, reduced.
poly inner_product(const polyvec& a, const polyvec& b) {
  poly r;
  poly t;
  poly_basemul(r, a[0], b[0]);
  for (unsigned i = 1; i < k; ++i) {
    poly_basemul(t, a[i], b[i]);
    // Each product is below 2q in magnitude, so the sum of three stays below 6q = 19974 and one
    // reduction at the end is enough.
    poly_add(r, t);
  }
  poly_reduce(r);
  return r;
}

// ---- Encodings ----

// The representative in [0, q) of a coefficient in (-q, q).
uint32_t positive(int16_t x) { return static_cast<uint32_t>(static_cast<uint16_t>(x + ((x >> 15) & q))); }

// round(x * 2^d / q) mod 2^d by multiplication, as division may not be constant time.
uint32_t compress(uint32_t x, int d) {
  // 1665 is half of q rounded up, and 1290167 / 2^32 stands in for 1 / q. For x = 1000 and d = 4
  // this is 17665 / 3329, so 5. The mask wraps the top: 3328 gives 16, which becomes 0. x must be
  // in [0, q).
  const uint64_t t = (static_cast<uint64_t>(x) << d) + 1665;
  return static_cast<uint32_t>((t * 1290167) >> 32) & ((1U << d) - 1);
}

// Computes round(y * q / 2^d). Compression loses information: 1000 became 5 with d = 4, and 5
// comes back as 1040.
int16_t decompress(uint32_t y, int d) {
  return static_cast<int16_t>((y * static_cast<uint32_t>(q) + (1U << (d - 1))) >> d);
}

// Packs two 12-bit coefficients into three bytes, low bits first: 0xABC and 0x123 become BC 3A 12.
// Inputs must lie in (-q, q) for positive() to work.
void poly_tobytes(uint8_t* r, const poly& a) {
  for (unsigned i = 0; i < n / 2; ++i) {
    const uint32_t t0 = positive(a.c[2 * i]);
    const uint32_t t1 = positive(a.c[2 * i + 1]);
    r[3 * i + 0] = static_cast<uint8_t>(t0);
    r[3 * i + 1] = static_cast<uint8_t>((t0 >> 8) | (t1 << 4));
    r[3 * i + 2] = static_cast<uint8_t>(t1 >> 4);
  }
}

void poly_frombytes(poly& r, const uint8_t* a) {
  for (unsigned i = 0; i < n / 2; ++i) {
    // The mask keeps the low four bits of the middle byte; the upper four belong to the next
    // coefficient. Values are 12-bit and not reduced, which the input bound of fqmul allows for.
    r.c[2 * i] = static_cast<int16_t>((a[3 * i] | (a[3 * i + 1] << 8)) & 0xFFF);
    r.c[2 * i + 1] = static_cast<int16_t>(((a[3 * i + 1] >> 4) | (a[3 * i + 2] << 4)) & 0xFFF);
  }
}

void polyvec_tobytes(uint8_t* r, const polyvec& a) {
  for (unsigned i = 0; i < k; ++i) poly_tobytes(r + i * poly_bytes, a[i]);
}

void polyvec_frombytes(polyvec& r, const uint8_t* a) {
  for (unsigned i = 0; i < k; ++i) poly_frombytes(r[i], a + i * poly_bytes);
}

// u: 10 bits per coefficient, four coefficients in five bytes.
void polyvec_compress(uint8_t* r, const polyvec& a) {
  for (const auto& p : a) {
    for (unsigned j = 0; j < n / 4; ++j) {
      uint32_t t[4];
      for (unsigned i = 0; i < 4; ++i) t[i] = compress(positive(p.c[4 * j + i]), du);
      // The casts to a byte drop the bits that go into the following byte, so the pieces need no
      // masks.
      r[0] = static_cast<uint8_t>(t[0]);
      r[1] = static_cast<uint8_t>((t[0] >> 8) | (t[1] << 2));
      r[2] = static_cast<uint8_t>((t[1] >> 6) | (t[2] << 4));
      r[3] = static_cast<uint8_t>((t[2] >> 4) | (t[3] << 6));
      r[4] = static_cast<uint8_t>(t[3] >> 2);
      r += 5;
    }
  }
}

void polyvec_decompress(polyvec& r, const uint8_t* a) {
  for (auto& p : r) {
    for (unsigned j = 0; j < n / 4; ++j) {
      const uint32_t t[4] = {
          a[0] | (static_cast<uint32_t>(a[1]) << 8),
          (a[1] >> 2) | (static_cast<uint32_t>(a[2]) << 6),
          (a[2] >> 4) | (static_cast<uint32_t>(a[3]) << 4),
          (a[3] >> 6) | (static_cast<uint32_t>(a[4]) << 2),
      };
      // The mask removes the bits of the next coefficient that came in with the shared byte.
      for (unsigned i = 0; i < 4; ++i) p.c[4 * j + i] = decompress(t[i] & 0x3FF, du);
      a += 5;
    }
  }
}

// v: 4 bits per coefficient.
void poly_compress(uint8_t* r, const poly& a) {
  for (unsigned i = 0; i < n / 2; ++i) {
    const uint32_t t0 = compress(positive(a.c[2 * i]), dv);
    const uint32_t t1 = compress(positive(a.c[2 * i + 1]), dv);
    r[i] = static_cast<uint8_t>(t0 | (t1 << 4));
  }
}

void poly_decompress(poly& r, const uint8_t* a) {
  for (unsigned i = 0; i < n / 2; ++i) {
    r.c[2 * i] = decompress(a[i] & 15U, dv);
    r.c[2 * i + 1] = decompress(a[i] >> 4U, dv);
  }
}

void poly_frommsg(poly& r, const uint8_t* msg) {
  for (unsigned i = 0; i < n / 8; ++i) {
    for (unsigned j = 0; j < 8; ++j) {
      // The mask is all ones for a set bit and zero otherwise, so a message bit becomes 1665 or 0
      // without a branch on it.
      const auto mask = static_cast<int16_t>(-static_cast<int16_t>((msg[i] >> j) & 1));
      r.c[8 * i + j] = static_cast<int16_t>(mask & ((q + 1) / 2));
    }
  }
}

void poly_tomsg(uint8_t* msg, const poly& a) {
  for (unsigned i = 0; i < n / 8; ++i) {
    msg[i] = 0;
    // Compressing to one bit asks whether a coefficient is nearer to q / 2 than to 0 or q: 833 to
    // 2496 give 1, the rest give 0. Noise that stays within those limits is rounded away.
    for (unsigned j = 0; j < 8; ++j) msg[i] |= static_cast<uint8_t>(compress(positive(a.c[8 * i + j]), 1) << j);
  }
}

// Centred binomial distribution with eta = 2 from 128 bytes.
void cbd2(poly& r, const uint8_t* buf) {
  for (unsigned i = 0; i < n / 8; ++i) {
    uint32_t t = 0;
    for (unsigned b = 0; b < 4; ++b) t |= static_cast<uint32_t>(buf[4 * i + b]) << (8 * b);
    // Adds neighbouring bits in parallel, leaving a count from 0 to 2 in each 2-bit field. A
    // coefficient is the difference of two such counts, so it lies in -2 to 2; the bits 0111 give
    // 2 - 1 = 1.
    const uint32_t d = (t & 0x55555555U) + ((t >> 1) & 0x55555555U);
    for (unsigned j = 0; j < 8; ++j) {
      const auto a = static_cast<int16_t>((d >> (4 * j)) & 3);
      const auto b = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
      r.c[8 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// Uniform coefficients below q from 12-bit pieces of buf; returns how many were found.
unsigned rej_uniform(poly& r, const std::vector<uint8_t>& buf) {
  unsigned ctr = 0;
  for (std::size_t pos = 0; ctr < n && pos + 3 <= buf.size(); pos += 3) {
    const uint16_t v0 = static_cast<uint16_t>((buf[pos] | (buf[pos + 1] << 8)) & 0xFFF);
    const uint16_t v1 = static_cast<uint16_t>(((buf[pos + 1] >> 4) | (buf[pos + 2] << 4)) & 0xFFF);
    // Values from q to 4095 are dropped, not reduced, because reducing them would favour small
    // results. The branch is acceptable as the matrix is public.
    if (v0 < q) r.c[ctr++] = static_cast<int16_t>(v0);
    // The first candidate may have filled the last place, so the count is tested again before
    // writing.
    if (ctr < n && v1 < q) r.c[ctr++] = static_cast<int16_t>(v1);
  }
  return ctr;
}

// ---- Hashes from OpenSSL ----

struct digests {
  // A fetch that fails leaves a null pointer here, which hasher::run turns into a recorded
  // failure.
  EVP_MD* sha3_256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  EVP_MD* sha3_512 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
  EVP_MD* shake128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
  EVP_MD* shake256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);

  digests() = default;
  digests(const digests&) = delete;
  digests& operator=(const digests&) = delete;
  ~digests() {
    EVP_MD_free(sha3_256);
    EVP_MD_free(sha3_512);
    EVP_MD_free(shake128);
    EVP_MD_free(shake256);
  }
};

// Fetched once; released before OpenSSL's own exit handler runs, which was
// registered first.
const digests& md() {
  static const digests d;
  return d;
}

// One operation's hashing. A failure (only an allocation or provider problem)
// is remembered and reported once the operation ends.
class hasher {
 public:
  bool ok() const { return ok_; }

  // Hashes the parts as if they were joined. After a failed step the rest is skipped and the
  // output is filled with zeros, so later code works on defined bytes until the caller asks ok().
  // A success does not reset an earlier failure.
  void run(const EVP_MD* m, std::initializer_list<bytes> parts, uint8_t* out, std::size_t out_len, bool xof) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    bool good = c != nullptr && m != nullptr && EVP_DigestInit_ex(c, m, nullptr) == 1;
    for (const auto& p : parts) good = good && EVP_DigestUpdate(c, p.data(), p.size()) == 1;
    if (xof)
      good = good && EVP_DigestFinalXOF(c, out, out_len) == 1;
    else
      good = good && EVP_DigestFinal_ex(c, out, nullptr) == 1;
    EVP_MD_CTX_free(c);
    if (!good) {
      ok_ = false;
      std::fill_n(out, out_len, uint8_t{0});
    }
  }

  // H: SHA3-256.
  void h(std::initializer_list<bytes> in, uint8_t* out) { run(md().sha3_256, in, out, 32, false); }
  // G: SHA3-512.
  void g(std::initializer_list<bytes> in, uint8_t* out) { run(md().sha3_512, in, out, 64, false); }
  // KDF and PRF: SHAKE-256.
  void shake256(std::initializer_list<bytes> in, uint8_t* out, std::size_t len) {
    run(md().shake256, in, out, len, true);
  }
  void shake128(std::initializer_list<bytes> in, uint8_t* out, std::size_t len) {
    run(md().shake128, in, out, len, true);
  }

  // Derives one small polynomial from the seed and a nonce. Callers count the nonce up so that
  // polynomials from the same seed differ.
  void noise(poly& r, const uint8_t* seed32, uint8_t nonce) {
    uint8_t buf[noise_bytes];
    shake256({bytes(seed32, 32), bytes(&nonce, 1)}, buf, sizeof buf);
    cbd2(r, buf);
    OPENSSL_cleanse(buf, sizeof buf);
  }

  // The matrix A (or its transpose) expanded from the public seed. The XOF
  // output is a fixed stream, so asking for a longer prefix when rejection
  // sampling runs short gives the same coefficients as squeezing on.
  void matrix(std::array<polyvec, k>& a, const uint8_t* seed32, bool transposed) {
    std::vector<uint8_t> buf;
    for (uint8_t i = 0; i < k; ++i) {
      for (uint8_t j = 0; j < k; ++j) {
        // The transposed form swaps the two index bytes, so entry [i][j] there equals entry [j][i]
        // of the plain matrix.
        const uint8_t idx[2] = {transposed ? i : j, transposed ? j : i};
        // Three blocks are 504 bytes, or 336 candidates, of which about 273 are expected to be
        // accepted. That is normally enough for 256; otherwise one more block is added and
        // sampling restarts from the beginning.
        for (std::size_t len = 3 * xof_block;; len += xof_block) {
          buf.resize(len);
          shake128({bytes(seed32, 32), bytes(idx, 2)}, buf.data(), len);
          // A failed hash also ends the loop; the caller finds out through ok().
          if (!ok_ || rej_uniform(a[i][j], buf) == n) break;
        }
      }
    }
  }

 private:
  bool ok_ = true;
};

error hash_failure() { return error("Kyber-768: the hash functions are not available"); }

// ---- The CPA-secure encryption underneath ----

void cpa_keypair(hasher& hs, const seed& d, uint8_t* pk, uint8_t* sk) {
  uint8_t expanded[64];  // public seed || noise seed
  hs.g({d}, expanded);
  const uint8_t* public_seed = expanded;
  const uint8_t* noise_seed = expanded + 32;

  std::array<polyvec, k> a;
  hs.matrix(a, public_seed, false);

  polyvec s;
  polyvec e;
  uint8_t nonce = 0;
  // The nonces run on from s (0 to 2) to e (3 to 5), so no value is used twice with this seed.
  for (auto& p : s) hs.noise(p, noise_seed, nonce++);
  for (auto& p : e) hs.noise(p, noise_seed, nonce++);
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);

  polyvec t;
  for (unsigned i = 0; i < k; ++i) {
    t[i] = inner_product(a[i], s);
    // Has to come before e is added: the product carries 2^-16 and e does not.
    poly_tomont(t[i]);
    poly_add(t[i], e[i]);
    poly_reduce(t[i]);
  }

  // s is stored in the NTT domain, as is t, so encryption and decryption can multiply them
  // straight after unpacking.
  polyvec_tobytes(sk, s);
  polyvec_tobytes(pk, t);
  std::copy_n(public_seed, 32, pk + polyvec_bytes);

  OPENSSL_cleanse(expanded, sizeof expanded);
  OPENSSL_cleanse(s.data(), sizeof s);
  OPENSSL_cleanse(e.data(), sizeof e);
}

// The result depends on nothing but m, pk and coins. decapsulate relies on this when it encrypts
// again and compares.
void cpa_encrypt(hasher& hs, uint8_t* ct, const uint8_t* m, const uint8_t* pk, const uint8_t* coins) {
  polyvec t;
  polyvec_frombytes(t, pk);
  const uint8_t* public_seed = pk + polyvec_bytes;

  std::array<polyvec, k> at;
  hs.matrix(at, public_seed, true);

  polyvec r;
  polyvec e1;
  poly e2;
  uint8_t nonce = 0;
  for (auto& p : r) hs.noise(p, coins, nonce++);
  for (auto& p : e1) hs.noise(p, coins, nonce++);
  hs.noise(e2, coins, nonce++);
  for (auto& p : r) ntt(p);

  polyvec u;
  for (unsigned i = 0; i < k; ++i) u[i] = inner_product(at[i], r);
  poly v = inner_product(t, r);
  // The factor 2^16 from the inverse transform cancels the 2^-16 of inner_product, so poly_tomont
  // is not needed here. The noise and the message are then added outside the NTT domain.
  for (auto& p : u) invntt_tomont(p);
  invntt_tomont(v);

  poly msg;
  poly_frommsg(msg, m);
  for (unsigned i = 0; i < k; ++i) {
    poly_add(u[i], e1[i]);
    poly_reduce(u[i]);
  }
  poly_add(v, e2);
  poly_add(v, msg);
  poly_reduce(v);

  polyvec_compress(ct, u);
  poly_compress(ct + compressed_u_bytes, v);

  OPENSSL_cleanse(r.data(), sizeof r);
  OPENSSL_cleanse(e1.data(), sizeof e1);
  OPENSSL_cleanse(&e2, sizeof e2);
  OPENSSL_cleanse(&msg, sizeof msg);
  OPENSSL_cleanse(&v, sizeof v);
}

void cpa_decrypt(uint8_t* m, const uint8_t* ct, const uint8_t* sk) {
  polyvec u;
  poly v;
  polyvec_decompress(u, ct);
  poly_decompress(v, ct + compressed_u_bytes);

  polyvec s;
  polyvec_frombytes(s, sk);
  for (auto& p : u) ntt(p);
  poly w = inner_product(s, u);
  invntt_tomont(w);
  // Removes the shared part s * u from v. What remains is the encoded message plus small noise,
  // which poly_tomsg rounds off. Both operands are below q in magnitude, so the difference fits.
  for (unsigned i = 0; i < n; ++i) w.c[i] = static_cast<int16_t>(v.c[i] - w.c[i]);
  poly_reduce(w);
  poly_tomsg(m, w);

  OPENSSL_cleanse(s.data(), sizeof s);
  OPENSSL_cleanse(&w, sizeof w);
}

// All ones when a and b differ, zero when they are equal, without branching.
uint8_t differ_mask(const uint8_t* a, const uint8_t* b, std::size_t len) {
  uint8_t acc = 0;
  // Goes through the full length whatever it finds, so the time taken does not tell where the
  // first difference is.
  for (std::size_t i = 0; i < len; ++i) acc |= static_cast<uint8_t>(a[i] ^ b[i]);
  // Through a volatile so the compiler cannot turn the select into a branch.
  const uint32_t differs = (0U - static_cast<uint32_t>(acc)) >> 31;
  // A nonzero acc sets the top bit of its negation: 4 gives 0xFFFFFFFC, so differs is 1 and the
  // mask 0xFF.
  volatile uint8_t mask = static_cast<uint8_t>(0U - differs);
  return mask;
}

}  // namespace

// Gives the same key pair for the same d and z. The secret key also stores the public key, its
// hash and z, at offsets 1152, 2336 and 2368, so decapsulate needs no other input.
result<key_pair> generate(const seed& d, const seed& z) {
  hasher hs;
  key_pair kp;
  cpa_keypair(hs, d, kp.pk.data(), kp.sk.data());
  uint8_t* rest = kp.sk.data() + cpa_secret_key_size;
  std::copy(kp.pk.begin(), kp.pk.end(), rest);
  hs.h({kp.pk}, rest + public_key_size);
  std::copy(z.begin(), z.end(), rest + public_key_size + 32);
  // Checked only now because failed hashes leave zeros instead of stopping the work. A key built
  // from them must not get out.
  if (!hs.ok()) {
    OPENSSL_cleanse(kp.sk.data(), kp.sk.size());
    return hash_failure();
  }
  return kp;
}

result<key_pair> generate() {
  seed d;
  seed z;
  if (RAND_bytes(d.data(), static_cast<int>(d.size())) != 1 || RAND_bytes(z.data(), static_cast<int>(z.size())) != 1)
    return error("Kyber-768: no random bytes");
  auto kp = generate(d, z);
  OPENSSL_cleanse(d.data(), d.size());
  OPENSSL_cleanse(z.data(), z.size());
  return kp;
}

result<encapsulation> encapsulate(const public_key& pk, const seed& m) {
  hasher hs;
  uint8_t buf[64];  // H(m) || H(pk)
  uint8_t kr[64];   // pre-key || coins, then pre-key || H(c)
  // The message that gets encrypted is the hash of m, so raw output of the random generator is not
  // sent.
  hs.h({m}, buf);
  hs.h({pk}, buf + 32);
  hs.g({bytes(buf, 64)}, kr);

  encapsulation out;
  cpa_encrypt(hs, out.ct.data(), buf, pk.data(), kr + 32);
  // Overwrites the coins, so it must come after cpa_encrypt has used them. The final secret then
  // depends on the pre-key and on the whole ciphertext.
  hs.h({out.ct}, kr + 32);
  hs.shake256({bytes(kr, 64)}, out.ss.data(), out.ss.size());

  OPENSSL_cleanse(buf, sizeof buf);
  OPENSSL_cleanse(kr, sizeof kr);
  if (!hs.ok()) {
    OPENSSL_cleanse(out.ss.data(), out.ss.size());
    return hash_failure();
  }
  return out;
}

result<encapsulation> encapsulate(const public_key& pk) {
  seed m;
  if (RAND_bytes(m.data(), static_cast<int>(m.size())) != 1) return error("Kyber-768: no random bytes");
  auto out = encapsulate(pk, m);
  OPENSSL_cleanse(m.data(), m.size());
  return out;
}

// Succeeds for a forged or damaged ciphertext too, with a secret derived from z that the sender
// cannot know. The caller gets an error only if hashing failed.
result<shared_secret> decapsulate(const secret_key& sk, const ciphertext& ct) {
  const uint8_t* pk = sk.data() + cpa_secret_key_size;
  const uint8_t* pk_hash = pk + public_key_size;
  const uint8_t* z = pk_hash + 32;

  hasher hs;
  uint8_t buf[64];  // m' || H(pk)
  uint8_t kr[64];   // pre-key || coins, then pre-key || H(c)
  cpa_decrypt(buf, ct.data(), sk.data());
  std::copy_n(pk_hash, 32, buf + 32);
  hs.g({bytes(buf, 64)}, kr);

  ciphertext again;
  // Repeats the encryption with the coins that belong to the recovered message. An honest
  // ciphertext is reproduced exactly.
  cpa_encrypt(hs, again.data(), buf, pk, kr + 32);
  const uint8_t fail = differ_mask(ct.data(), again.data(), ct.size());

  // Hashes the ciphertext as received, not the recomputed one, so a rejected ciphertext still
  // determines its own secret together with z.
  hs.h({ct}, kr + 32);
  // On a mismatch the pre-key becomes z: implicit rejection.
  for (unsigned i = 0; i < 32; ++i) kr[i] = static_cast<uint8_t>(kr[i] ^ (fail & (kr[i] ^ z[i])));
  shared_secret ss;
  hs.shake256({bytes(kr, 64)}, ss.data(), ss.size());

  OPENSSL_cleanse(buf, sizeof buf);
  OPENSSL_cleanse(kr, sizeof kr);
  if (!hs.ok()) {
    OPENSSL_cleanse(ss.data(), ss.size());
    return hash_failure();
  }
  return ss;
}

}  // namespace tiwo::tls::kyber768
