// Resolving a Location against the URL it answered: every example RFC 3986
// gives for it, percent-escapes of delimiters, which stay exactly as written
// so that a request names the same resource the server named, and the text
// of a Location as real servers write it.

#include "uri/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tiwo::test {
namespace {

std::string resolved(const std::string& base, const std::string& ref) {
  const auto from = uri::url::read(base);
  if (!from) return "base: " + from.err().text;
  const auto target = from->resolve(ref);
  return target ? target->text() : target.err().text;
}

using resolution = std::pair<const char*, const char*>;  // reference, target

TEST(ReferenceResolve, NormalExamples) {
  const resolution cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  for (const auto& [ref, target] : cases) EXPECT_EQ(resolved("http://a/b/c/d;p?q", ref), target) << ref;
}

TEST(ReferenceResolve, AbnormalExamples) {
  const resolution cases[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // a scheme of its own: never the base's path
  };
  for (const auto& [ref, target] : cases) EXPECT_EQ(resolved("http://a/b/c/d;p?q", ref), target) << ref;
}

// An escaped "/", ";", ",", "?", "#" or "%" is data: it neither splits a
// segment nor starts a query or fragment, and it is never decoded or recased.
TEST(ReferenceResolve, EscapedDelimitersStayAsWritten) {
  struct {
    const char* base;
    const char* ref;
    const char* target;
  } cases[] = {
      {"http://a/b/c/d;p?q", "dir%2Ffile.bin?alt=media", "http://a/b/c/dir%2Ffile.bin?alt=media"},
      {"http://a/b/c/d;p?q", "/o/dir%2Ffile%3B1%2C2?alt=media%26x%3d1", "http://a/o/dir%2Ffile%3B1%2C2?alt=media%26x%3d1"},
      {"http://a/b/c/d;p?q", "https://s.example/o/dir%2Ffile.bin?alt=media", "https://s.example/o/dir%2Ffile.bin?alt=media"},
      {"http://a/b/c/d;p?q", "//s.example/o/x%2f..%2Fy", "http://s.example/o/x%2f..%2Fy"},
      {"http://a/b/c/d;p?q", "../x%2f..%2Fy/..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "g%3Fnot-a-query?q%23not-a-fragment#f%25", "http://a/b/c/g%3Fnot-a-query?q%23not-a-fragment#f%25"},
      {"http://a/b/c/d;p?q", "%2E%2E/g", "http://a/b/c/%2E%2E/g"},
      {"http://a/b/c/d;p?q", "http://x/a/%2e%2E/../b%2F", "http://x/a/b%2F"},
      {"http://a/b%2Fc/d%3B?q%2C", "e", "http://a/b%2Fc/e"},
      {"http://a/b%2Fc/d%3B?q%2C", "", "http://a/b%2Fc/d%3B?q%2C"},
      {"http://a/b%2Fc/d%3B?q%2C", "?x%25", "http://a/b%2Fc/d%3B?x%25"},
      {"http://a/b%2Fc/d%3B?q%2C", "..", "http://a/"},
      {"http://a/b%2Fc/d%3B?q%2C", "#%23", "http://a/b%2Fc/d%3B?q%2C#%23"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.base, c.ref), c.target) << c.base << " + " << c.ref;
}

TEST(ReferenceResolve, BasesWithoutAPathOrAnAuthority) {
  EXPECT_EQ(resolved("http://a", "g"), "http://a/g");
  EXPECT_EQ(resolved("http://a?q", "?y"), "http://a?y");
  EXPECT_EQ(resolved("http://a/b", "https:"), "https:");
  EXPECT_EQ(resolved("urn:a:b", "c"), "urn:c");
}

// Dot segments go only here, where a reference is resolved, and never climb
// above the root; "%2E" is not a dot.
TEST(ReferenceDotSegments, NeverClimbAboveTheRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c/./../../g", "http://h/a/g"},
      {"/..", "http://h/"},
      {"/../..", "http://h/"},
      {"/a/..", "http://h/"},
      {"/a/.", "http://h/a/"},
      {"/a//../b", "http://h/a/b"},
      {"/a/%2E/%2e%2E/b", "http://h/a/%2E/%2e%2E/b"},
      {"mid/content=5/../6", "http://h/x/mid/6"},
      {"../../../a", "http://h/a"},
  };
  for (const auto& [ref, target] : cases) EXPECT_EQ(resolved("http://h/x/y", ref), target) << ref;
}

// A Location is read as a URL is, then resolved: escaped where it holds what
// never stands raw, a "#" inside its fragment kept, and refused with its
// text quoted as an error shows it.
TEST(ReferenceResolve, LocationsAsServersWriteThem) {
  const resolution cases[] = {
      {"list?ids[]=1&ids[]=2", "http://a/b/c/list?ids%5B%5D=1&ids%5B%5D=2"},
      {"/a b/{c}|d^e", "http://a/a%20b/%7Bc%7D%7Cd%5Ee"},
      {"g#part#3", "http://a/b/c/g#part#3"},
      {"/Ã¼/../x", "http://a/x"},
      {"//u:p@h.test:8080/./x", "http://u:p@h.test:8080/x"},
      {"http://a[b]/", "\"http://a[b]/\": invalid URL"},
      {"http://u:S3C@h.test:8o/#f", "\"http://u:***@h.test:8o/\": invalid port \":8o\" after host"},
  };
  for (const auto& [ref, target] : cases) EXPECT_EQ(resolved("http://a/b/c/d;p?q", ref), target) << ref;
}

}  // namespace
}  // namespace tiwo::test
