# plantctl shm publish through Debian's mosquitto (publish_bench, which starts the broker) and the
# Sparkplug payloads of a plant's size (sparkplug_bench).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
add_executable(publish_bench ${CMAKE_CURRENT_LIST_DIR}/publish_bench.cpp)
target_link_libraries(publish_bench PRIVATE plantlib::plantlib libsh_layout PkgConfig::MOSQUITTO)
add_executable(sparkplug_bench ${CMAKE_CURRENT_LIST_DIR}/sparkplug_bench.cpp)
target_link_libraries(sparkplug_bench PRIVATE plantlib::plantlib benchmark::benchmark)
