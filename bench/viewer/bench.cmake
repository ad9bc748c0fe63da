# varlens over a 20,000-variable stand-in table on Qt's offscreen platform: refresh ticks, rebuild,
# typed filter, and the bare read of every cell as the floor.
#   cmake -S . -B build-bench -DPLANTLIB_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target viewer_bench && build-bench/bin/viewer_bench
# Targets: unchanged tick <= 2 ms, tick with 1% changed <= 5 ms, rebuild <= 100 ms.
# recording_bench: a recording opened and drawn (bench/recording_compare.sh).
if(TARGET varlens_frame)
  add_executable(viewer_bench ${CMAKE_CURRENT_LIST_DIR}/viewer_bench.cpp)
  target_link_libraries(viewer_bench PRIVATE varlens_frame libsh_layout benchmark::benchmark)
  libsh_runpath(viewer_bench)
  # A recording opened, drawn and looked through: bench/recording_compare.sh runs it beside
  # plantctl streams cat.
  add_executable(recording_bench ${CMAKE_CURRENT_LIST_DIR}/recording_bench.cpp)
  target_link_libraries(recording_bench PRIVATE varlens_frame)
endif()
