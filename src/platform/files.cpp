#include "platform/files.hpp"

#include "platform/interrupt.hpp"

// What a staging file does alike on every system; the rest is in
// files_posix.cpp and files_win.cpp.

namespace tiwo::platform {

staging_file::staging_file(staging_file&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(other.handle_),
      written_(other.written_),
      handed_to_disk_(other.handed_to_disk_) {
  other.path_.clear();
  other.handle_ = no_handle;
}

staging_file::~staging_file() { drop(); }

file_status staging_file::commit(const std::string& out) {
  file_status failed;
  {
    // An interruption during the move waits for it, and then finds nothing
    // to remove: the process never ends between keeping the file and moving it.
    const interrupt_hold hold;
    failed = move_onto(out);
    keep_on_interrupt();
    path_.clear();
  }
  if (!failed) flush_move(out);
  // Closed only now: the close ends the hold. The data was synced before, so
  // what the close returns tells nothing more.
  close_handle();
  return failed;
}

}  // namespace tiwo::platform
