# Cross-compiles Dunmarel for Windows x86-64 with Debian's MinGW-w64 (posix threads) against a
# Windows SDK prefix (Qt, QtSvg, OpenSSL, QCoro, QtKeychain) made by scripts/windows/sdk.sh:
#   cmake -G Ninja -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake \
#         -DWINSDK_PREFIX=/path/to/prefix
# The prefix is taken from -DWINSDK_PREFIX, else from the environment variable of that name.
# Qt's host tools (moc, rcc, uic) are Debian's own Qt 6.4 of the same version. ctest runs each
# test program under Wine through scripts/windows/wine-run.sh.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_dunmarel_triple x86_64-w64-mingw32)

# The -posix compilers by name: the win32 ones have no std::thread nor std::mutex.
find_program(_dunmarel_cc NAMES ${_dunmarel_triple}-gcc-posix)
find_program(_dunmarel_cxx NAMES ${_dunmarel_triple}-g++-posix)
find_program(_dunmarel_rc NAMES ${_dunmarel_triple}-windres)
if(NOT _dunmarel_cc OR NOT _dunmarel_cxx OR NOT _dunmarel_rc)
  message(FATAL_ERROR "${_dunmarel_triple}-g++-posix or windres not found: run scripts/windows/deps.sh")
endif()
set(CMAKE_C_COMPILER "${_dunmarel_cc}")
set(CMAKE_CXX_COMPILER "${_dunmarel_cxx}")
set(CMAKE_RC_COMPILER "${_dunmarel_rc}")

if(NOT WINSDK_PREFIX AND NOT "$ENV{WINSDK_PREFIX}" STREQUAL "")
  set(WINSDK_PREFIX "$ENV{WINSDK_PREFIX}")
endif()
# WINSDK_BOOTSTRAP: building the SDK itself (scripts/windows/build-sdk.sh), whose prefix fills up
# as it goes.
if(NOT WINSDK_PREFIX OR (NOT WINSDK_BOOTSTRAP AND NOT EXISTS "${WINSDK_PREFIX}/lib/cmake/Qt6"))
  message(FATAL_ERROR "No Windows SDK prefix (WINSDK_PREFIX='${WINSDK_PREFIX}'): "
                      "scripts/windows/sdk.sh makes one and prints it")
endif()
get_filename_component(WINSDK_PREFIX "${WINSDK_PREFIX}" ABSOLUTE)
set(WINSDK_PREFIX "${WINSDK_PREFIX}" CACHE PATH "Windows SDK prefix (Qt, OpenSSL, QCoro, QtKeychain)")
# try_compile() projects read this file again without the cache.
set(ENV{WINSDK_PREFIX} "${WINSDK_PREFIX}")

if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH "/usr")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake")
endif()
set(QT_HOST_PATH "${QT_HOST_PATH}" CACHE PATH "Host Qt (moc, rcc, uic)")
set(QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH_CMAKE_DIR}" CACHE PATH "Host Qt's CMake packages")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINSDK_PREFIX WINSDK_BOOTSTRAP QT_HOST_PATH QT_HOST_PATH_CMAKE_DIR)
list(REMOVE_DUPLICATES CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)

# Packages, libraries and headers from the prefix and MinGW's sysroot only; programs from the host.
list(PREPEND CMAKE_FIND_ROOT_PATH "${WINSDK_PREFIX}" "/usr/${_dunmarel_triple}")
list(PREPEND CMAKE_PREFIX_PATH "${WINSDK_PREFIX}/lib/cmake")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(EXISTS "${WINSDK_PREFIX}/lib/cmake/Qt6/platforms")
  list(PREPEND CMAKE_MODULE_PATH "${WINSDK_PREFIX}/lib/cmake/Qt6/platforms")
endif()
set(OPENSSL_ROOT_DIR "${WINSDK_PREFIX}" CACHE PATH "OpenSSL for Windows")

# pkg-config must not hand out the Linux host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${WINSDK_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Tests run under Wine, with the SDK's DLLs and every DLL folder of the build tree found.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh;--sdk;${WINSDK_PREFIX};--dll-tree;${CMAKE_BINARY_DIR}")
endif()
