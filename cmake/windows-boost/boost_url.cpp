// Boost.URL, compiled once into the Windows program from its own source.
#include <boost/url/src.hpp>
