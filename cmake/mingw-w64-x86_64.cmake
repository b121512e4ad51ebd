# Cross-building the Windows program (64-bit, console) on Debian with mingw-w64.
#
# The posix thread-model compilers: the win32 variant of GCC 12 has no
# std::thread or std::mutex. Everything is linked statically, so that the
# program imports system DLLs alone (without -static it needs
# libwinpthread-1.dll even with -static-libgcc -static-libstdc++).
#
# Dependencies: zlib from Debian's mingw package, OpenSSL 3.5 from
# scripts/build-openssl mingw (build/deps/openssl-mingw), Boost's headers
# from the Debian headers (cmake/windows-boost).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TIWO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TIWO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIWO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TIWO_MINGW}-windres)
set(CMAKE_AR ${TIWO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TIWO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

get_filename_component(TIWO_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(TIWO_WINDOWS_OPENSSL "${TIWO_SOURCE_ROOT}/build/deps/openssl-mingw" CACHE PATH
    "OpenSSL cross-built for the Windows program")

set(CMAKE_FIND_ROOT_PATH /usr/${TIWO_MINGW} ${TIWO_WINDOWS_OPENSSL})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives, never the import libraries of DLLs.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${TIWO_WINDOWS_OPENSSL})
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/windows-boost CACHE PATH "")

# Windows 10 API level; Asio and the system headers read it.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The shipped program carries no symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs built for Windows run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
