#pragma once
// The post-quantum hybrid key-exchange group X25519Kyber768Draft00 (TLS code
// point 0x6399) for OpenSSL's TLS 1.3.
//
// Shares and secret, X25519 first in each:
//   client share   X25519 public key (32) || Kyber-768 public key (1184)
//   server share   X25519 public key (32) || Kyber-768 ciphertext (1088)
//   shared secret  X25519 secret (32)     || Kyber-768 secret (32)
//
// OpenSSL learns the group from an in-process provider that offers it as a
// TLS group, a key manager and a KEM. libssl collects provider groups when an
// SSL_CTX is made, so the provider must be loaded before the first SSL_CTX;
// after that, "X25519Kyber768Draft00" is accepted in a groups list.

namespace tiwo::tls {

// The group's name in OpenSSL groups lists and its TLS code point.
inline constexpr const char* hybrid_group_name = "X25519Kyber768Draft00";
inline constexpr unsigned hybrid_group_id = 0x6399;

// Loads the provider, and OpenSSL's default provider beside it (an explicit
// load switches off the implicit one). Idempotent and thread-safe; false when
// either could not be loaded. Both stay loaded until the program exits.
bool load_hybrid_group();

}  // namespace tiwo::tls
