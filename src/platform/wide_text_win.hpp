#pragma once
// UTF-8 <-> UTF-16 at the edge of the Windows API. The program's texts are
// UTF-8 everywhere else. Windows only; no system header is needed here.

#include <string>
#include <string_view>

namespace tiwo::platform {

// Unpaired surrogates and invalid UTF-8 become U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace tiwo::platform
