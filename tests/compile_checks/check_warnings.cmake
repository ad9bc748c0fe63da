# cmake -DCXX=<compiler> -DSRC=<file> -DINCLUDE=<dir> -P check_warnings.cmake
# Compiles SRC for syntax only and fails unless every line marked "must warn" drew a warning.
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -Wunused-result -I${INCLUDE} ${SRC}
  RESULT_VARIABLE rc
  ERROR_VARIABLE diagnostics
  OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SRC} does not compile:\n${diagnostics}")
endif()
get_filename_component(name ${SRC} NAME)
file(STRINGS ${SRC} lines)
set(n 0)
set(silent "")
foreach(line IN LISTS lines)
  math(EXPR n "${n} + 1")
  if(line MATCHES "// must warn$")
    string(FIND "${diagnostics}" "${name}:${n}:" at)
    if(at EQUAL -1)
      string(REGEX REPLACE "\\(.*" "" call "${line}")
      string(STRIP "${call}" call)
      list(APPEND silent "line ${n}: ${call}")
    endif()
  endif()
endforeach()
if(silent)
  list(JOIN silent "\n" silent)
  message(FATAL_ERROR "result dropped without a warning:\n${silent}")
endif()
