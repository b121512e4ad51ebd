# Boost for the Windows build: the Debian headers (header-only parts) and
# Boost.URL compiled into the program from its own source. No library built
# for Linux is ever linked.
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
if(NOT EXISTS ${_tiwo_boost_headers}/url.hpp)
  set(Boost_FOUND FALSE)
  set(Boost_NOT_FOUND_MESSAGE "Boost.URL headers not found in ${_tiwo_boost_headers}")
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

# Boost.URL's sources as the Windows program compiles them: without the
# standard streams. A few of its sources define stream output operators (and
# one includes <iostream>) that the program never calls. Link-time
# optimisation drops those functions, but only after the linker has loaded the
# stream library to resolve them, and with it every locale facet and the
# wide-character I/O: about 580 KiB of the program. Copies of those sources
# without the stream functions come first on the include path; the operators
# stay declared, so a call to one fails to link instead of pulling the streams
# back in silently.
set(_tiwo_boost_url_trimmed ${CMAKE_BINARY_DIR}/boost-url-without-streams)
function(_tiwo_boost_url_without_streams relative)
  set(source ${_tiwo_boost_headers}/url/${relative})
  file(READ ${source} text)
  set(original "${text}")
  string(REPLACE "#include <iostream>\n" "" text "${text}")
  # Each stream function runs from its signature to the first closing brace
  # at the start of a line.
  foreach(signature "std::ostream&\noperator<<(" "void\ndecode_view::\nwrite(std::ostream& os) const")
    while(TRUE)
      string(FIND "${text}" "${signature}" begin)
      if(begin EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${text}" ${begin} -1 rest)
      string(FIND "${rest}" "\n}\n" length)
      if(length EQUAL -1)
        message(FATAL_ERROR "${source}: a stream function without its end")
      endif()
      math(EXPR end "${begin} + ${length} + 3")
      string(SUBSTRING "${text}" 0 ${begin} head)
      string(SUBSTRING "${text}" ${end} -1 tail)
      set(text "${head}${tail}")
    endwhile()
  endforeach()
  if(text STREQUAL original OR text MATCHES "std::ostream|<iostream>")
    message(FATAL_ERROR "${source} is not as expected: the streams cannot be left out of Boost.URL")
  endif()
  # Rewritten only when it changes, so that a new configure rebuilds nothing.
  set(target ${_tiwo_boost_url_trimmed}/boost/url/${relative})
  file(WRITE ${target}.new "${text}")
  file(COPY_FILE ${target}.new ${target} ONLY_IF_DIFFERENT)
  file(REMOVE ${target}.new)
endfunction()

if(NOT TARGET Boost::url)
  foreach(relative impl/url_base.ipp impl/decode_view.ipp impl/params_base.ipp
                   impl/params_encoded_base.ipp impl/segments_base.ipp
                   impl/segments_encoded_base.ipp grammar/impl/string_view_base.ipp)
    _tiwo_boost_url_without_streams(${relative})
  endforeach()
  add_library(tiwo_boost_url STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_url.cpp)
  target_include_directories(tiwo_boost_url BEFORE PRIVATE ${_tiwo_boost_url_trimmed})
  target_link_libraries(tiwo_boost_url PUBLIC Boost::headers)
  target_compile_definitions(tiwo_boost_url PUBLIC BOOST_URL_NO_LIB)
  target_compile_features(tiwo_boost_url PUBLIC cxx_std_20)
  add_library(Boost::url ALIAS tiwo_boost_url)
endif()
set(Boost_url_FOUND TRUE)
set(Boost_LIBRARIES Boost::url)
set(Boost_FOUND TRUE)
