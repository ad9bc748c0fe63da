# The viewer over a live table written by the emulator, on Qt's offscreen platform: 10 s by
# default, longer with VARLENS_SOAK_SECONDS=<seconds> in the environment.
if(TARGET varlens_frame AND TARGET plantemu)
  add_executable(live_table_soak_test ${CMAKE_CURRENT_LIST_DIR}/live_table_soak_test.cpp)
  target_link_libraries(live_table_soak_test PRIVATE plantlib_test_support varlens_frame libsh_layout)
  libsh_runpath(live_table_soak_test)
  add_dependencies(live_table_soak_test plantemu)
  # The program chooses the offscreen platform itself. The sanitizer's dlopen does not search the
  # program's RUNPATH: sanitized runs name lib/.
  set(_soak_library_path "LD_LIBRARY_PATH=unset:")
  if(PLANTLIB_SANITIZE)
    set(_soak_library_path "LD_LIBRARY_PATH=set:${CMAKE_BINARY_DIR}/lib")
  endif()
  gtest_discover_tests(live_table_soak_test DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "PLANTLIB_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "${_soak_library_path}"
               TIMEOUT 1200)
endif()
