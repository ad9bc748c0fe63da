# Cross build for Windows x64 with Debian's mingw-w64 (POSIX threads variant); the programs run
# under wine on the build machine. Used by scripts/test-windows through tests/windows/, the Windows
# suite's top-level project:
#
#   cmake -S tests/windows -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# Debian ships no mingw builds of the libraries the plant library uses, only their headers for the
# host. The header-only ones are taken from there (fmt and spdlog in header-only mode, RapidJSON,
# msgpack-cxx, CLI11, date without its time-zone part) through a directory that holds nothing but
# those headers, so the host's C library headers never come before mingw's. date's compiled
# time-zone database is not needed: on Windows the plant's time zone comes from the system's own
# time-zone data. Qt is built for mingw-w64 from Debian's qt6-base source by scripts/qt-windows
# and named with -DPLANTLIB_MINGW_QT=<its prefix>. liblzma is built for mingw-w64 from Debian's source of xz-utils
# (scripts/test-windows does it) and named with -DPLANTLIB_MINGW_LIBLZMA=<its install prefix>;
# without it xz-compressed record streams are built out (PLANTLIB_NO_LZMA) and their operations
# fail with "... not available in this build".
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLANTLIB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLANTLIB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLANTLIB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PLANTLIB_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PLANTLIB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C++ runtime and winpthreads inside, so wine needs no DLL search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Qt for Windows (scripts/qt-windows builds it): -DPLANTLIB_MINGW_QT=<its prefix>. Its moc, rcc and
# uic are the host's, of the same version.
if(PLANTLIB_MINGW_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH "${PLANTLIB_MINGW_QT}")
  list(APPEND CMAKE_PREFIX_PATH "${PLANTLIB_MINGW_QT}")
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()
if(PLANTLIB_MINGW_LIBLZMA)
  list(APPEND CMAKE_FIND_ROOT_PATH "${PLANTLIB_MINGW_LIBLZMA}")
else()
  set(CMAKE_C_FLAGS_INIT "-DPLANTLIB_NO_LZMA")
  set(CMAKE_CXX_FLAGS_INIT "-DPLANTLIB_NO_LZMA")
endif()

# Programs built here run under wine, with a prefix of their own in the build directory (its C:
# drive is <build>/wine/drive_c). Tests, discovery and build-time tools all go through it.
set(PLANTLIB_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "wine prefix the cross-built programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${PLANTLIB_WINEPREFIX} WINEDEBUG=-all /usr/bin/wine)

# --- the header-only dependencies, as CMake packages -----------------------------------------
set(_stage "${CMAKE_BINARY_DIR}/mingw-deps")
file(MAKE_DIRECTORY "${_stage}/include" "${_stage}/cmake")
foreach(entry fmt spdlog rapidjson msgpack msgpack.hpp CLI date)
  if(NOT EXISTS "${_stage}/include/${entry}" AND EXISTS "/usr/include/${entry}")
    file(CREATE_LINK "/usr/include/${entry}" "${_stage}/include/${entry}" SYMBOLIC)
  endif()
endforeach()

function(_plantlib_stub_package name body)
  file(WRITE "${_stage}/cmake/${name}Config.cmake" "${body}\n")
  set(${name}_DIR "${_stage}/cmake" CACHE PATH "" FORCE)
endfunction()

set(_inc "${_stage}/include")
_plantlib_stub_package(fmt "
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_inc}\"
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()")
_plantlib_stub_package(spdlog "
find_package(fmt REQUIRED)
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
  set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_inc}\"
    INTERFACE_COMPILE_DEFINITIONS SPDLOG_FMT_EXTERNAL INTERFACE_LINK_LIBRARIES fmt::fmt)
endif()")
_plantlib_stub_package(date "
if(NOT TARGET date::date)
  add_library(date::date INTERFACE IMPORTED GLOBAL)
  set_target_properties(date::date PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_inc}\")
  add_library(date::date-tz INTERFACE IMPORTED GLOBAL)
  set_target_properties(date::date-tz PROPERTIES INTERFACE_LINK_LIBRARIES date::date)
endif()")
_plantlib_stub_package(CLI11 "
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${_inc}\")
endif()")
_plantlib_stub_package(RapidJSON "
set(RAPIDJSON_INCLUDE_DIRS \"${_inc}\")
set(RapidJSON_INCLUDE_DIRS \"${_inc}\")")
if(PLANTLIB_MINGW_LIBLZMA)
  # A build folder that had the stand-in keeps no trace of it.
  file(REMOVE "${_stage}/cmake/LibLZMAConfig.cmake")
  unset(LibLZMA_DIR CACHE)
else()
  _plantlib_stub_package(LibLZMA "
if(NOT TARGET LibLZMA::LibLZMA)
  add_library(LibLZMA::LibLZMA INTERFACE IMPORTED GLOBAL)
endif()")
endif()
set(MSGPACK_INCLUDE_DIR "${_inc}" CACHE PATH "msgpack-cxx headers" FORCE)
# Config files first, so that the stand-ins above win over CMake's own find modules.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)
