#pragma once
// Where a password stands in a text, read or not, and the text as a failure
// line may show it: the password as "***", and nothing else hidden. Only
// what a failure quotes needs it: a URL that reads and is fetched never
// looks for its password.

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

// text from `from` on, with its password written "***", cut at its fragment
// when asked. Made only when a failure or a hop's text is asked for.
std::string hidden(std::string_view text, std::size_t from, bool with_fragment);

// A piece of the text quoted for a failure's reason, or "***" where it may
// be the text's password.
std::string quoted_piece(std::string_view text, std::size_t at, std::size_t size);

}  // namespace tiwo::uri
