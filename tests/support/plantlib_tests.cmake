# The test programs' shared parts, for the Linux suite (tests/CMakeLists.txt) and the Windows one
# (tests/windows/CMakeLists.txt): the support target and plantlib_add_test.
find_package(LibLZMA REQUIRED)
include(GoogleTest)

# Shared test helpers (exception checks, temporary directories, sample-plant paths, child
# programs). The tests make their MessagePack and xz fixtures with the libraries the plant library
# reads them with, and may see the library's internal headers.
set(PLANTLIB_TESTS_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(plantlib_test_support INTERFACE)
target_include_directories(plantlib_test_support INTERFACE ${PLANTLIB_TESTS_SUPPORT_DIR})
target_compile_definitions(plantlib_test_support INTERFACE
  PLANTLIB_SOURCE_DIR="${PLANTLIB_TESTS_ROOT}"
  PLANTLIB_TESTDATA_DIR="${PLANTLIB_TESTS_ROOT}/tests/data"
  PLANTLIB_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  PLANTLIB_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
target_link_libraries(plantlib_test_support INTERFACE plantlib_internal plantlib_msgpack LibLZMA::LibLZMA
                      GTest::gtest GTest::gtest_main)

# The sanitizer's dlopen does not search the program's RUNPATH: sanitized runs name lib/. The plain
# build runs without LD_LIBRARY_PATH, so RUNPATH alone is what it tests.
set(_plantlib_tests_library_path "LD_LIBRARY_PATH=unset:")
if(PLANTLIB_SANITIZE)
  set(_plantlib_tests_library_path "LD_LIBRARY_PATH=set:${CMAKE_BINARY_DIR}/lib")
endif()

# plantlib_add_test(<name> SOURCES <file>... [LIBSH] [QT] [DEPENDS <target>...]
#                   [WORKING_DIRECTORY <dir>] [TIMEOUT <seconds>])
# One GoogleTest program, its tests discovered by ctest. LIBSH: it loads the stand-in libsh by
# its plain name (RUNPATH) and knows the table's layout. QT: a window test on Qt's offscreen
# platform (the windows one under wine), with the QApplication main of tests/support. DEPENDS: programs it runs from bin/.
# Programs named in PLANTLIB_TESTS_LEFT_OUT are not built (what a platform cannot run).
function(plantlib_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LIBSH;QT" "WORKING_DIRECTORY;TIMEOUT" "SOURCES;DEPENDS")
  if(name IN_LIST PLANTLIB_TESTS_LEFT_OUT)
    return()
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE plantlib_test_support)
  set(_modification "")
  if(arg_LIBSH)
    target_link_libraries(${name} PRIVATE libsh_layout)
    libsh_runpath(${name})
    if(NOT WIN32)
      set(_modification ENVIRONMENT_MODIFICATION "${_plantlib_tests_library_path}")
    endif()
  endif()
  if(arg_QT)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    target_sources(${name} PRIVATE ${PLANTLIB_TESTS_SUPPORT_DIR}/qt_gtest_main.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  set(_timeout "")
  if(arg_TIMEOUT)
    set(_timeout TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
    PROPERTIES ENVIRONMENT "PLANTLIB_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${_modification} ${_timeout})
endfunction()
