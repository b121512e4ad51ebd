// Boost.URL, compiled once into the Windows program from its own source.
// The sources that define stream output come from the build directory,
// without it (see BoostConfig.cmake).
#include <boost/url/src.hpp>
