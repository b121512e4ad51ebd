// Kyber-768 decapsulation with one fixed key pair (made from fixed seeds) and
// ciphertexts from the input. Input: one byte of mode, then the rest.
// Mode bit 0 clear: the rest, repeated or cut to 1088 bytes, is a ciphertext.
// Mode bit 0 set: the rest's first 32 bytes are the message of an
// encapsulation; the next two pick a byte of its ciphertext to change and the
// one after that the bits to flip there.
//
// Invariants:
// - decapsulation never fails and never crashes, for any 1088 bytes, and
//   gives the same 32 bytes for the same ciphertext every time;
// - a ciphertext that is not the encryption of what it decrypts to gives the
//   implicit-rejection secret SHAKE-256(z || SHA3-256(c)), z being the last
//   32 bytes of the secret key;
// - a ciphertext from encapsulate gives the encapsulated secret, and the same
//   ciphertext with any bit changed gives the rejection secret instead.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/check.hpp"
#include "tls/kyber768.hpp"

namespace {

namespace kyber = tiwo::tls::kyber768;
using tiwo::fuzz::check;

static_assert(sizeof(kyber::ciphertext) == 1088 && sizeof(kyber::shared_secret) == 32,
              "a ciphertext and a secret have one size each");

const kyber::key_pair& keys() {
  static const kyber::key_pair pair = [] {
    kyber::seed d{}, z{};
    for (std::size_t i = 0; i < d.size(); ++i) {
      d[i] = static_cast<std::uint8_t>(i);
      z[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    auto made = kyber::generate(d, z);
    check(made.ok(), "the fixed key pair could not be made");
    return made.value();
  }();
  return pair;
}

void digest(const char* name, std::initializer_list<std::basic_string_view<std::uint8_t>> parts, std::uint8_t* out,
            std::size_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_get_digestbyname(name), nullptr) == 1;
  for (auto p : parts) ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  ok = ok && (std::string_view(name) == "SHAKE256" ? EVP_DigestFinalXOF(ctx, out, size) == 1
                                                     : EVP_DigestFinal_ex(ctx, out, nullptr) == 1);
  EVP_MD_CTX_free(ctx);
  check(ok, "hashing failed");
}

// SHAKE-256(z || SHA3-256(c)): what a rejected ciphertext yields.
kyber::shared_secret rejection(const kyber::ciphertext& ct) {
  const auto& sk = keys().sk;
  std::uint8_t hash[32];
  digest("SHA3-256", {{ct.data(), ct.size()}}, hash, sizeof hash);
  kyber::shared_secret out;
  digest("SHAKE256", {{sk.data() + sk.size() - 32, 32}, {hash, sizeof hash}}, out.data(), out.size());
  return out;
}

kyber::shared_secret decapsulate(const kyber::ciphertext& ct) {
  const auto first = kyber::decapsulate(keys().sk, ct);
  check(first.ok(), "decapsulation failed");
  const auto again = kyber::decapsulate(keys().sk, ct);
  check(again.ok() && again.value() == first.value(), "decapsulation gave another secret the second time");
  return first.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::basic_string_view<std::uint8_t> rest(data + 1, size - 1);

  if ((mode & 1) == 0) {
    kyber::ciphertext ct{};
    for (std::size_t i = 0; i < ct.size() && !rest.empty(); ++i) ct[i] = rest[i % rest.size()];
    check(decapsulate(ct) == rejection(ct), "a ciphertext that is not an encryption was not rejected");
    return 0;
  }

  kyber::seed m{};
  for (std::size_t i = 0; i < m.size() && i < rest.size(); ++i) m[i] = rest[i];
  const auto sealed = kyber::encapsulate(keys().pk, m);
  check(sealed.ok(), "encapsulation failed");
  check(decapsulate(sealed.value().ct) == sealed.value().ss, "decapsulation lost the encapsulated secret");

  auto changed = sealed.value().ct;
  const std::size_t at = (rest.size() > 33 ? rest[32] | (rest[33] << 8) : 0) % changed.size();
  const std::uint8_t bits = rest.size() > 34 && rest[34] != 0 ? rest[34] : 1;
  changed[at] ^= bits;
  const auto got = decapsulate(changed);
  check(got == rejection(changed), "a changed ciphertext was not rejected");
  check(got != sealed.value().ss, "a changed ciphertext gave the encapsulated secret");
  return 0;
}
