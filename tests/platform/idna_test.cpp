#include "platform/idna.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tiwo::platform::host_to_ascii;

struct idna_case {
  std::string in;
  std::optional<std::string> out;
};

TEST(idna, converts_host_names) {
  const idna_case cases[] = {
      {"example.com", "example.com"},
      {"WWW.Example.COM", "www.example.com"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},  // already ASCII: left alone
      {"under_score.example", "under_score.example"},      // ASCII is not validated
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"B\xC3\x9C" "CHER.example", "xn--bcher-kva.example"},  // mapped to lower case first
      {"fa\xC3\x9F.de", "fass.de"},                            // transitional: sharp s becomes ss
      {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "xn--r8jz45g.xn--zckzah"},
      {"b\xFF" "cher.example", std::nullopt},  // not UTF-8
      {"\xC3\xBC" + std::string(70, 'a') + ".example", std::nullopt},  // label over 63 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(host_to_ascii(c.in), c.out) << c.in;
}

}  // namespace
