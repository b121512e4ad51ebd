#pragma once
// The form in which a path given by the user is handed to the Windows file
// calls: full, and in the extended-length form (\\?\), which the system takes
// up to its own limit of 32767 characters where the plain form stops at
// MAX_PATH (260) on most systems. Windows only; no system header is needed here.

#include <string>
#include <string_view>

namespace tiwo::platform {

// Resolves path (UTF-8) the way the system resolves a plain path: against
// the working directory or its drive's, with / as \, without . and .., and
// without trailing dots and spaces; then prefixes \\?\ (a drive path) or
// \\?\UNC\ (\\server\share\...). A path already in the system's own form
// (\\?\, \\.\, \??\), also a device such as NUL, stays as it is; one the
// system cannot resolve is handed on as given, for the call to refuse.
std::wstring extended_path(std::string_view path);

}  // namespace tiwo::platform
