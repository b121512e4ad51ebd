#pragma once
// Where a password stands in a text, read or not, and the text as a failure
// line may show it: the password as "***", and nothing else hidden.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tiwo::uri {

// A range of a text's bytes.
struct span {
  std::size_t begin = 0, end = 0;
};

// Where the password stands in a text, whether it reads or not, as any
// reader may take it; nothing where no reader sees one. The user
// information starts after the scheme (or what may be one) and every slash
// or backslash after it, and ends at the last "@" before the host: the
// password is what follows its first ":". Two forms need more:
// - a password holding "/", "?" or "#" ends the authority early for a
//   standard reader, which then sees a host with a port that is no number:
//   all from that ":" to the text's last "@" may be the password;
// - "user:password@host" without slashes: all after the first ":" up to
//   the "@" may be the password.
std::optional<span> password_in(std::string_view text);

// text from `from` on, with the secret written "***", cut at its fragment when asked.
std::string shown_as(std::string_view text, std::optional<span> secret, std::size_t from, bool with_fragment);

// A piece of the text quoted for a reason, or "***" where it may be secret.
std::string quoted_piece(std::string_view text, std::size_t at, std::size_t size, std::optional<span> secret);

}  // namespace tiwo::uri
