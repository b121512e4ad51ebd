/*
 * Carries out the client half of a SOCKS5 CONNECT over a stream that is already connected,
 * strictly in turn: greeting, method choice, optional password exchange, request, reply. Each
 * helper gives back an error, which socks5_handshake passes on at once, or nothing, which lets the
 * next step run. Messages are built whole and sent in one write; replies are read in pieces of
 * known size. After a failure the stream is left in mid-exchange and is not closed here.
 */
#include "net/socks5.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <string>


namespace tiwo::net {

namespace {

namespace ip = boost::asio::ip;

constexpr unsigned char version = 0x05;
constexpr unsigned char method_none = 0x00;
constexpr unsigned char method_password = 0x02;
constexpr unsigned char no_acceptable_method = 0xFF;
constexpr unsigned char command_connect = 0x01;
constexpr unsigned char atyp_ipv4 = 0x01;
constexpr unsigned char atyp_name = 0x03;
constexpr unsigned char atyp_ipv6 = 0x04;

error fail(std::string_view what) { return error("SOCKS5 proxy: " + std::string(what)); }

// Any code but eof, including the one a pending operation gets when the stream is aborted, is
// reported with its own message.
error io_failure(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return fail("connection closed during the handshake");
  return fail(ec.message());
}

// Called for nonzero codes only, since the caller takes zero as success. A code above 8 keeps its
// number in the text.
std::string reply_text(unsigned code) {
  switch (code) {
    case 1: return "general server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown reply code " + std::to_string(code);
  }
}

// Reads exactly buffer's size: a SOCKS reply is read to its last byte and no
// further, since the tunnelled bytes follow it.
asio::awaitable<outcome> read_exact(stream& s, asio::mutable_buffer buffer) {
  // read_some may deliver less than asked, so the buffer's start moves on by n until nothing is
  // left to fill.
  while (buffer.size() > 0) {
    auto [ec, n] = co_await s.read_some(buffer);
    if (ec) co_return io_failure(ec);
    buffer += n;
  }
  co_return std::nullopt;
}

// bytes is held by reference while the write is suspended, so the caller's string must live until
// the await ends.
asio::awaitable<outcome> write_all(stream& s, const std::string& bytes) {
  auto [ec, n] = co_await s.write(asio::buffer(bytes));
  if (ec) co_return io_failure(ec);
  co_return std::nullopt;
}

// The address part of a CONNECT request: ATYP and the address.
result<std::string> address_field(const uri::destination& destination) {
  const std::string& host = destination.host;
  const bool is_ip = destination.ip.has_value();
  const ip::address a = destination.ip.value_or(ip::address());
  std::string out;
  // A default-constructed address counts as IPv4, so is_ip must be tested too; without it a host
  // name would go out as 0.0.0.0.
  if (is_ip && a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    out += static_cast<char>(atyp_ipv4);
    out.append(b.begin(), b.end());
  } else if (is_ip) {
    auto b = a.to_v6().to_bytes();
    out += static_cast<char>(atyp_ipv6);
    out.append(b.begin(), b.end());
  } else {
    // The length travels in a single byte, hence the limit of 255. The name example.org becomes 03
    // 0B and its 11 bytes, with no terminator.
    if (host.empty() || host.size() > 255) return fail("host name must be 1 to 255 bytes long");
    out += static_cast<char>(atyp_name);
    out += static_cast<char>(host.size());
    out.append(host);
  }
  return out;
}

// User "bob" with password "pw" is sent as 01 03 62 6F 62 02 70 77. Both lengths are single bytes.
asio::awaitable<outcome> authenticate(stream& s, const std::string& user, const std::string& password) {
  // Checked by the caller before anything is sent.
  std::string request;
  request += static_cast<char>(0x01);  // sub-negotiation version
  request += static_cast<char>(user.size());
  request += user;
  request += static_cast<char>(password.size());
  request += password;
  if (auto e = co_await write_all(s, request)) co_return e;

  std::array<unsigned char, 2> reply{};
  if (auto e = co_await read_exact(s, asio::buffer(reply))) co_return e;
  // Some servers answer with version 5 here; only the status counts.
  if (reply[1] != 0x00) co_return fail("authentication failed");
  co_return std::nullopt;
}

}  // namespace

// s, destination and login are held by reference through the whole exchange, so they must outlive
// the returned awaitable.
asio::awaitable<outcome> socks5_handshake(stream& s, const uri::destination& destination,
                                          const std::optional<uri::credentials>& login) {
  // Everything that can be refused locally is checked before the first byte goes out.
  auto address = address_field(destination);
  if (!address) co_return std::move(address).err();
  const std::uint16_t port = destination.port;
  const bool with_password = login.has_value();
  // Stands in for an absent login or password, and lives as long as the references bound to it
  // below.
  const std::string empty;
  const std::string& name = with_password ? login->user : empty;
  const std::string& secret = with_password && login->password ? *login->password : empty;
  if (with_password && (name.size() > 255 || secret.size() > 255))
    co_return fail("user name and password must each be at most 255 bytes long");

  // Greeting: one method only, so the proxy cannot pick a weaker one.
  const unsigned char method = with_password ? method_password : method_none;
  // The braces list single characters, so a zero byte is kept as data: the greeting is 05 01 00
  // without a login and 05 01 02 with one.
  std::string greeting{static_cast<char>(version), 0x01, static_cast<char>(method)};
  if (auto e = co_await write_all(s, greeting)) co_return e;

  std::array<unsigned char, 2> chosen{};
  if (auto e = co_await read_exact(s, asio::buffer(chosen))) co_return e;
  if (chosen[0] != version) co_return fail("unexpected version " + std::to_string(chosen[0]) + " in reply");
  // Tested before the general mismatch below, which 0xFF would also meet, so that a refusal gets
  // its own message.
  if (chosen[1] == no_acceptable_method)
    co_return fail(with_password ? "user/password authentication not accepted"
                                 : "proxy requires authentication");
  if (chosen[1] != method) co_return fail("chose an authentication method that was not offered");

  // The proxy has agreed to the offered method by now; the password is not sent before that.
  if (with_password) {
    if (auto e = co_await authenticate(s, name, secret)) co_return e;
  }

  std::string request{static_cast<char>(version), static_cast<char>(command_connect), 0x00};
  request += *address;
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  if (auto e = co_await write_all(s, request)) co_return e;

  // Reply: VER REP RSV ATYP, then the bound address of any type and its port.
  std::array<unsigned char, 4> head{};
  if (auto e = co_await read_exact(s, asio::buffer(head))) co_return e;
  if (head[0] != version) co_return fail("unexpected version " + std::to_string(head[0]) + " in reply");
  if (head[1] != 0x00) co_return fail(reply_text(head[1]));

  // Bytes still to come after the part already read: the address and two bytes of port.
  std::size_t rest = 0;
  switch (head[3]) {
    case atyp_ipv4: rest = 4 + 2; break;
    case atyp_ipv6: rest = 16 + 2; break;
    case atyp_name: {
      // A name carries its length in front, which must be read by itself before the size of the
      // remainder is known.
      unsigned char length = 0;
      if (auto e = co_await read_exact(s, asio::buffer(&length, 1))) co_return e;
      rest = std::size_t{length} + 2;
      break;
    }
    default: co_return fail("unknown address type " + std::to_string(head[3]) + " in reply");
  }
  // Sized for the longest name plus the port, so rest always fits. The contents are not used, but
  // they must be consumed or they would appear as the first bytes of the tunnel.
  std::array<unsigned char, 255 + 2> bound{};
  if (auto e = co_await read_exact(s, asio::buffer(bound.data(), rest))) co_return e;
  co_return std::nullopt;
}

}  // namespace tiwo::net
