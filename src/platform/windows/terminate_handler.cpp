// The Windows program's default terminate handler: abort, without a message.
//
// libstdc++'s own default, __gnu_cxx::__verbose_terminate_handler (declared
// in <exception>), names the type of an exception that escaped. That brings
// in its C++ name demangler and the C library's printf, about 45 KiB of the
// program. No exception escapes this program (every attempt returns its
// failure as a value), so the handler would never run. This definition
// comes before the library in the link, so the library's is never loaded;
// were anything else to load it, the link would fail on the duplicate
// instead of growing silently.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
