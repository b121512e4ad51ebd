#pragma once
// Kyber-768 as submitted in round 3 (version 3.02): the KEM half of the
// X25519Kyber768Draft00 key-exchange group. This is not the final ML-KEM;
// round 3 hashes the encapsulation's randomness first and derives the shared
// secret with SHAKE-256(K' || H(c)).
//
// The deterministic functions take their randomness explicitly so that
// known-answer vectors can be reproduced; the others draw it from OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>

#include "error.hpp"

namespace tiwo::tls::kyber768 {

inline constexpr std::size_t public_key_size = 1184;
inline constexpr std::size_t secret_key_size = 2400;
inline constexpr std::size_t ciphertext_size = 1088;
inline constexpr std::size_t shared_secret_size = 32;
inline constexpr std::size_t seed_size = 32;

using public_key = std::array<std::uint8_t, public_key_size>;
// Layout: CPA secret key || public key || H(public key) || z.
using secret_key = std::array<std::uint8_t, secret_key_size>;
using ciphertext = std::array<std::uint8_t, ciphertext_size>;
using shared_secret = std::array<std::uint8_t, shared_secret_size>;
using seed = std::array<std::uint8_t, seed_size>;

struct key_pair {
  public_key pk;
  secret_key sk;
};

struct encapsulation {
  ciphertext ct;
  shared_secret ss;
};

// Key generation from d (expanded by G into the matrix and noise seeds) and z
// (the implicit-rejection secret), drawn in that order.
result<key_pair> generate(const seed& d, const seed& z);
result<key_pair> generate();

// Encapsulation to pk with the 32 random bytes m (hashed before use).
result<encapsulation> encapsulate(const public_key& pk, const seed& m);
result<encapsulation> encapsulate(const public_key& pk);

// Decapsulation never fails on a bad ciphertext: it then yields
// SHAKE-256(z || H(c)), chosen without branching on secret data.
result<shared_secret> decapsulate(const secret_key& sk, const ciphertext& ct);

}  // namespace tiwo::tls::kyber768
