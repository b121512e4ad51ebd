#pragma once
// The one reader of HTTP/1 heads, for responses and for a proxy's answer to
// CONNECT: finds the empty line that ends a head under a size limit, and
// parses the status line and the fields. The head is kept as the bytes that
// arrived, in one buffer; fields are read from there on demand, so a head of
// many tiny fields costs about its own size.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "http/buffered_reader.hpp"
#include "text.hpp"

namespace tiwo::http {

class response_head {
 public:
  int status = 0;
  int minor_version = 1;

  // The text after the status code, trimmed; empty when there is none.
  std::string_view reason() const { return std::string_view(text_).substr(reason_begin_, reason_size_); }

  // The value of the first field of that name (compared without regard to case).
  std::optional<std::string_view> field(std::string_view name) const;
  // Calls f(value) for every field of that name, in order.
  template <class F>
  void for_each(std::string_view name, F f) const;
  // Whether a list-valued field (such as Connection) holds token, in any of
  // its fields and elements, compared without regard to case.
  bool has_token(std::string_view name, std::string_view token) const;
  // The elements of a list-valued field, every field of that name joined, in order.
  template <class F>
  void for_each_element(std::string_view name, F f) const;

  // Parses bytes: everything up to, and with or without, the empty line.
  static result<response_head> parse(std::string_view bytes);

 private:
  struct field_line {
    std::string_view name;
    std::string_view value;
  };
  // Splits off the next field line of rest (which starts after the status line).
  static std::optional<field_line> next_field(std::string_view& rest);

  std::string text_;  // the head; folded lines joined by blanks in place
  std::size_t fields_begin_ = 0;
  std::size_t reason_begin_ = 0;
  std::size_t reason_size_ = 0;
};

// How a wait for a head ended.
struct head_wait {
  std::size_t size = 0;                // the head's length with its empty line; 0 when none arrived
  bool too_large = false;              // no end within the limit
  boost::system::error_code failure;   // the read that failed (eof at the end of the stream)
};

// Reads from in until its buffer holds a whole head of at most max_bytes.
// With exact, no byte past the head is read (the bytes after a proxy's answer
// to CONNECT belong to the layer above); otherwise the reader reads ahead.
asio::awaitable<head_wait> await_head(buffered_reader& in, std::size_t max_bytes, bool exact);

template <class F>
void response_head::for_each(std::string_view name, F f) const {
  std::string_view rest = std::string_view(text_).substr(fields_begin_);
  while (auto line = next_field(rest))
    if (text::iequals(line->name, name)) f(line->value);
}

template <class F>
void response_head::for_each_element(std::string_view name, F f) const {
  for_each(name, [&](std::string_view value) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      const std::string_view element = text::trim(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      if (!element.empty()) f(element);
    }
  });
}

}  // namespace tiwo::http
