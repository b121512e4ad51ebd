#pragma once
// Mutation steps for the targets that read URLs and proxy settings, where
// libFuzzer's byte-level mutations would take long to write what matters to
// a URL reader: now and then a port from the edges of the range goes into
// one authority of the input ("65536", a number that wraps to a usable
// port), or one byte is written as its escape ("%31" for "1": a host that
// decodes to an address).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace tiwo::fuzz {

// The edges of 1 to 65535, zeros in front, and numbers that wrap to a usable
// port in 16, 32 or 64 bits.
inline constexpr std::string_view boundary_ports[] = {
    "",      "0",     "1",       "65535",      "65536",       "65537",      "99999",
    "00080", "00000", "0065535", "0000065536", "65616",       "4294967376", "18446744073709551696",
    "080",   "8080",  "123456789012345678901234567890",
};

// Where the authorities of the input start: the start of the input (a proxy
// setting may have no scheme) and after each "://".
inline std::vector<std::size_t> authority_starts(std::string_view in) {
  std::vector<std::size_t> out{0};
  for (auto at = in.find("://"); at != std::string_view::npos; at = in.find("://", at + 1)) out.push_back(at + 3);
  return out;
}

// The input with the port of the authority at start replaced by port (or
// added after its host).
inline std::string with_port(std::string_view in, std::size_t start, std::string_view port) {
  std::size_t end = in.find_first_of("/?#\n", start);
  if (end == std::string_view::npos) end = in.size();
  const std::string_view authority = in.substr(start, end - start);
  const auto at = authority.rfind('@');
  std::size_t host = at == std::string_view::npos ? 0 : at + 1;
  if (host < authority.size() && authority[host] == '[') {
    const auto close = authority.find(']', host);
    host = close == std::string_view::npos ? authority.size() : close + 1;
  }
  const auto colon = authority.find(':', host);
  const std::size_t cut = start + (colon == std::string_view::npos ? authority.size() : colon);
  return std::string(in.substr(0, cut)) + ":" + std::string(port) + std::string(in.substr(end));
}

// The input with the byte at i written as its escape, in upper- or lower-case hex.
inline std::string with_escape(std::string_view in, std::size_t i, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto c = static_cast<unsigned char>(in[i]);
  return std::string(in.substr(0, i)) + '%' + hex[c >> 4] + hex[c & 15] + std::string(in.substr(i + 1));
}

// One in eight mutations writes a boundary port, one in eight an escape; the
// others are libFuzzer's.
inline std::size_t mutate_url_text(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  const auto step = random() % 8;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  if (step == 0) {
    const auto starts = authority_starts(in);
    out = with_port(in, starts[random() % starts.size()], boundary_ports[random() % std::size(boundary_ports)]);
  } else if (step == 1 && size > 0) {
    // A line break stays one: it separates the input's texts.
    const std::size_t i = random() % size;
    if (in[i] != '\n') out = with_escape(in, i, random() % 2 == 0);
  }
  if (out.empty() || out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace tiwo::fuzz
