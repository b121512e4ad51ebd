#pragma once
// File operations of a download attempt, with each system's semantics.
// Failures carry the system's reason text alone; the caller adds the operation
// and the path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"

namespace tiwo::platform {

// A reason text from the system, or nothing on success.
using file_status = std::optional<std::string>;

// A file opened for writing. Closes itself on destruction if not closed.
class output_file {
 public:
  // Opens path for reading and writing, creating it if missing and emptying
  // it if present, with permission bits 0666 before the umask.
  static result<output_file> create(const std::string& path);

  output_file(output_file&& other) noexcept;
  output_file& operator=(output_file&& other) noexcept;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();

  // Writes all of data.
  file_status write(const void* data, std::size_t size);
  // Reserves room for size bytes when the length is known; a hint only.
  void reserve(std::int64_t size);
  file_status close();

 private:
  explicit output_file(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Deletes a file; the outcome is disregarded.
void remove_file(const std::string& path);

// Deletes whatever stands at path: a file, also a read-only one, or an empty
// directory. The outcome is disregarded.
void remove_output(const std::string& path);

// Renames from onto to, replacing a file that stands there.
file_status rename_replacing(const std::string& from, const std::string& to);

}  // namespace tiwo::platform
