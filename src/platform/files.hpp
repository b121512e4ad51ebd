#pragma once
// File operations of a download attempt, with each system's semantics.
// Failures carry the system's reason text alone; the caller adds the operation
// and the path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "error.hpp"

namespace tiwo::platform {

// A reason text from the system, or nothing on success.
using file_status = std::optional<std::string>;

// The reason create gives when another run is writing its staging file at
// the same path.
inline constexpr const char* staging_in_use = "in use by another download";

// The file a body is staged in beside the output. It is always a new file of
// the program's own, held for this run alone from its creation until it is
// moved or removed (a lock on POSIX, share modes on Windows), so that two
// runs on one output never touch each other's file. It removes itself unless
// it was moved onto the output: when dropped, on every path, and when the
// process is interrupted (see platform/interrupt.hpp). One staging file
// exists at a time.
class staging_file {
 public:
  // Removes whatever stands at path as itself (a file, also a read-only one;
  // a link, never what it points to; an empty directory) and creates a new
  // file there for reading and writing, with permission bits 0666 before the
  // umask. A staging file another run still holds is left as it is: that
  // fails with staging_in_use. Fails too when something still stands there.
  static result<staging_file> create(const std::string& path);

  staging_file(staging_file&& other) noexcept;
  // Not assignable: the one registration for interruptions follows the file.
  staging_file& operator=(staging_file&&) = delete;
  staging_file(const staging_file&) = delete;
  staging_file& operator=(const staging_file&) = delete;
  // Closes the file if open and removes it unless committed.
  ~staging_file();

  // Writes all of data.
  file_status write(const void* data, std::size_t size);

  // Brings what was written to the disk; nothing is written after it. The
  // file stays open, and so held, until it is committed or dropped.
  file_status finish();

  // Moves the file, once finished, onto out, and closes it. A file standing
  // at out is replaced in one step, so that no moment passes without one;
  // where the system cannot replace (an empty directory, and on Windows a
  // read-only file) that goes first. On Windows a file there that others
  // hold open sharing delete (a scanner) is replaced where the system has
  // POSIX rename semantics (Windows 10 1607 and later, on NTFS); elsewhere
  // the move fails on it. Only this file moves: when the
  // staging path no longer names it, nothing moves and out stays as it is.
  // If the move fails the file stays in place, whole: it may be the only
  // complete copy, so it is no longer removed. On POSIX the directory is
  // flushed after the move, so that the move too survives a power loss.
  file_status commit(const std::string& out);

 private:
  // handle_ once closed: -1, which is also what Windows calls INVALID_HANDLE_VALUE.
  static constexpr std::intptr_t no_handle = -1;

  staging_file(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void drop() noexcept;

  // The steps of commit that each system does its own way.
  // Moves the file onto out if the staging path still names it.
  file_status move_onto(const std::string& out);
  // Brings the move itself to the disk, as far as the system allows.
  void flush_move(const std::string& out) noexcept;
  // Closes the handle, which ends the hold.
  void close_handle() noexcept;

  std::string path_;  // empty once committed or dropped
  std::intptr_t handle_;
  std::int64_t written_ = 0;
  std::int64_t handed_to_disk_ = 0;  // written bytes whose write-back has been started
};

// Makes a write past the process's file-size limit fail with its reason, as a
// full disk does, instead of ending the process (POSIX: SIGXFSZ is ignored).
// Called once at start-up.
void no_file_size_signal();

}  // namespace tiwo::platform
