#include "platform/files.hpp"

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

}  // namespace tiwo::platform
