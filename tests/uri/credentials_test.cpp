#include "uri/credentials.hpp"

#include <gtest/gtest.h>

namespace {

using tiwo::uri::credentials_of;

TEST(Credentials, DecodedAndTheirBasicValueMadeOnce) {
  EXPECT_FALSE(credentials_of(std::nullopt));
  const auto aladdin = credentials_of("Aladdin:open%20sesame");
  ASSERT_TRUE(aladdin);
  EXPECT_EQ(aladdin->user, "Aladdin");
  EXPECT_EQ(aladdin->password, "open sesame");
  EXPECT_EQ(aladdin->basic, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // A user without a password sends an empty one; an empty user information still sends the field.
  EXPECT_EQ(credentials_of("user")->basic, "Basic dXNlcjo=");
  EXPECT_FALSE(credentials_of("user")->password);
  EXPECT_EQ(credentials_of("")->basic, "Basic Og==");
  EXPECT_EQ(credentials_of("p%40ss:a%3Ab")->password, "a:b");
}

}  // namespace
