# The web view (plantctl shm serve): the server's own work at 20,000 variables (serve_bench), the
# table writer the load and browser scripts run against (serve_load_writer), and those scripts,
# serve_load.py (event clients on the loopback) and page_bench.py (the page in Chromium).
add_executable(serve_bench ${CMAKE_CURRENT_LIST_DIR}/serve_bench.cpp)
target_link_libraries(serve_bench PRIVATE plantctl_web benchmark::benchmark libsh_layout)
target_compile_definitions(serve_bench PRIVATE PLANTLIB_BENCH_LIBSH="$<TARGET_FILE:sh>")
add_dependencies(serve_bench sh)
add_executable(serve_load_writer ${CMAKE_CURRENT_LIST_DIR}/serve_load_writer.cpp)
target_link_libraries(serve_load_writer PRIVATE libsh_layout)
