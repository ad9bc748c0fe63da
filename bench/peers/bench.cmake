# The peer programs the comparison scripts time beside plantctl: simdjson, msgpack-cxx and inih
# reading the same files without building or writing anything. Each is built when its Debian
# package is there (scripts/setup --bench installs them).
find_package(simdjson CONFIG QUIET)
if(simdjson_FOUND)
  add_executable(simdjson_lines ${CMAKE_CURRENT_LIST_DIR}/simdjson_lines.cpp)
  target_link_libraries(simdjson_lines PRIVATE simdjson::simdjson)
endif()
add_executable(msgpack_unpack ${CMAKE_CURRENT_LIST_DIR}/msgpack_unpack.cpp)
target_link_libraries(msgpack_unpack PRIVATE plantlib_msgpack)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(INIH QUIET IMPORTED_TARGET inih)
  if(INIH_FOUND)
    add_executable(inih_parse ${CMAKE_CURRENT_LIST_DIR}/inih_parse.cpp)
    target_link_libraries(inih_parse PRIVATE PkgConfig::INIH)
  endif()
endif()
