# bench_ftp_download: the FTP download (worker thread, progress to an event loop) against the curl tool over
# loopback, from a local pyftpdlib server.
add_executable(bench_ftp_download ${CMAKE_SOURCE_DIR}/bench/ftp_download_bench.cpp)
target_link_libraries(bench_ftp_download PRIVATE platform)
target_include_directories(bench_ftp_download PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_ftp_download PRIVATE ORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(bench_ftp_download PROPERTIES AUTOMOC OFF)
add_test(NAME bench.ftp_download_quick COMMAND bench_ftp_download --quick)
