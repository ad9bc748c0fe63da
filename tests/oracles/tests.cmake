# Comparisons with independent implementations: scripts in Python (Debian's python3, with
# python3-msgpack) and xz check what the library writes, through oracle_tool.
find_program(PLANTLIB_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PLANTLIB_PYTHON3)
  find_program(PLANTLIB_PYTHON3 NAMES python3)
endif()
set(_oracles_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(oracle_tool ${_oracles_dir}/oracle_tool.cpp)
target_link_libraries(oracle_tool PRIVATE plantlib::plantlib)

if(PLANTLIB_PYTHON3)
  add_test(NAME oracle.lower_case
           COMMAND ${PLANTLIB_PYTHON3} ${_oracles_dir}/lower_case_check.py $<TARGET_FILE:oracle_tool>)
endif()

find_program(PLANTLIB_XZ NAMES xz)
if(PLANTLIB_PYTHON3 AND PLANTLIB_XZ)
  add_test(NAME oracle.stream_writers
           COMMAND ${PLANTLIB_PYTHON3} ${_oracles_dir}/stream_writers_check.py $<TARGET_FILE:oracle_tool>)
endif()

# What plantctl reads from MessagePack in random legal forms against python3-msgpack's reading.
if(PLANTLIB_PYTHON3)
  add_test(NAME oracle.msgpack_reading
           COMMAND ${PLANTLIB_PYTHON3} ${_oracles_dir}/msgpack_reading_check.py $<TARGET_FILE:plantctl>)
endif()
