# Compile-time properties of the public headers that a test program cannot show by running:
# results that must not be dropped silently.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_test(NAME nodiscard_results
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER}
            -DSRC=${CMAKE_CURRENT_LIST_DIR}/nodiscard_uses.cpp
            -DINCLUDE=${PROJECT_SOURCE_DIR}/plantlib/include
            -P ${CMAKE_CURRENT_LIST_DIR}/check_warnings.cmake)
endif()
