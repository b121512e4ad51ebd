// Boost.URL, compiled once into the Windows program from its own source.
//
// One of its sources includes <iostream> without using the standard streams.
// With GCC 12 that include alone puts a std::ios_base::Init object into the
// program, and with it the standard streams, every locale facet and the
// wide-character I/O: several hundred KiB that the program never calls. The
// stream declarations that Boost.URL does use come from <istream> and
// <ostream>; <iostream> itself is marked as already included.
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
