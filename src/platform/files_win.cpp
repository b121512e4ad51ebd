#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/system_reason_win.hpp"
#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

namespace {

const std::intptr_t closed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::string last_reason() { return system_reason(GetLastError()); }

// Clears the read-only mark, runs remove, and puts the mark back when remove
// fails, so that what stays behind stays as it was.
template <class Remove>
void remove_even_read_only(const std::wstring& path, DWORD attributes, Remove remove) {
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!remove(path.c_str()) && read_only) SetFileAttributesW(path.c_str(), attributes);
}

}  // namespace

result<output_file> output_file::create(const std::string& path) {
  const std::wstring wide = widen(path);
  // OPEN_ALWAYS and then emptying it: CREATE_ALWAYS would refuse an existing
  // hidden or system file, which the open-with-truncate of other systems takes.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error(last_reason());
  if (!SetEndOfFile(h)) {
    std::string why = last_reason();
    CloseHandle(h);
    return error(std::move(why));
  }
  return output_file(reinterpret_cast<std::intptr_t>(h));
}

output_file::output_file(output_file&& other) noexcept : handle_(other.handle_) { other.handle_ = closed; }

output_file& output_file::operator=(output_file&& other) noexcept {
  if (this != &other) {
    if (handle_ != closed) CloseHandle(as_handle(handle_));
    handle_ = other.handle_;
    other.handle_ = closed;
  }
  return *this;
}

output_file::~output_file() {
  if (handle_ != closed) CloseHandle(as_handle(handle_));
}

file_status output_file::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), p, chunk, &written, nullptr)) return last_reason();
    p += written;
    size -= written;
  }
  return std::nullopt;
}

void output_file::reserve(std::int64_t size) {
  if (size <= 0) return;
  // Allocation only: the file's length stays what has been written.
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = size;
  SetFileInformationByHandle(as_handle(handle_), FileAllocationInfo, &info, sizeof info);
}

file_status output_file::close() {
  HANDLE h = as_handle(handle_);
  handle_ = closed;
  if (!CloseHandle(h)) return last_reason();
  return std::nullopt;
}

void remove_file(const std::string& path) { DeleteFileW(widen(path).c_str()); }

void remove_output(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A directory goes only when empty; a link to one goes as the link.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    remove_even_read_only(wide, attributes, RemoveDirectoryW);
  else
    remove_even_read_only(wide, attributes, DeleteFileW);
}

file_status rename_replacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_reason();
  return std::nullopt;
}

}  // namespace tiwo::platform
