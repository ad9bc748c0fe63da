# The shared-memory table benchmark: needs the stand-in libsh (RUNPATH) and its object layout.
add_executable(libsh_bench ${CMAKE_CURRENT_LIST_DIR}/libsh_bench.cpp)
target_link_libraries(libsh_bench PRIVATE plantlib::plantlib benchmark::benchmark libsh_layout)
libsh_runpath(libsh_bench)
