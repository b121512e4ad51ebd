#pragma once
// The program's error value: one line of text. Absent means success.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tiwo {

struct error {
  std::string text;

  // The text may hold any bytes from outside (a file name, a status text):
  // they are made printable where the failure line is composed.
  explicit error(std::string line) : text(std::move(line)) {}
};

// What an operation that yields nothing returns: an error, or nothing on success.
using outcome = std::optional<error>;

// A value or the error that prevented it.
template <class T>
class result {
 public:
  result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  result(error e) : v_(std::move(e)) {}      // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }

  const error& err() const& { return std::get<1>(v_); }
  error&& err() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, error> v_;
};

}  // namespace tiwo
