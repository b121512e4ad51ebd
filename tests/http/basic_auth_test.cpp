#include "http/basic_auth.hpp"

#include <gtest/gtest.h>

namespace {

TEST(basic_auth, field_value) {
  EXPECT_EQ(tiwo::http::basic_auth("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(tiwo::http::basic_auth("user", ""), "Basic dXNlcjo=");
  EXPECT_EQ(tiwo::http::basic_auth("", ""), "Basic Og==");
}

}  // namespace
