#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/extended_path_win.hpp"
#include "platform/interrupt.hpp"
#include "platform/system_reason_win.hpp"

namespace tiwo::platform {

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::string last_reason() { return system_reason(GetLastError()); }

// The information classes of the POSIX-semantics delete and rename (Windows
// 10 1607 and later). Debian 12's mingw-w64 headers declare them only for a
// target version they spell differently from the rest of the headers, and
// never for this program's; the structures and flags they do declare.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);       // FileRenameInfoEx

// Marks an open file to be deleted when its last handle closes, or clears the mark.
bool delete_on_close(HANDLE h, bool gone) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = gone;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Marks an open file or directory to go when this handle closes, with POSIX
// semantics: its name goes then even while others hold it open sharing
// delete (a scanner), and they keep reading what they opened; the classic
// mark leaves the name taken until the last of them lets go. False where the
// system refuses those semantics (before Windows 10 1607, a file system
// other than NTFS, Wine) or the delete itself.
bool posix_delete_on_close(HANDLE h) {
  FILE_DISPOSITION_INFO_EX posix{};
  posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  return SetFileInformationByHandle(h, file_disposition_info_ex, &posix, sizeof posix);
}

// The name the system gives an open file or directory, from its volume's root.
std::optional<std::wstring> name_from_root(HANDLE h) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (n == 0) return std::nullopt;
    const bool fits = n < name.size();
    name.resize(n);  // too small: n counts the terminator too
    if (fits) return name;
  }
}

// Whether a handle opened at path (in the extended form) stands for the entry
// of that name and not for what it leads to. Windows opens a reparse point
// itself when asked to; Wine follows a POSIX symbolic link whatever it is
// asked, and a delete through such a handle would remove the link's target.
bool is_the_entry_itself(HANDLE entry, const std::wstring& path) {
  const auto separator = path.rfind(L'\\');
  if (separator == std::wstring::npos || separator + 1 == path.size()) return false;
  const std::wstring name = path.substr(separator + 1);
  // The directory with its separator: \\?\C:\ is the root, \\?\C: the volume.
  const std::wstring directory = path.substr(0, separator + 1);
  HANDLE dir = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  auto expected = name_from_root(dir);
  CloseHandle(dir);
  const auto opened = name_from_root(entry);
  if (!expected || !opened) return false;
  if (expected->empty() || expected->back() != L'\\') *expected += L'\\';
  *expected += name;
  return CompareStringOrdinal(expected->data(), static_cast<int>(expected->size()), opened->data(),
                              static_cast<int>(opened->size()), TRUE) == CSTR_EQUAL;
}

// Removes what stands at path as itself: a symbolic link or junction goes,
// never its target; a hard link loses only this name; a directory goes only
// when empty. Read-only, hidden and system marks are cleared first. What
// cannot be told apart from its target stays. Returns why it could not be
// opened for that, or 0.
DWORD remove_entry(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  if (is_the_entry_itself(h, path)) {
    constexpr DWORD marks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && (basic.FileAttributes & marks)) {
      FILE_BASIC_INFO cleared{};  // times of 0 stay as they are
      cleared.FileAttributes = basic.FileAttributes & ~marks;
      if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(h, FileBasicInfo, &cleared, sizeof cleared);
    }
    if (!posix_delete_on_close(h)) delete_on_close(h, true);
  }
  CloseHandle(h);
  return 0;
}

// Whether a live run holds the staging file at the path: it shares neither
// writing nor deleting, and until its move it is marked to be deleted, which
// refuses every new open of that name.
bool held_by_another_run(DWORD opening_refused, DWORD creating_refused) {
  return opening_refused == ERROR_SHARING_VIOLATION ||
         (opening_refused == ERROR_ACCESS_DENIED && creating_refused == ERROR_ACCESS_DENIED);
}

// Removes the file or empty directory at path (a link there as the link),
// with POSIX semantics where the system has them, so that its name is free
// at once even while others hold it open sharing delete; where it refuses
// them, by the classic delete, whose name stays taken until they let go.
bool remove_at(const std::wstring& path, DWORD attributes) {
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const bool gone = is_the_entry_itself(h, path) && posix_delete_on_close(h);
    CloseHandle(h);
    if (gone) return true;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str());
  return DeleteFileW(path.c_str());
}

// Clears the read-only mark, removes what stands at path, and puts the mark
// back when that fails, so that what stays behind stays as it was.
void remove_even_read_only(const std::wstring& path, DWORD attributes) {
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!remove_at(path, attributes) && read_only) SetFileAttributesW(path.c_str(), attributes);
}

// Moves what stands at from onto to, with move(), replacing what stands at
// to. The system replaces neither a read-only file nor a directory: those go
// first (a directory only when empty; a link to one goes as the link).
template <class Move>
file_status replace_with(const std::wstring& target, Move move) {
  if (move()) return std::nullopt;
  const DWORD refused = GetLastError();
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0)
    return system_reason(refused);
  remove_even_read_only(target, attributes);
  if (move()) return std::nullopt;
  return last_reason();
}

// Renames the open file h to target (in the extended form) with the given
// information class and flags (the classic class reads them as its
// ReplaceIfExists).
bool rename_by_handle(HANDLE h, const std::wstring& target, FILE_INFO_BY_HANDLE_CLASS how, DWORD flags) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  // Aligned for the structure, with room for the name that ends it.
  std::vector<FILE_RENAME_INFO> storage(size / sizeof(FILE_RENAME_INFO) + 1);
  FILE_RENAME_INFO* info = storage.data();
  info->Flags = flags;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
  return SetFileInformationByHandle(h, how, info, static_cast<DWORD>(size));
}

// Renames the open file h to target (in the extended form), replacing a file
// there. The handle names the file, not the path: only this file can move.
// With POSIX semantics first: a file there that others hold open sharing
// delete (a scanner reading the old output) is replaced too, and they keep
// reading the old data; the classic rename fails on it. Where the system
// refuses those semantics (before Windows 10 1607, a file system other than
// NTFS, Wine, which answers ERROR_INVALID_PARAMETER), or the rename fails
// for any other reason, the classic rename is tried: never worse than it.
bool rename_open_file(HANDLE h, const std::wstring& target) {
  if (rename_by_handle(h, target, file_rename_info_ex,
                       FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS))
    return true;
  return rename_by_handle(h, target, FileRenameInfo, TRUE);
}

}  // namespace

result<staging_file> staging_file::create(const std::string& path) {
  const std::wstring wide = extended_path(path);
  const interrupt_hold hold;
  const DWORD opening_refused = remove_entry(wide);
  // A new file, never opened through a reparse point: whatever came back
  // meanwhile is refused. Shared for reading alone: no other run can write,
  // rename or delete it while this one holds it.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD refused = GetLastError();
    if (held_by_another_run(opening_refused, refused)) return error(staging_in_use);
    return error(system_reason(refused));
  }
  // Gone with its handle until commit() moves it, whatever ends the run:
  // also a killed process, where no handler runs (an installer's Cancel
  // often is just that), and Ctrl+C, whose handler ends the process. Its
  // size shows in a directory listing meanwhile.
  delete_on_close(h, true);
  return staging_file(path, reinterpret_cast<std::intptr_t>(h));
}

void staging_file::drop() noexcept {
  // Still marked, it goes with its handle.
  close_handle();
  path_.clear();
}

file_status staging_file::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), p, chunk, &written, nullptr)) return last_reason();
    p += written;
    size -= written;
    written_ += written;
  }
  // No early write-back: the system's lazy writer already writes dirty pages
  // out within seconds, and every call that forces it here would wait for it.
  return std::nullopt;
}

file_status staging_file::finish() {
  // On the disk before it can replace the output.
  if (!FlushFileBuffers(as_handle(handle_))) return last_reason();
  return std::nullopt;
}

file_status staging_file::move_onto(const std::string& out) {
  HANDLE h = as_handle(handle_);
  const std::wstring target = extended_path(out);
  // Kept past its handle from here; a failed move leaves it in place.
  if (!delete_on_close(h, false)) return last_reason();
  return replace_with(target, [&] { return rename_open_file(h, target); });
}

// The move on the disk too, as a write-through move would wait for. Nothing
// to report: the file is in place either way.
void staging_file::flush_move(const std::string&) noexcept { FlushFileBuffers(as_handle(handle_)); }

void staging_file::close_handle() noexcept {
  if (handle_ != no_handle) CloseHandle(as_handle(handle_));
  handle_ = no_handle;
}

// Windows has no signal for a file-size limit.
void no_file_size_signal() {}

}  // namespace tiwo::platform
