#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/interrupt.hpp"

namespace tiwo::platform {

namespace {

// While the body streams in, the write-back of every this many bytes is
// started at once, so that the sync before the rename finds little left to
// write and the page cache never holds the whole body dirty.
constexpr std::int64_t write_back_step = 8 << 20;

std::string reason(int err) { return std::strerror(err); }

// Removes what stands at path as itself: unlink never follows a link, and a
// hard link loses only this name. A directory goes only when empty.
void remove_entry(const char* path) {
  if (::unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(path);
}

// Starts writing [from, to) back to the disk without waiting for it.
void start_write_back([[maybe_unused]] int fd, [[maybe_unused]] std::int64_t from,
                      [[maybe_unused]] std::int64_t to) {
#if defined(__linux__)
  ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace

result<staging_file> staging_file::create(const std::string& path) {
  // An interruption sees either no file of ours or one registered for removal.
  const interrupt_hold hold;
  remove_entry(path.c_str());
  // Exclusive and never through a link: whatever came back meanwhile is refused.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error(reason(errno));
  remove_on_interrupt(path);
  return staging_file(path, fd);
}

void staging_file::drop() noexcept {
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
  handle_ = no_handle;
  if (path_.empty()) return;
  const interrupt_hold hold;
  ::unlink(path_.c_str());
  keep_on_interrupt();
  path_.clear();
}

file_status staging_file::write(const void* data, std::size_t size) {
  const int fd = static_cast<int>(handle_);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return reason(errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    written_ += n;
  }
  if (written_ - handed_to_disk_ >= write_back_step) {
    start_write_back(fd, handed_to_disk_, written_);
    handed_to_disk_ = written_;
  }
  return std::nullopt;
}

file_status staging_file::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = no_handle;
  // On the disk before it can replace the output. A file system that cannot
  // sync at all (EINVAL) has nothing more to offer.
  int synced;
  do {
    synced = ::fsync(fd);
  } while (synced != 0 && errno == EINTR);
  const int sync_error = synced != 0 && errno != EINVAL ? errno : 0;
  // After close, the descriptor is gone whatever it returns; never retry.
  const int close_error = ::close(fd) != 0 && errno != EINTR ? errno : 0;
  if (sync_error != 0) return reason(sync_error);
  if (close_error != 0) return reason(close_error);
  return std::nullopt;
}

file_status staging_file::commit(const std::string& out) {
  // An interruption during the move waits for it, and then finds nothing to remove.
  const interrupt_hold hold;
  auto failed = rename_replacing(path_, out);
  keep_on_interrupt();
  path_.clear();
  return failed;
}

file_status rename_replacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  // A file cannot replace a directory: an empty one goes first.
  if (errno != EISDIR) return reason(errno);
  ::rmdir(to.c_str());
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return reason(errno);
}

}  // namespace tiwo::platform
