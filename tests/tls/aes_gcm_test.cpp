// The AES-GCM of the OpenSSL built in, which picks its code (AVX-512, AES-NI
// or neither) by the processor, key length and direction. Every key length
// and direction must give the standard answer, whichever code path the
// processor takes: known answers, made with an independent OpenSSL build, for
// a message long enough for the widest loops and with a tail shorter than a
// block, sealed and opened whole and in pieces, and by a context that opened
// and then seals.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/hex.hpp"

namespace {

struct known_answer {
  int key_bits;
  const char* ciphertext_sha256;
  const char* tag;
};

void PrintTo(const known_answer& answer, std::ostream* os) { *os << "AES-" << answer.key_bits << "-GCM"; }

const known_answer answers[] = {
    {128, "5ffaa708e2cb3fee0136a442e7bc359e7840c5ceddbc5bc14bb4657b5545c05c", "224f53d41395db32d6a7485f6dfbfb06"},
    {192, "a41ed203ff79534c6882650463f0eb281d7da3f77357bffc6c9f5f1687372ce6", "39c2bb320f40dfbcbad05eb1ebd90c58"},
    {256, "2f9e367bce38eb8ac47f7633667c1e41d2c221d9b7e4554ed846eff455039be6", "7acdff6f1e8502132f46af90c7f96b03"},
};

constexpr std::size_t message_size = 5000;

using tiwo::test::hex;

std::string sha256_hex(const std::vector<unsigned char>& data) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
  return hex(digest.data(), size);
}

struct inputs {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 12> iv{};
  std::array<unsigned char, 13> aad{};
  std::vector<unsigned char> plaintext = std::vector<unsigned char>(message_size);
  inputs() {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(0xa0 + i);
    for (std::size_t i = 0; i < aad.size(); ++i) aad[i] = static_cast<unsigned char>('a' + i);
    for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
  }
};

const EVP_CIPHER* gcm(int key_bits) {
  switch (key_bits) {
    case 128: return EVP_aes_128_gcm();
    case 192: return EVP_aes_192_gcm();
    default: return EVP_aes_256_gcm();
  }
}

using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Seals the message in pieces of the given sizes (the last piece takes the
// rest), on a context already keyed for it, and returns the ciphertext
// followed by the tag.
std::vector<unsigned char> seal_with(EVP_CIPHER_CTX* ctx, const inputs& in, std::vector<std::size_t> pieces = {}) {
  std::vector<unsigned char> out(in.plaintext.size() + 16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, in.iv.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, in.aad.data(), static_cast<int>(in.aad.size())), 1);
  std::size_t done = 0;
  pieces.push_back(in.plaintext.size());
  for (const std::size_t piece : pieces) {
    const std::size_t size = std::min(piece, in.plaintext.size() - done);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data() + done, &n, in.plaintext.data() + done, static_cast<int>(size)), 1);
    EXPECT_EQ(static_cast<std::size_t>(n), size);
    done += size;
  }
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + done, &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + done), 1);
  return out;
}

std::vector<unsigned char> seal(int key_bits, const inputs& in, std::vector<std::size_t> pieces) {
  cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), gcm(key_bits), nullptr, in.key.data(), nullptr), 1);
  return seal_with(ctx.get(), in, std::move(pieces));
}

// Opens ciphertext-and-tag in pieces of the given sizes (the last piece takes
// the rest), on a context already keyed for it; empty when the tag does not
// match.
std::vector<unsigned char> open_with(EVP_CIPHER_CTX* ctx, const inputs& in, const std::vector<unsigned char>& sealed,
                                     std::vector<std::size_t> pieces = {}) {
  const std::size_t size = sealed.size() - 16;
  std::vector<unsigned char> out(size);
  int n = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, in.iv.data()), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, nullptr, &n, in.aad.data(), static_cast<int>(in.aad.size())), 1);
  std::size_t done = 0;
  pieces.push_back(size);
  for (const std::size_t piece : pieces) {
    const std::size_t part = std::min(piece, size - done);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data() + done, &n, sealed.data() + done, static_cast<int>(part)), 1);
    EXPECT_EQ(static_cast<std::size_t>(n), part);
    done += part;
  }
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(sealed.data() + size)), 1);
  if (EVP_DecryptFinal_ex(ctx, out.data() + done, &n) != 1) return {};
  return out;
}

std::vector<unsigned char> open(int key_bits, const inputs& in, const std::vector<unsigned char>& sealed,
                                std::vector<std::size_t> pieces = {}) {
  cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx.get(), gcm(key_bits), nullptr, in.key.data(), nullptr), 1);
  return open_with(ctx.get(), in, sealed, std::move(pieces));
}

class AesGcm : public testing::TestWithParam<known_answer> {};

TEST_P(AesGcm, GivesTheKnownAnswerWholeAndInPiecesAndOpensAgain) {
  const known_answer& answer = GetParam();
  const inputs in;
  const std::vector<unsigned char> whole = seal(answer.key_bits, in, {});
  const std::vector<unsigned char> ciphertext(whole.begin(), whole.end() - 16);
  EXPECT_EQ(sha256_hex(ciphertext), answer.ciphertext_sha256);
  EXPECT_EQ(hex(whole.data() + ciphertext.size(), 16), answer.tag);

  EXPECT_EQ(seal(answer.key_bits, in, {1, 255, 17, 1024}), whole) << "sealed in pieces";
  EXPECT_EQ(open(answer.key_bits, in, whole), in.plaintext);
  EXPECT_EQ(open(answer.key_bits, in, whole, {1, 255, 17, 1024}), in.plaintext) << "opened in pieces";

  std::vector<unsigned char> damaged = whole;
  damaged[message_size / 2] ^= 0x01;
  EXPECT_TRUE(open(answer.key_bits, in, damaged).empty()) << "a damaged message must not open";
  damaged = whole;
  damaged.back() ^= 0x80;
  EXPECT_TRUE(open(answer.key_bits, in, damaged, {4096}).empty()) << "a damaged tag must not open";
}

// One context keyed once, as a record layer keeps it, that opens, then seals
// without a new key, then opens again: each message must give the same
// bytes as on a context of its own.
TEST_P(AesGcm, OneContextOpensThenSealsThenOpens) {
  const known_answer& answer = GetParam();
  const inputs in;
  const std::vector<unsigned char> whole = seal(answer.key_bits, in, {});

  cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), gcm(answer.key_bits), nullptr, in.key.data(), nullptr), 1);
  EXPECT_EQ(open_with(ctx.get(), in, whole), in.plaintext);

  EXPECT_EQ(seal_with(ctx.get(), in), whole) << "sealed on the context that opened";

  EXPECT_EQ(open_with(ctx.get(), in, whole, {16, 4000}), in.plaintext) << "opened again on the same context";
}

INSTANTIATE_TEST_SUITE_P(EveryKeyLength, AesGcm, testing::ValuesIn(answers),
                         [](const testing::TestParamInfo<known_answer>& param) {
                           return "aes_" + std::to_string(param.param.key_bits);
                         });

}  // namespace
