#include "net/connect_tunnel.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tiwo::net {

namespace {

// The empty line that ends a head; a bare LF is taken as a line end too.
constexpr std::array<std::string_view, 3> head_ends = {"\r\n\r\n", "\n\n", "\n\r\n"};
constexpr std::size_t longest_end = 4;

bool head_complete(std::string_view head) {
  return std::any_of(head_ends.begin(), head_ends.end(), [&](std::string_view e) { return head.ends_with(e); });
}

// How many more bytes can be read without passing the end of the head: the
// fewest bytes that could still complete one of the endings.
std::size_t safe_read_size(std::string_view head) {
  std::size_t least = longest_end;
  for (std::string_view e : head_ends) {
    std::size_t k = std::min(e.size() - 1, head.size());
    while (k > 0 && !head.ends_with(e.substr(0, k))) --k;
    least = std::min(least, e.size() - k);
  }
  return least;
}

// Keeps the text to one printable line.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The status line's code and text: "HTTP/1.x 407 Proxy Authentication Required".
result<std::pair<int, std::string>> parse_status_line(std::string_view line) {
  const error malformed("malformed status line in the proxy's answer to CONNECT");
  if (!line.starts_with("HTTP/")) return malformed;
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return malformed;
  std::string_view rest = line.substr(sp + 1);
  if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2])) return malformed;
  if (rest.size() > 3 && rest[3] != ' ') return malformed;
  int code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  std::string_view text = rest.size() > 3 ? rest.substr(4) : std::string_view();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::pair<int, std::string>(code, printable(text));
}

}  // namespace

asio::awaitable<outcome> connect_tunnel(stream& s, std::string_view host_port,
                                        const std::optional<std::string>& proxy_authorization) {
  std::string request;
  request.append("CONNECT ").append(host_port).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host_port).append("\r\n");
  if (proxy_authorization) request.append("Proxy-Authorization: ").append(*proxy_authorization).append("\r\n");
  request.append("\r\n");
  {
    auto [ec, n] = co_await s.write(asio::buffer(request));
    if (ec) co_return error("writing CONNECT to the proxy: " + ec.message());
  }

  // TLS bytes may follow the head at once, so no read may reach past its end.
  std::string head;
  std::array<char, longest_end> chunk{};
  while (!head_complete(head)) {
    if (head.size() >= max_connect_head)
      co_return error("the proxy's answer to CONNECT has a head over " + std::to_string(max_connect_head) +
                      " bytes");
    auto [ec, n] = co_await s.read_some(asio::buffer(chunk.data(), safe_read_size(head)));
    if (ec == asio::error::eof) co_return error("the proxy closed the connection during CONNECT");
    if (ec) co_return error("reading the proxy's answer to CONNECT: " + ec.message());
    head.append(chunk.data(), n);
  }

  std::string_view line = std::string_view(head).substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto status = parse_status_line(line);
  if (!status) co_return std::move(status).err();
  if (status->first == 200) co_return std::nullopt;
  if (status->second.empty()) co_return error("unknown status code");
  co_return error(status->second);
}

}  // namespace tiwo::net
