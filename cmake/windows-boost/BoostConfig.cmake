# Boost for the Windows build: the Debian headers; the program uses only
# header-only parts (Asio). No library built for Linux is ever linked.
#
# The headers come in through a directory that holds only a link named boost:
# adding /usr/include itself would put the Linux system headers before
# mingw's.

set(Boost_VERSION 1.81.0)
set(Boost_VERSION_STRING 1.81.0)
set(Boost_VERSION_MAJOR 1)
set(Boost_VERSION_MINOR 81)
set(Boost_VERSION_PATCH 0)

set(_tiwo_boost_headers /usr/include/boost)
set(_tiwo_boost_include ${CMAKE_BINARY_DIR}/boost-include)
if(NOT EXISTS ${_tiwo_boost_headers}/asio.hpp)
  set(Boost_FOUND FALSE)
  set(Boost_NOT_FOUND_MESSAGE "Boost headers not found in ${_tiwo_boost_headers}")
  return()
endif()
if(NOT EXISTS ${_tiwo_boost_include}/boost)
  file(MAKE_DIRECTORY ${_tiwo_boost_include})
  file(CREATE_LINK ${_tiwo_boost_headers} ${_tiwo_boost_include}/boost SYMBOLIC)
endif()
set(Boost_INCLUDE_DIRS ${_tiwo_boost_include})

if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_tiwo_boost_include}
    # Boost's own headers are not ours to keep free of warnings.
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_tiwo_boost_include})
  add_library(Boost::boost ALIAS Boost::headers)
endif()

set(Boost_FOUND TRUE)
