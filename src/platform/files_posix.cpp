#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/interrupt.hpp"

namespace tiwo::platform {

namespace {

// While the body streams in, the write-back of every this many bytes is
// started at once, so that the sync before the rename finds little left to
// write and the page cache never holds the whole body dirty.
constexpr std::int64_t write_back_step = 8 << 20;

// Rounds of clearing the staging path and creating the file there, when
// another run races for the same path.
constexpr int creation_rounds = 3;

std::string reason(int err) { return std::strerror(err); }

// Removes what stands at path as itself: unlink never follows a link, and a
// hard link loses only this name. A directory goes only when empty.
void remove_entry(const char* path) {
  if (::unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(path);
}

// Whether path names the file open at fd, and not a link or another file.
bool names_the_open_file(const char* path, int fd) {
  struct stat at_path {}, opened {};
  return ::lstat(path, &at_path) == 0 && ::fstat(fd, &opened) == 0 && at_path.st_dev == opened.st_dev &&
         at_path.st_ino == opened.st_ino;
}

// Takes the run's hold on a staging file: a lock of its open file
// description, which lasts until the descriptor is closed (a lock by fcntl
// would go with any close of the file in the process, and never keeps out
// the same process). Only another run's lock refuses it. Any other error
// says nothing about other holders: a file system without locks, or one
// that locks only files open for writing (NFS) and was handed one open for
// reading. Then the run cannot tell, and goes on as where there are no
// locks, as before locks were used.
enum class lock_result { held, held_elsewhere, cannot_tell };
lock_result take_hold(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return lock_result::held;
  return errno == EWOULDBLOCK ? lock_result::held_elsewhere : lock_result::cannot_tell;
}

// Opens the file at path to find out whether another run holds it: for
// writing, which every run's own file allows and some file systems need
// before they lock it, or for reading when writing is refused.
int open_to_probe(const char* path) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path, O_RDWR | flags);
  if (fd >= 0 || errno == ENOENT || errno == ELOOP) return fd;
  return ::open(path, O_RDONLY | flags);
}

// What clearing the staging path found.
enum class cleared { done, held_elsewhere, changed };

// Removes what stands at path unless it is a staging file another run holds.
// A regular file is removed only while this run holds it and the path still
// names it: another run that removes it holds it too, and one that creates
// a new file cannot while this one stands.
cleared clear_staging_path(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return cleared::done;
  if (!S_ISREG(st.st_mode)) {
    remove_entry(path);
    return cleared::done;
  }
  const int fd = open_to_probe(path);
  if (fd < 0) {
    // Gone meanwhile: whatever comes next is looked at afresh.
    if (errno == ENOENT) return cleared::changed;
    // Unreadable, or a link now: no staging file of a run, which can always read its own.
    remove_entry(path);
    return cleared::done;
  }
  cleared found = cleared::done;
  if (take_hold(fd) == lock_result::held_elsewhere)
    found = cleared::held_elsewhere;
  else if (names_the_open_file(path, fd))
    ::unlink(path);
  else
    found = cleared::changed;
  ::close(fd);
  return found;
}

// Starts writing [from, to) back to the disk without waiting for it.
void start_write_back([[maybe_unused]] int fd, [[maybe_unused]] std::int64_t from,
                      [[maybe_unused]] std::int64_t to) {
#if defined(__linux__)
  ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#endif
}

// Flushes the directory that holds path, so that a name just moved there
// stays after a power loss. Nothing to report: by now the file is in place
// and on the disk, and without the flush a crash leaves the old output
// whole, never a part of the new one.
void flush_directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

// Renames from onto to, replacing a file there in one step. A file cannot
// replace a directory: an empty one goes first.
file_status rename_replacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  if (errno != EISDIR) return reason(errno);
  ::rmdir(to.c_str());
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return reason(errno);
}

}  // namespace

result<staging_file> staging_file::create(const std::string& path) {
  // An interruption sees either no file of ours or one registered for removal.
  const interrupt_hold hold;
  int err = 0;
  for (int round = 0; round < creation_rounds; ++round) {
    switch (clear_staging_path(path.c_str())) {
      case cleared::held_elsewhere:
        return error(staging_in_use);
      case cleared::changed:
        err = 0;
        continue;
      case cleared::done:
        break;
    }
    // Exclusive and never through a link: whatever came back meanwhile is refused.
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;  // another run's new file, or what could not be removed
      return error(reason(err));
    }
    // Another run may have taken the new file for a stale one before the
    // lock was on it, and removed it: then the path is no longer this file.
    if (take_hold(fd) != lock_result::held_elsewhere && names_the_open_file(path.c_str(), fd)) {
      remove_on_interrupt(path);
      return staging_file(path, fd);
    }
    ::close(fd);
    err = 0;
  }
  return error(err != 0 ? reason(err) : std::string(staging_in_use));
}

void staging_file::drop() noexcept {
  if (!path_.empty()) {
    // Removed while still held, and only if it is still this file.
    const interrupt_hold hold;
    if (handle_ != no_handle && names_the_open_file(path_.c_str(), static_cast<int>(handle_)))
      ::unlink(path_.c_str());
    keep_on_interrupt();
    path_.clear();
  }
  close_handle();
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

file_status staging_file::finish() {
  // On the disk before it can replace the output. A file system that cannot
  // sync at all (EINVAL) has nothing more to offer.
  int synced;
  do {
    synced = ::fsync(static_cast<int>(handle_));
  } while (synced != 0 && errno == EINTR);
  if (synced != 0 && errno != EINVAL) return reason(errno);
  return std::nullopt;
}

file_status staging_file::move_onto(const std::string& out) {
  // The lock keeps other runs away, not other programs: the path is checked
  // once more just before the move.
  if (!names_the_open_file(path_.c_str(), static_cast<int>(handle_)))
    return "the staging file was replaced by another program";
  return rename_replacing(path_, out);
}

void staging_file::flush_move(const std::string& out) noexcept { flush_directory_of(out); }

void staging_file::close_handle() noexcept {
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
  handle_ = no_handle;
}

void no_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tiwo::platform
