# plantctl shm and plantemu end to end over tables of their own (LIBSH_NAME unique to the process
# and the test): the shared filter, recording the table (killed too) and replaying a recording.
set(_shm_tools_dir ${CMAKE_CURRENT_LIST_DIR})

set(_shm_tools_library_path "LD_LIBRARY_PATH=unset:")
if(PLANTLIB_SANITIZE)
  set(_shm_tools_library_path "LD_LIBRARY_PATH=set:${CMAKE_BINARY_DIR}/lib")
endif()

foreach(t shm_filter_cli_test shm_record_test shm_record_crash_test)
  add_executable(${t} ${_shm_tools_dir}/${t}.cpp)
  target_link_libraries(${t} PRIVATE plantlib_test_support libsh_layout)
  target_include_directories(${t} PRIVATE ${_shm_tools_dir} ${PROJECT_SOURCE_DIR}/tests/libsh)
  libsh_runpath(${t})
  add_dependencies(${t} plantctl)
  if(TARGET plantemu)
    add_dependencies(${t} plantemu)
  endif()
  gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "PLANTLIB_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "${_shm_tools_library_path}")
endforeach()
