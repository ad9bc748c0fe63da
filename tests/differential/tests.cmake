# Results checked against independent implementations on random inputs: Debian's python3-msgpack
# (the system interpreter, where scripts/setup installs it).
find_program(PLANTLIB_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT WIN32 AND PLANTLIB_SYSTEM_PYTHON)
  add_test(NAME differential.msgpack_vs_python
           COMMAND ${PLANTLIB_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/msgpack_vs_python.py $<TARGET_FILE:plantctl>)
elseif(NOT WIN32)
  message(FATAL_ERROR "python3 with python3-msgpack is needed for the differential tests (scripts/setup installs it)")
endif()
