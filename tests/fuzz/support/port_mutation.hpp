#pragma once
// A mutation step for the targets that read URLs and proxy settings: now and
// then it writes a port from the edges of the range into one authority of
// the input, where libFuzzer's byte-level mutations would take long to
// write "65536" or a number that wraps to a usable port.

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

// One in eight mutations writes a boundary port; the others are libFuzzer's.
inline std::size_t mutate_with_boundary_ports(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                              unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 8 != 0) return LLVMFuzzerMutate(data, size, max_size);
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto starts = authority_starts(in);
  const std::size_t start = starts[random() % starts.size()];
  const auto port = boundary_ports[random() % std::size(boundary_ports)];
  const std::string out = with_port(in, start, port);
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace tiwo::fuzz
