// Links as real servers and users write them, read once into the URL value:
// what goes on the wire (request target, Host field), where it points, the
// credentials, and what an error may show of it.

#include "http/request_head.hpp"
#include "uri/url.hpp"

#include "support/destination.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tiwo::test {
namespace {

uri::url read(const std::string& text) {
  auto u = uri::url::read(text);
  if (!u) ADD_FAILURE() << text << ": " << u.err().text;
  return u ? std::move(u.value()) : uri::url::read("http://failed.test/").value();
}

// ---------------------------------------------------------------- real links

// What browsers fetch: every byte that never stands raw in a request target
// goes out escaped with upper-case hex, every escape already there exactly
// as written, the path with its dot segments, and never the fragment.
TEST(UrlRealLinks, GoOnTheWireEscapedAndAsWritten) {
  const struct {
    const char* url;
    const char* target;
  } cases[] = {
      {"http://h.test/list?ids[]=1&ids[]=2", "/list?ids%5B%5D=1&ids%5B%5D=2"},
      {"http://h.test/a[1]/b]", "/a%5B1%5D/b%5D"},
      {"http://h.test/{x}|y^z`?q={a|b}", "/%7Bx%7D%7Cy%5Ez%60?q=%7Ba%7Cb%7D"},
      {"http://h.test/a b/c\"d<e>?q=1 2", "/a%20b/c%22d%3Ce%3E?q=1%202"},
      {"http://h.test/back\\slash", "/back%5Cslash"},
      {"http://h.test/\xC3\xBC?\xE2\x82\xAC", "/%C3%BC?%E2%82%AC"},
      {"http://h.test/o/dir%2Ffile.bin?alt=media%2c%3B%23", "/o/dir%2Ffile.bin?alt=media%2c%3B%23"},
      {"http://h.test/doc?v=2#part#3", "/doc?v=2"},
      {"http://h.test/x#a [b] {c}", "/x"},
      {"http://h.test/a/../b/./c", "/a/../b/./c"},
      {"http://h.test/a/%2E%2E/b/..", "/a/%2E%2E/b/.."},
      {"http://h.test", "/"},
      {"http://h.test?q", "/?q"},
      {"http://h.test/?", "/?"},
      {"HTTP://h.test/P?Q", "/P?Q"},
  };
  for (const auto& c : cases) {
    const uri::url u = read(c.url);
    EXPECT_EQ(http::origin_form(u), c.target) << c.url;
    ASSERT_TRUE(u.destination()) << c.url << ": " << u.destination().err().text;
  }
}

// Links as people paste them and servers send them, read as browsers read
// them: a "%" that starts no escape is sent as written, the last "@" before
// the host ends the user information, and nothing after the first "#" is
// judged or sent.
TEST(UrlAsPasted, ReadAsBrowsersReadThem) {
  const struct {
    const char* url;
    const char* target;
    const char* host;
    const char* basic;  // empty: no credentials
  } cases[] = {
      {"http://h.test/dl?off=50%", "/dl?off=50%", "h.test", ""},
      {"http://h.test/files/100%/setup.exe", "/files/100%/setup.exe", "h.test", ""},
      {"http://h.test/?code=%zz", "/?code=%zz", "h.test", ""},
      {"http://h.test/a%2/b%?c=%4", "/a%2/b%?c=%4", "h.test", ""},
      {"http://h.test/%%41 %", "/%%41%20%", "h.test", ""},
      {"http://user:p@ss@h.test/f", "/f", "h.test", "Basic dXNlcjpwQHNz"},
      {"http://u:p@a.example:80@b.example/x", "/x", "b.example", "Basic dTpwQGEuZXhhbXBsZTo4MA=="},
      {"http://@@h.test/", "/", "h.test", "Basic QDo="},
      {"http://h.test/start?v=1#top%zz", "/start?v=1", "h.test", ""},
      {"http://h.test/x#a [b] {c} %zz \x01\x7f%", "/x", "h.test", ""},
      {"http://h.test/x#@evil.example:99999/", "/x", "h.test", ""},
  };
  for (const auto& c : cases) {
    const uri::url u = read(c.url);
    EXPECT_EQ(http::origin_form(u), c.target) << c.url;
    ASSERT_TRUE(u.destination()) << c.url << ": " << u.destination().err().text;
    EXPECT_EQ(u.destination()->host, c.host) << c.url;
    EXPECT_EQ(u.credentials() ? u.credentials()->basic : "", c.basic) << c.url;
    EXPECT_EQ(http::absolute_form(u).find('#'), std::string::npos) << c.url;
  }
  // The same rules hold in a Location.
  const uri::url base = read("http://h.test/a/b");
  for (const auto& [location, target] : std::vector<std::pair<const char*, const char*>>{
           {"c?off=50%", "/a/c?off=50%"}, {"/100%/x#%zz [", "/100%/x"}, {"//u:p@ss@h.test/d", "/d"}}) {
    const auto next = base.resolve(location);
    ASSERT_TRUE(next) << location << ": " << next.err().text;
    EXPECT_EQ(http::origin_form(next.value()), target) << location;
  }
}

// An IPv6 zone names an interface of the machine that wrote the link: refused,
// and the reason says so.
TEST(UrlAsPasted, AnIpv6ZoneIsRefusedByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://[fe80::1%25eth0]/", "\"http://[fe80::1%25eth0]/\": unsupported IPv6 zone identifier \"%25eth0\" in host"},
      {"http://[fe80::1%eth0]:8080/", "\"http://[fe80::1%eth0]:8080/\": unsupported IPv6 zone identifier \"%eth0\" in host"},
      {"http://u:S3C@[::1%25lo]/", "\"http://u:***@[::1%25lo]/\": unsupported IPv6 zone identifier \"%25lo\" in host"},
  };
  for (const auto& [text, failure] : cases) {
    const auto u = uri::url::read(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.err().text, failure) << text;
  }
}

// ---------------------------------------------------------------- hosts

// A host is an address only when all of it, decoded, is one; then it is
// that address for every rule. What a system resolver would read as an
// address in a form of its own is refused, never a name to one rule and an
// address to another.
TEST(UrlHosts, AnAddressForEveryRuleOrNone) {
  const struct {
    const char* url;
    const char* host;  // of the destination, or the reason it has none
    bool is_ip;
    std::uint16_t port;
    const char* host_field;
  } cases[] = {
      {"http://1.2.3.4/x", "1.2.3.4", true, 80, "1.2.3.4"},
      {"http://%31%32%37.0.0.1:8080/x", "127.0.0.1", true, 8080, "127.0.0.1:8080"},
      {"https://127%2E0%2E0%2E1/", "127.0.0.1", true, 443, "127.0.0.1"},
      {"http://[::1]:8080/x", "::1", true, 8080, "[::1]:8080"},
      {"http://[2001:DB8::1]/", "2001:db8::1", true, 80, "[2001:DB8::1]"},
      {"http://10.0.0.1.example/x", "10.0.0.1.example", false, 80, "10.0.0.1.example"},
      {"http://u:p@1.2.3.4.nip.io:8080/a?b", "1.2.3.4.nip.io", false, 8080, "1.2.3.4.nip.io:8080"},
      {"http://Files.Example:/x", "files.example", false, 80, "Files.Example"},
      {"http://files.example:80/x", "files.example", false, 80, "files.example:80"},
      {"http://%41.Example/", "a.example", false, 80, "A.Example"},
      {"http://b%C3%BCcher.example/", "xn--bcher-kva.example", false, 80, "xn--bcher-kva.example"},
      {"http://10.0.0.1.b\xC3\xBC" "cher.example/", "10.0.0.1.xn--bcher-kva.example", false, 80,
       "10.0.0.1.xn--bcher-kva.example"},
      {"http://127.1/", "invalid IPv4 address \"127.1\"", false, 0, ""},
      {"http://1.2.3/", "invalid IPv4 address \"1.2.3\"", false, 0, ""},
      {"http://256.1.1.1/", "invalid IPv4 address \"256.1.1.1\"", false, 0, ""},
      {"http://0x7f.1/", "invalid IPv4 address \"0x7f.1\"", false, 0, ""},
      {"http://127.0.0.01/", "invalid IPv4 address \"127.0.0.01\"", false, 0, ""},
      {"http://a%2Fb/x", "invalid host name \"a/b\"", false, 0, ""},
      {"http://[v1.x]/", "unsupported host \"[v1.x]\"", false, 0, ""},
      {"http://h.test:99999/", "invalid port \":99999\" after host", false, 0, ""},
      {"http://h.test:65536/", "invalid port \":65536\" after host", false, 0, ""},
      {"http://h.test:0/", "invalid port \":0\" after host", false, 0, ""},
      {"http://h.test:065535/", "h.test", false, 65535, "h.test:065535"},
      {"http:///x", "no host in request URL", false, 0, ""},
      {"ftp://h.test/x", "unsupported protocol scheme \"ftp\"", false, 0, ""},
      {"socks5://h.test/x", "unsupported protocol scheme \"socks5\"", false, 0, ""},
      {"h.test/x", "unsupported protocol scheme \"\"", false, 0, ""},
  };
  for (const auto& c : cases) {
    const uri::url u = read(c.url);
    const auto& d = u.destination();
    if (c.port == 0) {
      ASSERT_FALSE(d) << c.url;
      EXPECT_EQ(d.err().text, c.host) << c.url;
      continue;
    }
    ASSERT_TRUE(d) << c.url << ": " << d.err().text;
    EXPECT_EQ(d->host, c.host) << c.url;
    EXPECT_EQ(d->ip.has_value(), c.is_ip) << c.url;
    if (d->ip) {
      EXPECT_EQ(d->ip->to_string(), c.host) << c.url;
    }
    EXPECT_EQ(d->port, c.port) << c.url;
    EXPECT_EQ(http::host_field(u), c.host_field) << c.url;
  }
}

// ---------------------------------------------------------------- what does not read

// An authority reads one way or not at all; the failure quotes the text as
// given up to its fragment, with what may be a password as "***".
TEST(UrlRefused, QuotesTheTextAndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a.example\\@b.example/x", "\"http://a.example\\\\@b.example/x\": invalid character \"\\\\\" in authority"},
      {"http://u:p\\@b.example/x", "\"http://u:***@b.example/x\": invalid character \"\\\\\" in authority"},
      {"http://u:p ss@h.test/", "\"http://u:***@h.test/\": invalid character in user information"},
      {"http://u[1]@h.test/", "\"http://u[1]@h.test/\": invalid character in user information"},
      {"http://exa mple.test/", "\"http://exa mple.test/\": invalid character \" \" in host name"},
      {"http://h.test:80a/x", "\"http://h.test:80a/x\": invalid port \":80a\" after host"},
      {"http://[::1].example/", "\"http://[::1].example/\": invalid port \".example\" after host"},
      {"http://u:p@[::1/x#frag", "\"http://u:***@[::1/x\": missing ']' in host"},
      {"http://a[b]/", "\"http://a[b]/\": invalid URL"},
      {"http://[v1.x%41]/", "\"http://[v1.x%41]/\": invalid URL"},
      {"1a:b/c", "\"1a:b/c\": invalid URL"},
      {"http://h.test%zz/#x", "\"http://h.test%zz/\": invalid URL escape \"%zz\""},
      {"http://h.test%/a", "\"http://h.test%/a\": invalid URL escape \"%/a\""},
      {"http://u:p@h.test%4/", "\"http://u:***@h.test%4/\": invalid URL escape \"%4/\""},
      {"http://h.test/\nx", "\"http://h.test/\\nx\": invalid control character in URL"},
  };
  for (const auto& [text, failure] : cases) {
    const auto u = uri::url::read(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.err().text, failure) << text;
  }
}

// ---------------------------------------------------------------- credentials

TEST(UrlCredentials, DecodedWithTheirBasicValue) {
  const struct {
    const char* url;
    std::optional<std::string> user, password;
    const char* basic;
  } cases[] = {
      {"http://Aladdin:open%20sesame@h.test/", "Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"http://us%40er:p%40ss:a@h.test/", "us@er", "p@ss:a", "Basic dXNAZXI6cEBzczph"},
      {"http://user@h.test/", "user", std::nullopt, "Basic dXNlcjo="},
      {"http://@h.test/", "", std::nullopt, "Basic Og=="},
      // All before the last "@" is user information.
      {"http://a.example:80@b.example/x", "a.example", "80", "Basic YS5leGFtcGxlOjgw"},
      {"http://us@er:p@ss:w@h.test/", "us@er", "p@ss:w", "Basic dXNAZXI6cEBzczp3"},
      {"http://u:p@[::1]:8080/", "u", "p", "Basic dTpw"},
      {"http://h.test/@b.example", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const uri::url u = read(c.url);
    ASSERT_EQ(u.credentials().has_value(), c.user.has_value()) << c.url;
    if (!c.user) continue;
    EXPECT_EQ(u.credentials()->user, *c.user) << c.url;
    EXPECT_EQ(u.credentials()->password, c.password) << c.url;
    EXPECT_EQ(u.credentials()->basic, c.basic) << c.url;
  }
}

// ---------------------------------------------------------------- forms

TEST(UrlForms, TheProxyTargetAndTheRefererNameWhatTheRequestDoes) {
  const struct {
    const char* url;
    const char* absolute;
    const char* referer;
  } cases[] = {
      {"http://b%C3%BCcher.example/x?q=1", "http://xn--bcher-kva.example/x?q=1",
       "http://b%C3%BCcher.example/x?q=1"},
      {"http://B\xC3\x9C" "CHER.example:8080/", "http://xn--bcher-kva.example:8080/",
       "http://B%C3%9CCHER.example:8080/"},
      {"http://u:p@Files.Example:/a b?c[]#frag", "http://Files.Example/a%20b?c%5B%5D",
       "http://Files.Example:/a%20b?c%5B%5D"},
      {"http://[::1]/x", "http://[::1]/x", "http://[::1]/x"},
      {"http://%31%32%37.0.0.1:81/a/../b", "http://127.0.0.1:81/a/../b", "http://%31%32%37.0.0.1:81/a/../b"},
  };
  for (const auto& c : cases) {
    const uri::url u = read(c.url);
    EXPECT_EQ(http::absolute_form(u), c.absolute) << c.url;
    EXPECT_EQ(http::referer(u), c.referer) << c.url;
  }
}

// Where a password can stand in what users paste and servers send, well
// formed or not, with the password in every shape (holding a "/", "?", "#",
// "@", ":", a blank, a broken escape, a backslash): nothing shown of the
// URL, no failure line and nothing sent holds the password, and what is
// shown keeps the host.
TEST(UrlSecrets, NeverShownWhereverThePasswordStands) {
  const char* passwords[] = {"S3C-R3T", "S3C/R3T", "S3C?R3T", "S3C#R3T", "S3C@R3T",
                             "S3C:R3T", "S3C R3T", "S3C%zzR3T", "S3C\\R3T"};
  const struct {
    const char* form;  // "PW" stands for the password
    const char* host;
    bool proxy;        // read as a proxy setting
  } forms[] = {
      {"http://user:PW@files.example/x?q#frag", "files.example", false},
      {"HTTP://user:PW@files.example:8080/x", "files.example:8080", false},
      {"http://user:PW@files.example:99999/x", "files.example:99999", false},
      {"http://user:PW@files.example:8o/x", "files.example:8o", false},
      {"http://user:PW@files.example%zz/x", "files.example%zz", false},
      {"http://user:PW@[::1%25eth0]/x", "[::1%25eth0]", false},
      {"http://user:PW@files.example/x\x01", "files.example", false},
      {"http:///user:PW@files.example/x", "files.example", false},
      {"http:////user:PW@files.example/x", "files.example", false},
      {"http:user:PW@files.example/x", "files.example", false},
      {"http:/user:PW@files.example/x", "files.example", false},
      {"http:\\\\user:PW@files.example/x", "files.example", false},
      {"//user:PW@files.example/x", "files.example", false},
      {"user:PW@files.example/x", "files.example", false},
      {"user:PW@proxy.test:3128", "proxy.test:3128", true},
      {"user:PW@proxy.test:31x", "proxy.test:31x", true},
      {"//user:PW@proxy.test:3128", "proxy.test:3128", true},
      {"http:///user:PW@proxy.test:3128", "proxy.test:3128", true},
      {"http://user:PW@proxy.test:3128", "proxy.test:3128", true},
      {"socks5://user:PW@:1080", ":1080", true},
  };
  for (const auto& f : forms) {
    for (const char* password : passwords) {
      std::string text = f.form;
      text.replace(text.find("PW"), 2, password);
      std::vector<std::string> lines;  // what a failure line may quote
      std::vector<std::string> sent;
      if (f.proxy) {
        // A proxy setting names no page: only its failures quote it.
        const auto p = uri::proxy_address::read(text);
        if (!p) {
          lines.push_back(p.err().text);
        } else {
          lines.push_back(p->in_failures());
          if (!p->destination()) lines.push_back(p->destination().err().text);
        }
      } else if (const auto u = uri::url::read(text); !u) {
        lines.push_back(u.err().text);
      } else {
        lines.insert(lines.end(), {u->in_failures(), u->as_read()});
        if (u->destination()) sent.insert(sent.end(), {http::origin_form(u.value()), http::absolute_form(u.value()), http::referer(u.value()), http::host_field(u.value())});
        else lines.push_back(u->destination().err().text);
      }
      for (const std::string& line : lines) {
        for (const char* half : {"S3C", "R3T"}) EXPECT_EQ(line.find(half), std::string::npos) << text << "\n  " << line;
      }
      for (const std::string& form : sent)
        for (const char* half : {"S3C", "R3T"}) EXPECT_EQ(form.find(half), std::string::npos) << text << "\n  " << form;
      EXPECT_NE(lines.front().find(f.host), std::string::npos) << text << "\n  " << lines.front();
    }
  }

  // Exactly the password is hidden, where it stands.
  const std::pair<const char*, const char*> shown[] = {
      {"http://user:S3C-R3T@files.example:8080/x?q#frag", "http://user:***@files.example:8080/x?q#frag"},
      {"http://user:S3C@R3T@files.example/x", "http://user:***@files.example/x"},
      {"http:///user:S3C-R3T@files.example/x", "http:///user:***@files.example/x"},
      {"http:user:S3C-R3T@files.example/", "http:***@files.example/"},
      {"http:\\\\user:S3C/R3T@files.example/x", "http:\\\\user:***@files.example/x"},
      {"user:S3C-R3T@files.example/x", "user:***@files.example/x"},
      {"http://files.example:99999/a?to=contact@example.org#me@example.org",
       "http://files.example:99999/a?to=contact@example.org#me@example.org"},
      {"http://[::1]:99999/a@b", "http://[::1]:99999/a@b"},
  };
  for (const auto& [text, as_shown] : shown) EXPECT_EQ(read(text).in_failures(), as_shown) << text;
  const std::pair<const char*, const char*> refused[] = {
      {"http://user:S3C/R3T@files.example/x#frag", "\"http://user:***@files.example/x\": invalid port \"***\" after host"},
      {"http://user:S3C#R3T@files.example/x#frag", "\"http://user:***@files.example/x\": invalid port \"***\" after host"},
      {"http://files.example/a\x01?to=contact@example.org",
       "\"http://files.example/a\\x01?to=contact@example.org\": invalid control character in URL"},
      {"http://exa mple.test/x#contact@example.org", "\"http://exa mple.test/x\": invalid character \" \" in host name"},
  };
  for (const auto& [text, failure] : refused) {
    const auto u = uri::url::read(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.err().text, failure) << text;
  }
}

// ---------------------------------------------------------------- proxy settings

TEST(UrlProxySettings, ReadAsUrlsWithAnHttpSchemeImplied) {
  const struct {
    const char* setting;
    const char* scheme;
    const char* host;  // or the failure
    std::uint16_t port;
  } cases[] = {
      {"proxy.test:3128", "http", "proxy.test", 3128},
      {"10.0.0.1:3128", "http", "10.0.0.1", 3128},
      {"[2001:db8::1]:3128", "http", "2001:db8::1", 3128},
      {"socks5h://u:p@1.2.3.4.nip.io", "socks5", "1.2.3.4.nip.io", 1080},
      {"u:p@ss@proxy.test:3128", "http", "proxy.test", 3128},
      {"https://u:p@ss@proxy.test:3128", "https", "proxy.test", 3128},
      {"HTTPS://Proxy.Test", "https", "proxy.test", 443},
      {"proxy.test:port", "", "\"proxy.test:port\": invalid port \":port\" after host", 0},
      {"u:S3C@proxy.test:31x", "", "\"u:***@proxy.test:31x\": invalid port \":31x\" after host", 0},
      {"ftp://proxy.test", "", "unsupported proxy scheme \"ftp\"", 0},
      {"http://:3128", "", "no host", 0},
  };
  for (const auto& c : cases) {
    const auto u = uri::proxy_address::read(c.setting);
    if (c.port == 0) {
      const std::string failure = u ? u->destination().err().text : u.err().text;
      EXPECT_EQ(failure, c.host) << c.setting;
      continue;
    }
    ASSERT_TRUE(u && u->destination()) << c.setting;
    EXPECT_EQ(scheme_name(u->destination()->scheme), c.scheme) << c.setting;
    EXPECT_EQ(u->destination()->host, c.host) << c.setting;
    EXPECT_EQ(u->destination()->port, c.port) << c.setting;
    if (u->credentials() && u->credentials()->user == "u") {
      EXPECT_EQ(u->credentials()->password, std::string(c.setting).find("p@ss") != std::string::npos ? "p@ss" : "p")
          << c.setting;
    }
  }
}

}  // namespace
}  // namespace tiwo::test
