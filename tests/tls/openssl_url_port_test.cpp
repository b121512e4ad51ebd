// OpenSSL's URL parser, which the certificate check uses for URI name
// constraints, takes every decimal port from 0 to 65535 and nothing else, and
// the scheme's own port when none is given.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/http.h>

#include <string>

namespace {

struct port_case {
  const char* url;
  bool accepted;
  int port;  // when accepted
};

TEST(OpenSslUrlPort, OnlyDecimalPortsUpTo65535) {
  const port_case cases[] = {
      {"https://h/", true, 443},          // the scheme's own
      {"http://h/", true, 80},            // the scheme's own
      {"https://h:8443/p", true, 8443},   // given
      {"https://h:1/", true, 1},          // the lowest (0 means the default)
      {"https://h:65535", true, 65535},   // the highest, no path
      {"https://h:00080/", true, 80},     // leading zeros
      {"https://h:65536/", false, 0},     // one too many
      {"https://h:99999999999999999999/", false, 0},  // beyond any integer
      {"https://h:/", false, 0},          // no digits
      {"https://h:+80/", false, 0},       // a sign
      {"https://h: 80/", false, 0},       // a blank
      {"https://h:8o/", false, 0},        // a letter after a digit
  };
  for (const port_case& c : cases) {
    char* host = nullptr;
    char* port = nullptr;
    int number = -1;
    const int ok = OSSL_HTTP_parse_url(c.url, nullptr, nullptr, &host, &port, &number, nullptr, nullptr, nullptr);
    EXPECT_EQ(ok == 1, c.accepted) << c.url;
    if (ok == 1 && c.accepted) {
      EXPECT_EQ(number, c.port) << c.url;
      EXPECT_EQ(std::string(host), "h") << c.url;
    }
    OPENSSL_free(host);
    OPENSSL_free(port);
  }
  ERR_clear_error();
}

}  // namespace
