// Tunnels through proxies, with the input as the proxy's bytes: the answer to
// CONNECT (connect_tunnel) and the SOCKS5 replies (socks5_handshake). Input:
// the cut (support/memory_stream.hpp), one byte of options, then the proxy's
// bytes. Options bit 0: CONNECT (0) or SOCKS5 (1). CONNECT: bits 1-2 the head
// limit (the profile's, 16, 64 or 512 bytes), bit 3 with Proxy-Authorization.
// SOCKS5: bits 1-2 the target (a name, an IPv4 address, an IPv6 address in
// lower and upper case), bit 3 with user and password.
//
// Invariants:
// - the request is exactly what the protocol asks for, and no more is sent
//   once the proxy has refused;
// - the tunnel is up exactly when a plain reading of the answer says so
//   (CONNECT: a well-formed head within the limit with status 200; SOCKS5:
//   version 5, the method offered, authentication passed, reply 0 and a bound
//   address of a known type), and then not one byte past the answer has been
//   read;
// - error lines are printable and never hold the password.

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/connect_tunnel.hpp"
#include "http/buffered_reader.hpp"
#include "net/socks5.hpp"
#include "profile.hpp"
#include "support/check.hpp"
#include "support/head_reference.hpp"
#include "support/memory_stream.hpp"
#include "support/run.hpp"
#include "uri/url.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;
namespace asio = boost::asio;

const std::string password = "pw-Secret-7";

// The credentials of "user" with the password, as a proxy setting gives them.
std::optional<uri::credentials> user_login() { return uri::url::read("http://user:" + password + "@proxy/")->credentials(); }

uri::destination destination_of(std::string_view host) {
  return uri::url::read("https://" + std::string(host) + ":443/")->destination().value();
}

void connect_exchange(std::string_view answer, cutting how, std::uint8_t options) {
  const std::size_t limits[] = {profile{}.max_connect_head, 16, 64, 512};
  const std::size_t limit = limits[(options >> 1) & 3];
  const auto login = (options & 8) ? user_login() : std::nullopt;
  const std::optional<std::string> authorization =
      login ? std::optional<std::string>("Basic dXNlcjpwdy1TZWNyZXQtNw==") : std::nullopt;
  const auto target = destination_of("example.com");

  memory_stream stream(answer, how);
  http::buffered_reader proxy(stream);
  outcome result;
  auto tunnel = [&]() -> asio::awaitable<void> {
    result = co_await http::connect_tunnel(proxy, target, login, limit);
  };
  run(tunnel);

  std::string request = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n";
  if (authorization) request += "Proxy-Authorization: " + *authorization + "\r\n";
  request += "\r\n";
  check(stream.written() == request, "another CONNECT request", stream.written());

  const std::size_t end = reference_head_end(answer);
  const bool within = end != std::string_view::npos && end <= limit;
  const auto head = within ? reference_parse(answer.substr(0, end)) : std::nullopt;
  const bool up = head && head->status == 200;
  if (within) check(stream.handed_out() == end, "read past the answer to CONNECT");
  if (result) {
    check_error_line(result->text);
    // The proxy's own words may say anything; the credentials come from us only.
    if (authorization && answer.find("dXNlcjpwdy1TZWNyZXQtNw") == std::string_view::npos)
      check(result->text.find("dXNlcjpwdy1TZWNyZXQtNw") == std::string::npos, "a CONNECT error shows the credentials",
            result->text);
    check(!up, "a 200 answer refused", result->text);
    return;
  }
  check(up, "a tunnel up without a 200 answer");
  check(proxy.buffered().empty(), "bytes past the answer were buffered");
}

// The target's address field in a SOCKS5 request.
std::string address_field(int kind) {
  switch (kind) {
    case 0: return std::string{3, 11} + "example.com";
    case 1: return std::string{1, 10, 1, 2, 3};
    default: return std::string{4, 0x20, 0x01, 0x0d, static_cast<char>(0xb8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  }
}

// How far a plain reading of the proxy's replies gets: the bytes the replies
// take when they are all there and say yes, nothing otherwise.
std::optional<std::size_t> replies_taken(std::string_view in, bool with_password) {
  std::size_t at = 0;
  auto take = [&](std::size_t n) -> std::optional<std::string_view> {
    if (in.size() - at < n) return std::nullopt;
    const auto got = in.substr(at, n);
    at += n;
    return got;
  };
  const auto chosen = take(2);
  if (!chosen || (*chosen)[0] != 5 || (*chosen)[1] != (with_password ? 2 : 0)) return std::nullopt;
  if (with_password) {
    const auto status = take(2);
    if (!status || (*status)[1] != 0) return std::nullopt;
  }
  const auto reply = take(4);
  if (!reply || (*reply)[0] != 5 || (*reply)[1] != 0) return std::nullopt;
  std::size_t rest = 0;
  switch ((*reply)[3]) {
    case 1: rest = 4; break;
    case 4: rest = 16; break;
    case 3: {
      const auto length = take(1);
      if (!length) return std::nullopt;
      rest = static_cast<unsigned char>((*length)[0]);
      break;
    }
    default: return std::nullopt;
  }
  if (!take(rest + 2)) return std::nullopt;
  return at;
}

void socks_exchange(std::string_view replies, cutting how, std::uint8_t options) {
  const int kind = (options >> 1) & 3;
  const std::string_view hosts[] = {"example.com", "10.1.2.3", "[2001:db8::1]", "[2001:DB8::1]"};
  const bool with_password = (options & 8) != 0;
  const auto login = with_password ? user_login() : std::nullopt;
  const auto target = destination_of(hosts[kind]);

  memory_stream stream(replies, how);
  outcome result;
  auto handshake = [&]() -> asio::awaitable<void> {
    result = co_await net::socks5_handshake(stream, target, login);
  };
  run(handshake);

  std::string sent{5, 1, static_cast<char>(with_password ? 2 : 0)};
  if (with_password) sent += std::string{1, 4} + "user" + static_cast<char>(password.size()) + password;
  sent += std::string{5, 1, 0} + address_field(kind) + std::string{1, static_cast<char>(0xbb)};
  check(sent.starts_with(stream.written()), "another SOCKS5 request", stream.written());

  const auto taken = replies_taken(replies, with_password);
  if (result) {
    check_error_line(result->text);
    if (replies.find("Secret") == std::string_view::npos)
      check(result->text.find("Secret") == std::string::npos, "a SOCKS5 error shows the password", result->text);
    check(!taken, "a SOCKS5 success refused", result->text);
    return;
  }
  check(taken.has_value(), "a SOCKS5 tunnel up that the replies refuse");
  check(stream.written() == sent, "a SOCKS5 tunnel up before the whole request went out");
  check(stream.handed_out() == *taken, "read past the SOCKS5 reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto how = cutting::from(take_byte(input));
  const auto options = take_byte(input);
  if (options & 1) {
    socks_exchange(input, how, options);
  } else {
    connect_exchange(input, how, options);
  }
  return 0;
}
