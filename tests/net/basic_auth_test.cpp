#include "net/basic_auth.hpp"

#include <gtest/gtest.h>

namespace {

TEST(basic_auth, base64_test_vectors) {
  // RFC 4648, section 10, with padding.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(tiwo::net::base64(in), out) << in;
  // Bytes above 0x7F are not sign-extended.
  EXPECT_EQ(tiwo::net::base64("\xFF\xFE\xFD"), "//79");
}

TEST(basic_auth, field_value) {
  EXPECT_EQ(tiwo::net::basic_auth("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(tiwo::net::basic_auth("user", ""), "Basic dXNlcjo=");
  EXPECT_EQ(tiwo::net::basic_auth("", ""), "Basic Og==");
}

}  // namespace
