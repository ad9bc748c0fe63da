# Hostile input and faults: the fuzz targets' regression inputs replayed through the same bodies
# the fuzzers run, writers killed mid-write, the flush to disk before every replacement, and the
# stand-in table's refusals.
set(_faults_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(fuzz_regressions_test ${_faults_dir}/fuzz_regressions_test.cpp
                                     ${PROJECT_SOURCE_DIR}/fuzz/fuzz_targets.cpp)
target_include_directories(fuzz_regressions_test PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(fuzz_regressions_test PRIVATE PLANTLIB_FUZZ_DIR="${PROJECT_SOURCE_DIR}/fuzz")
target_link_libraries(fuzz_regressions_test PRIVATE plantlib_test_support)

add_executable(kill_writers_test ${_faults_dir}/kill_writers_test.cpp)
target_link_libraries(kill_writers_test PRIVATE plantlib_test_support)

# Its own fsync and rename stand in front of the C library's: a program of its own.
add_executable(durable_replace_test ${_faults_dir}/durable_replace_test.cpp)
target_link_libraries(durable_replace_test PRIVATE plantlib_test_support ${CMAKE_DL_LIBS})

add_executable(shm_refusals_test ${_faults_dir}/shm_refusals_test.cpp)
target_link_libraries(shm_refusals_test PRIVATE plantlib_test_support libsh_layout)
target_include_directories(shm_refusals_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/libsh)
libsh_runpath(shm_refusals_test)

# The sanitizer's dlopen does not search the program's RUNPATH: sanitized runs name lib/.
set(_faults_library_path "LD_LIBRARY_PATH=unset:")
if(PLANTLIB_SANITIZE)
  set(_faults_library_path "LD_LIBRARY_PATH=set:${CMAKE_BINARY_DIR}/lib")
endif()
foreach(t fuzz_regressions_test kill_writers_test durable_replace_test shm_refusals_test)
  gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "PLANTLIB_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "${_faults_library_path}")
endforeach()
