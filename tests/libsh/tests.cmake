# Shared-memory table tests: they load the stand-in libsh.so by its plain name (RUNPATH), create
# their own shared-memory objects (a name unique to the process, via LIBSH_NAME) and, end to end,
# run plantctl and plantemu from <build>/bin.
set(_libsh_tests_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(libsh_test ${_libsh_tests_dir}/libsh_test.cpp)
add_executable(cell_text_test ${_libsh_tests_dir}/cell_text_test.cpp)
add_executable(shm_cli_test ${_libsh_tests_dir}/shm_cli_test.cpp)

# AddressSanitizer intercepts dlopen, so the loader searches on behalf of the sanitizer's runtime
# instead of the program and never sees the program's RUNPATH; sanitized runs name the directory.
# The plain build runs without LD_LIBRARY_PATH, so RUNPATH alone is what it tests.
set(_libsh_library_path "LD_LIBRARY_PATH=unset:")
if(PLANTLIB_SANITIZE)
  set(_libsh_library_path "LD_LIBRARY_PATH=set:${CMAKE_BINARY_DIR}/lib")
endif()

foreach(t libsh_test cell_text_test shm_cli_test)
  target_link_libraries(${t} PRIVATE plantlib_test_support)
  target_include_directories(${t} PRIVATE ${_libsh_tests_dir})
  gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "PLANTLIB_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "${_libsh_library_path}")
endforeach()

foreach(t libsh_test shm_cli_test)
  target_link_libraries(${t} PRIVATE libsh_layout)
  libsh_runpath(${t})
endforeach()

target_compile_definitions(libsh_test PRIVATE
  LIBSH_ITEM328_PATH="${CMAKE_BINARY_DIR}/lib/libsh_item328.so")
add_dependencies(libsh_test sh_item328)
if(TARGET plantemu)
  add_dependencies(shm_cli_test plantctl plantemu)
else()
  add_dependencies(shm_cli_test plantctl)
endif()
