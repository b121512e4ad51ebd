#include "http/inflater.hpp"

namespace tiwo::http {

std::unique_ptr<inflater> make_gzip_inflater() {
  // ISA-L's where the build has it: the two agree, and ISA-L's is faster.
#if TIWO_HAVE_ISAL
  return make_isal_inflater();
#else
  return make_zlib_inflater();
#endif
}

}  // namespace tiwo::http
