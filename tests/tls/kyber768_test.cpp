/*
 * Checks the tiwo Kyber768 code against recorded answers, against a second implementation run in
 * node, and against a rejection secret worked out here with OpenSSL hashes. For the recorded
 * answers, each entry's seed feeds a deterministic generator whose output replaces the random
 * inputs, so keys, ciphertext and secret can be compared byte for byte. The other two tests draw
 * no fixed inputs; they pass keys and ciphertexts as hex text through files to node and compare
 * the lines it prints.
 */
#include "tls/kyber768.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.hpp"

namespace kyber = tiwo::tls::kyber768;

namespace {

const std::string oracle_dir = std::string(TIWO_TEST_DATA_DIR) + "/tls/oracle";
// Built from oracle_dir, so it must stay below it: globals in one source file are initialised in
// the order they are written.
const std::string kat_path = oracle_dir + "/node_modules/crystals-kyber/PQCkemKAT_2400.rsp";

// Two digits make one byte, so "0aff" gives 0x0a, 0xff. An odd last digit is dropped, and
// std::stoi throws on a pair that does not start with a number.
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out(h.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return out;
}

using tiwo::test::hex;

// A wrong length is recorded as a failure but the test goes on, so the copy is bounded by the
// shorter side and the rest of the array stays zero.
template <class A>
A to_array(const std::string& h) {
  const auto v = unhex(h);
  A a{};
  EXPECT_EQ(v.size(), a.size());
  std::copy_n(v.begin(), std::min(v.size(), a.size()), a.begin());
  return a;
}

// The deterministic generator the known-answer files were made with:
// AES-256 in counter mode with the NIST DRBG update after every request.
class nist_drbg {
 public:
  // Key and counter start as zeros, and the seed is mixed in by one update. The vector must hold
  // at least 48 bytes, as update reads that many.
  explicit nist_drbg(const std::vector<uint8_t>& entropy48) { update(entropy48.data()); }

  kyber::seed next32() {
    kyber::seed out;
    for (std::size_t i = 0; i < out.size(); i += 16) {
      const auto block = next_block();
      std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Replaces key and counter after the output is taken, so two calls give different bytes from
    // one 64-byte request. Callers must keep both the size and the order of their draws.
    update(nullptr);
    return out;
  }

 private:
  std::array<uint8_t, 16> next_block() {
    // Adds one to the counter as a big-endian number before it is encrypted: a byte that wraps to
    // 0 carries into the one before it, so an ending of 00 ff becomes 01 00.
    for (int j = 15; j >= 0; --j)
      if (++v_[static_cast<std::size_t>(j)] != 0) break;
    std::array<uint8_t, 16> out{};
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    const bool ok = c != nullptr && EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, key_.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
                    EVP_EncryptUpdate(c, out.data(), &len, v_.data(), 16) == 1 && len == 16;
    EVP_CIPHER_CTX_free(c);
    EXPECT_TRUE(ok);
    return out;
  }

  void update(const uint8_t* provided48) {
    uint8_t temp[48];
    for (int i = 0; i < 3; ++i) {
      const auto block = next_block();
      std::copy(block.begin(), block.end(), temp + 16 * i);
    }
    if (provided48 != nullptr)
      for (int i = 0; i < 48; ++i) temp[i] ^= provided48[i];
    // Key and counter change only now, since all three blocks above must come from the old key: 32
    // bytes become the new key, the last 16 the new counter.
    std::copy(temp, temp + 32, key_.begin());
    std::copy(temp + 32, temp + 48, v_.begin());
  }

  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 16> v_{};
};

std::vector<std::map<std::string, std::string>> read_kat() {
  std::ifstream in(kat_path);
  std::vector<std::map<std::string, std::string>> entries;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // A count line opens a new entry and is then stored in it like any other field. Fields before
    // the first count are dropped, and a file that can't be opened yields no entries.
    if (key == "count") entries.emplace_back();
    // Lower case, as hex() writes it.
    std::string value = line.substr(eq + 3);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (!entries.empty()) entries.back()[key] = value;
  }
  return entries;
}

// Runs the reference implementation in node over a batch of requests.
std::vector<std::string> oracle(const std::vector<std::string>& requests) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto in_path = dir / ("kyber_oracle_in_" + std::to_string(::getpid()));
  const auto out_path = dir / ("kyber_oracle_out_" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream, which flushes the requests to disk before node reads
    // them.
    std::ofstream in(in_path);
    for (const auto& r : requests) in << r << '\n';
  }
  const std::string cmd = "node '" + oracle_dir + "/kyber_oracle.js' < '" + in_path.string() + "' > '" +
                          out_path.string() + "'";
  const int status = std::system(cmd.c_str());
  std::vector<std::string> lines;
  std::ifstream out(out_path);
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  std::filesystem::remove(in_path);
  std::filesystem::remove(out_path);
  EXPECT_EQ(status, 0) << cmd;
  EXPECT_EQ(lines.size(), requests.size()) << "the oracle answered too little";
  // Keeps every request's index valid for callers even after the failure recorded above, with
  // empty strings for missing answers.
  lines.resize(requests.size());
  return lines;
}

std::vector<std::string> split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> parts;
  for (std::string p; in >> p;) parts.push_back(p);
  // Pads with empty strings, so callers can index the first parts of a short or empty answer.
  parts.resize(3);
  return parts;
}

}  // namespace

TEST(Kyber768, MatchesTheRoundThreeKnownAnswers) {
  const auto entries = read_kat();
  ASSERT_EQ(entries.size(), 100U) << "missing or short " << kat_path << " (run scripts/setup --tests)";
  for (const auto& e : entries) {
    SCOPED_TRACE("count = " + e.at("count"));
    // The three draws must stay in this order: the first two make the key pair, the third the
    // encapsulation.
    nist_drbg rng(unhex(e.at("seed")));
    const auto d = rng.next32();
    const auto z = rng.next32();
    const auto m = rng.next32();

    auto kp = kyber::generate(d, z);
    ASSERT_TRUE(kp.ok());
    EXPECT_EQ(hex(kp->pk), e.at("pk")) << "public key";
    EXPECT_EQ(hex(kp->sk), e.at("sk")) << "secret key";

    auto enc = kyber::encapsulate(kp->pk, m);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(hex(enc->ct), e.at("ct")) << "ciphertext";
    EXPECT_EQ(hex(enc->ss), e.at("ss")) << "shared secret";

    auto ss = kyber::decapsulate(kp->sk, enc->ct);
    ASSERT_TRUE(ss.ok());
    EXPECT_EQ(hex(*ss), e.at("ss")) << "decapsulated secret";
  }
}

TEST(Kyber768, AgreesWithTheReferenceBothWays) {
  auto ours = kyber::generate();
  ASSERT_TRUE(ours.ok());
  const auto theirs = split(oracle({"keygen"})[0]);
  const auto their_pk = to_array<kyber::public_key>(theirs[0]);

  // We encapsulate to their key, they decapsulate; they encapsulate to ours.
  auto to_them = kyber::encapsulate(their_pk);
  ASSERT_TRUE(to_them.ok());
  // Each oracle call starts a new node process, so their secret key from the first answer is
  // handed back with the request.
  const auto answers = oracle({"decaps " + hex(to_them->ct) + " " + theirs[1], "encaps " + hex(ours->pk)});
  EXPECT_EQ(answers[0], hex(to_them->ss));

  const auto from_them = split(answers[1]);
  auto ss = kyber::decapsulate(ours->sk, to_array<kyber::ciphertext>(from_them[0]));
  ASSERT_TRUE(ss.ok());
  EXPECT_EQ(hex(*ss), from_them[1]);
}

TEST(Kyber768, TamperedCiphertextGivesTheImplicitRejectionSecret) {
  auto kp = kyber::generate();
  ASSERT_TRUE(kp.ok());
  auto enc = kyber::encapsulate(kp->pk);
  ASSERT_TRUE(enc.ok());

  // A flip in u and one in v, each at either end of its part.
  std::vector<std::string> requests;
  std::vector<kyber::shared_secret> ours;
  // In a 1088-byte ciphertext u takes bytes 0 to 959 and v the 128 bytes from 960 to 1087.
  for (const std::size_t pos : {std::size_t{0}, std::size_t{959}, std::size_t{960}, std::size_t{1087}}) {
    SCOPED_TRACE("byte " + std::to_string(pos));
    auto bad = enc->ct;
    bad[pos] ^= 0x01;
    auto ss = kyber::decapsulate(kp->sk, bad);
    // Decapsulation still succeeds on a changed ciphertext; only the secret differs.
    ASSERT_TRUE(ss.ok());
    EXPECT_NE(*ss, enc->ss);

    // SHAKE-256(z || H(c)), z being the last 32 bytes of the secret key.
    uint8_t hc[32];
    kyber::shared_secret expected{};
    unsigned hlen = 0;
    // The hash covers the changed ciphertext, not the original one.
    ASSERT_EQ(EVP_Digest(bad.data(), bad.size(), hc, &hlen, EVP_sha3_256(), nullptr), 1);
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    ASSERT_NE(c, nullptr);
    const bool ok = EVP_DigestInit_ex(c, EVP_shake256(), nullptr) == 1 &&
                    EVP_DigestUpdate(c, kp->sk.data() + kp->sk.size() - 32, 32) == 1 &&
                    EVP_DigestUpdate(c, hc, sizeof hc) == 1 &&
                    EVP_DigestFinalXOF(c, expected.data(), expected.size()) == 1;
    // Freed before the assertion, which would leave the test at once on failure.
    EVP_MD_CTX_free(c);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ss, expected);

    requests.push_back("decaps " + hex(bad) + " " + hex(kp->sk));
    ours.push_back(*ss);
  }
  // The reference rejects the same way.
  const auto answers = oracle(requests);
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(answers[i], hex(ours[i])) << "case " << i;
}
