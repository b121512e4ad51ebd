#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tiwo::platform {

namespace {

constexpr std::intptr_t closed = -1;

std::string reason(int err) { return std::strerror(err); }

}  // namespace

result<output_file> output_file::create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error(reason(errno));
  return output_file(fd);
}

output_file::output_file(output_file&& other) noexcept : handle_(other.handle_) { other.handle_ = closed; }

output_file& output_file::operator=(output_file&& other) noexcept {
  if (this != &other) {
    if (handle_ != closed) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = closed;
  }
  return *this;
}

output_file::~output_file() {
  if (handle_ != closed) ::close(static_cast<int>(handle_));
}

file_status output_file::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return reason(errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

void output_file::reserve(std::int64_t size) {
  if (size > 0) ::posix_fallocate(static_cast<int>(handle_), 0, static_cast<off_t>(size));
}

file_status output_file::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = closed;
  // After close, the descriptor is gone whatever it returns; never retry.
  if (::close(fd) != 0 && errno != EINTR) return reason(errno);
  return std::nullopt;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void remove_output(const std::string& path) {
  // The directory's permissions decide, not the file's: a read-only file
  // goes like any other. What is not a file may be an empty directory.
  if (::unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(path.c_str());
}

file_status rename_replacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return reason(errno);
  return std::nullopt;
}

}  // namespace tiwo::platform
