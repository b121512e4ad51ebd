// Splitting URLs as RFC 3986 delimits them, the rule the URL reader and the
// proxy-settings reader share.

#include "uri/split.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tiwo::test {
namespace {

TEST(UrlCredentials, TheProxyReaderRuleIsTheSame) {
  EXPECT_TRUE(uri::authority_is_clean("http://u:p@proxy.example:3128"));
  EXPECT_TRUE(uri::authority_is_clean("http://us%40er:p%40ss@proxy.example:3128"));
  EXPECT_TRUE(uri::authority_is_clean("http://proxy.example:3128/a@b"));  // "@" in the path
  EXPECT_TRUE(uri::authority_is_clean("proxy.example:3128"));             // no authority
  EXPECT_FALSE(uri::authority_is_clean("http://u:p@a.example:80@b.example"));
  EXPECT_FALSE(uri::authority_is_clean("socks5://u@v:p@proxy.example"));
  EXPECT_FALSE(uri::authority_is_clean("//u:p@a@b"));
  EXPECT_FALSE(uri::authority_is_clean("http://proxy.example\\@evil.example"));
  EXPECT_EQ(uri::url_authority("HTTP+x.y-z://u@h:1?q"), "u@h:1");
  EXPECT_EQ(uri::url_authority("http://h#x@y"), "h");
  EXPECT_EQ(uri::url_authority("http:/h"), std::nullopt);
  EXPECT_EQ(uri::url_authority("1http://h"), std::nullopt);
}

}  // namespace
}  // namespace tiwo::test
